// The Live workspace's cart wall and master processing panel against the real program: the
// default bank paged by the panel's height, pads fired and stopped by cell, looping through a
// clear, the pad editor's offer and refusals, banks and fades; then the master chain put in
// kind order, debounced knobs, a bypass that really bypasses, and a screenshot of the desk.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-cart-chain');
const F = join(home.root, 'music');
const STING = join(F, 'sting.wav');
const LONG = join(F, 'long.wav');
const TONE = join(F, 'tone.wav');
const SHOT = process.env.ZORVI_SCREENSHOT || join(home.root, 'desk.png');
const shots = join(buildDir, 'e2e-shots');
mkdirSync(shots, { recursive: true });
const LINE1 = 'Line 1 (Virtual Audio Cable)';
const LINE2 = 'Line 2 (Virtual Audio Cable)';
let studio, browser, page;

const ffmpeg = (...args) =>
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
const pageTrace = async () => (await harness.readTrace(studio)).filter((e) => e.client === 'page');
const only = (entries, ...cmds) => entries.filter((e) => cmds.includes(e.cmd));
const hook = (name) => page.evaluate((n) => window.__zorviTest.get(n), name);
const meter = async () => (await tool(studio, 'get_meter')).body;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The frames after a change: resize observers and the renders they start have run.
const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// Every value a pad's sounding mark takes from now on, recorded in the page: a mark that lasts
// about a second is seen however slowly the test reads it.
const recordMarks = (id) => page.evaluate((pad) => {
  const marks = [];
  let last;
  const read = () => {
    const v = document.querySelector(`[data-pad-id="${pad}"]`)?.getAttribute('data-sounding') ?? null;
    if (v !== last) marks.push((last = v));
  };
  read();
  new MutationObserver(read).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-sounding'] });
  window.__marks = marks;
}, id);
const marks = () => page.evaluate(() => window.__marks);
const dropProblems = (text) =>
  browser.problems.splice(0, browser.problems.length, ...browser.problems.filter((p) => !p.includes(text)));

const wall = () => page.getByTestId('cart-wall');
const padCell = (id) => wall().locator(`[data-pad-id="${id}"]`);
const cartTrigger = (index) =>
  page.evaluate((i) => window.__zorviTest.dispatchAppEvent('zorvi:cart-trigger', { index: i, key: String((i + 1) % 10) }), index);
const chain = () => page.getByTestId('master-chain');
const cards = () => chain().getByTestId('processor-card');

function fixtures() {
  mkdirSync(F, { recursive: true });
  const tone = (file, title, secs, hz, volume) =>
    ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${secs}`, '-af', `volume=${volume}`,
      '-ac', '2', '-ar', '44100', '-metadata', `title=${title}`, file);
  tone(STING, 'Sting', 5, 880, 0.5);
  tone(LONG, 'Long Song', 150, 440, 0.3);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', TONE, 'synth', '130', 'sine', '1000', 'gain', '-1']);
  // Two line inputs for the desk's input rows: one with a tone, one silent.
  const devices = join(home.root, 'devices.json');
  writeFileSync(devices, JSON.stringify({ devices: [
    { name: 'zorvi-virtual-out', direction: 'output', default: true },
    { name: 'zorvi-virtual-mon', direction: 'output', default: false },
    { name: LINE1, direction: 'input', default: true, signal: { tone_hz: 1000, level: 0.5 } },
    { name: LINE2, direction: 'input', default: false },
  ] }));
  process.env.ZORVI_VIRTUAL_DEVICES = devices;
}

async function addEffect(label) {
  await chain().getByRole('button', { name: 'Add Effects' }).click();
  await page.getByRole('dialog', { name: 'Add DSP Effect' }).getByRole('button', { name: label }).click();
}

async function removeAllEffects() {
  while ((await cards().count()) > 0) {
    const n = await cards().count();
    await cards().first().hover();
    await cards().first().getByRole('button', { name: 'Remove effect' }).click();
    await until('one card fewer', async () => (await cards().count()) === n - 1);
  }
}

await run('live_cart_chain', [
  ['fixtures, program and page', async () => {
    fixtures();
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 120000 });
    const scan = await tool(studio, 'scan_folder', { folderPath: F });
    assert.equal(scan.status, 200, JSON.stringify(scan.body));
    // hang bound: a scan of three files, one of 150 s and one of 130 s.
    await until('three tracks', async () => (await tool(studio, 'get_library_stats')).body?.trackCount === 3, 120000);
  }],

  ['cart: the default bank of 16 pads pages at 3 rows with the add cell on page 2', async () => {
    await wall().locator('.cart-bank.current', { hasText: 'Default' }).waitFor();
    await until('16 pads', async () => (await hook('cartWall')).pads.length === 16);
    // Find a window height where the panel holds three rows.
    let rows = 0;
    for (let h = 300; h <= 1100 && rows !== 3; h += 10) {
      await page.setViewportSize({ width: 1400, height: h });
      await frames();
      rows = (await hook('cartWall')).rows;
    }
    assert.equal(rows, 3);
    const w = await hook('cartWall');
    assert.deepEqual([w.pageSize, w.pageCount, w.page], [12, 2, 0]);
    assert.equal(await wall().getByTestId('cart-pad').count(), 12);
    await wall().getByRole('button', { name: 'Next page' }).click();
    assert.equal(await wall().getByTestId('cart-pad').count(), 4);
    await wall().locator('.cart-add', { hasText: 'Add Pad' }).waitFor();
    await wall().getByRole('button', { name: 'Previous page' }).click();
  }],

  ['cart: the first cell fires pad1, sounds on the master and its mark ends with the pad', async () => {
    await harness.clearTrace(studio);
    await recordMarks('pad1');
    await cartTrigger(0);
    await until('trigger sent', async () => only(await pageTrace(), 'trigger_pad').length === 1);
    assert.deepEqual(only(await pageTrace(), 'trigger_pad')[0].args, { padId: 'pad1' });
    // hang bound: the level shows while the 1 s pad sounds; past its end no wait would help.
    await until('master level', async () => (await meter()).master_l > 0, 10000);
    const pad1 = (await hook('cartWall')).pads.find((p) => p.id === 'pad1');
    // hang bound: the mark goes a pad's length after it came, about a second.
    await until('mark set and gone', async () => JSON.stringify(await marks()) === '[null,"true",null]',
      pad1.duration * 1000 + 60000);
    await cartTrigger(0);
    await until('sounding again', async () => (await padCell('pad1').getAttribute('data-sounding')) === 'true');
    await cartTrigger(0);
    await until('stop sent', async () => only(await pageTrace(), 'stop_pad').length === 1);
    assert.deepEqual(only(await pageTrace(), 'trigger_pad', 'stop_pad').map((e) => e.cmd),
      ['trigger_pad', 'trigger_pad', 'stop_pad']);
  }],

  ['cart: the pad editor offers short clips only, saves a new pad and shows a refusal', async () => {
    await harness.clearTrace(studio);
    await wall().getByRole('button', { name: 'Next page' }).click();
    await wall().locator('.cart-add').click();
    const editor = page.getByTestId('pad-editor');
    const file = editor.getByRole('combobox', { name: 'Audio File (from library)' });
    // The list shows a placeholder until the library's answer is drawn.
    await until('the offer', async () =>
      JSON.stringify(await file.locator('option').allInnerTexts()) === '["-- Select a Track --","Sting (0:05)"]');
    assert.deepEqual(await file.locator('option').allInnerTexts(), ['-- Select a Track --', 'Sting (0:05)']);
    assert.deepEqual(only(await pageTrace(), 'get_library_tracks').map((e) => e.args),
      [{ filter: { durationMax: 120, limit: 1000 } }]);
    await file.selectOption(STING);
    rmSync(STING);
    await editor.getByRole('button', { name: 'Save Pad' }).click();
    await editor.getByTestId('pad-editor-error').filter({ hasText: "Failed to load audio '" }).waitFor();
    const create = only(await pageTrace(), 'create_cart_pad');
    assert.equal(create.length, 1);
    assert.deepEqual([create[0].args.pad.bankId, create[0].args.pad.gain, create[0].args.pad.sortOrder], ['default', 1, 16]);
    assert.equal(await editor.getByRole('textbox', { name: 'Pad Label / Title' }).inputValue(), 'Sting');
    dropProblems('Failed to update pad:');
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await wall().getByRole('button', { name: 'Previous page' }).click();
  }],

  ['cart: a looping pad keeps sounding and looping through the clear of another pad', async () => {
    await harness.clearTrace(studio);
    await padCell('pad2').getByRole('button', { name: /^Toggle loop for / }).click();
    await until('loop sent', async () => only(await pageTrace(), 'set_pad_loop').length === 1);
    assert.deepEqual(only(await pageTrace(), 'set_pad_loop')[0].args, { padId: 'pad2', looping: true });
    await padCell('pad2').click();
    await until('sounding', async () => (await padCell('pad2').getAttribute('data-sounding')) === 'true');
    await padCell('pad3').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Clear Pad' }).click();
    await until('pad3 gone', async () => (await padCell('pad3').count()) === 0);
    await sleep(1500); // hang bound: not a bound, longer than the 0.5 s pad, which must still sound
    assert.equal(await padCell('pad2').getAttribute('data-sounding'), 'true');
    assert.equal(await padCell('pad2').getByRole('button', { name: /^Toggle loop for / }).getAttribute('title'), 'Loop on');
    assert.ok((await hook('cartWall')).looping.includes('pad2'));
  }],

  ['cart: fades are sent in order and banks are added up to three', async () => {
    await harness.clearTrace(studio);
    await padCell('pad4').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit Fade' }).click();
    const fade = page.getByTestId('fade-editor');
    await fade.getByRole('spinbutton', { name: 'Fade In (ms)' }).fill('500');
    await fade.getByRole('spinbutton', { name: 'Fade Out (ms)' }).fill('1000');
    await fade.getByRole('button', { name: 'Apply Fades' }).click();
    await until('fades sent', async () => only(await pageTrace(), 'set_pad_fadeout').length === 1);
    assert.deepEqual(only(await pageTrace(), 'set_pad_fadein', 'set_pad_fadeout').map((e) => [e.cmd, e.args]), [
      ['set_pad_fadein', { padId: 'pad4', ms: 500 }],
      ['set_pad_fadeout', { padId: 'pad4', ms: 1000 }],
    ]);
    await wall().getByRole('button', { name: 'Add soundboard bank' }).click();
    await until('bank 2 current', async () => (await hook('cartWall')).banks.length === 2);
    assert.deepEqual(only(await pageTrace(), 'create_cart_bank').map((e) => e.args), [{ name: 'Bank 2' }]);
    await wall().locator('.cart-bank button', { hasText: /^Default$/ }).click();
    await wall().locator('.cart-bank button', { hasText: /^B2$/ }).waitFor();
    await wall().getByRole('button', { name: 'Add soundboard bank' }).click();
    await until('three banks', async () => (await hook('cartWall')).banks.length === 3);
    assert.equal(await wall().getByRole('button', { name: 'Add soundboard bank' }).count(), 0);
    await wall().locator('.cart-bank button', { hasText: /^Default$/ }).click();
  }],

  ['chain: gate, compressor, then EQ send exactly one move and end in kind order', async () => {
    await chain().getByText('Empty Chain').waitFor();
    await harness.clearTrace(studio);
    await addEffect('Noise Gate');
    await until('one card', async () => (await cards().count()) === 1);
    await addEffect('Compressor');
    await until('two cards', async () => (await cards().count()) === 2);
    await addEffect('5-Band Parametric EQ');
    const kinds = () => cards().evaluateAll((els) => els.map((e) => e.dataset.kind).join());
    // The cards go while the panel syncs: wait for the reload after the move.
    await until('kind order', async () => (await kinds()) === 'noise_gate,equalizer,compressor');
    assert.deepEqual(only(await pageTrace(), 'dsp_move_processor').map((e) => e.args), [{ from: 2, to: 1 }]);
    const snap = (await tool(studio, 'get_dsp_snapshot')).body.map(([name]) => name);
    assert.deepEqual(snap, ['noise_gate', 'equalizer', 'compressor']);
  }],

  ['chain: a knob dragged quickly sends one change after it rests; End takes the gate attack to 50', async () => {
    await harness.clearTrace(studio);
    const knob = cards().nth(2).getByRole('slider', { name: 'Threshold' });
    await knob.scrollIntoViewIfNeeded();
    const box = await knob.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // The moves of one drag, well under 80 ms apart whatever the machine's load.
    await knob.evaluate((el, at) => {
      for (let i = 1; i <= 8; i++) {
        el.dispatchEvent(new PointerEvent('pointermove', {
          bubbles: true, pointerId: 1, pointerType: 'mouse', clientX: at.x, clientY: at.y - i * 4,
        }));
      }
    }, { x, y });
    await page.mouse.up();
    await until('the change sent', async () => only(await pageTrace(), 'dsp_set_param').length >= 1);
    await sleep(400); // hang bound: not a bound, the window in which no second change may come
    assert.equal(only(await pageTrace(), 'dsp_set_param').length, 1);
    await harness.clearTrace(studio);
    await cards().nth(0).getByRole('slider', { name: 'Attack' }).focus();
    await page.keyboard.press('End');
    await until('attack sent', async () => only(await pageTrace(), 'dsp_set_param').length === 1);
    const sent = only(await pageTrace(), 'dsp_set_param')[0];
    assert.deepEqual(sent.args, { index: 0, key: 'attack_ms', value: 50 });
    assert.ok(sent.ok, JSON.stringify(sent));
  }],

  ['chain: the limiter is bypassed and enabled in the engine, and a refusal shows its text', async () => {
    // Only the deck's tone on the master.
    await padCell('pad2').click();
    await until('pad2 stopped', async () => (await padCell('pad2').getAttribute('data-sounding')) === null);
    await removeAllEffects();
    await addEffect('Brick-Wall Limiter');
    await until('one card', async () => (await cards().count()) === 1);
    assert.equal((await tool(studio, 'dsp_set_param', { index: 0, key: 'ceiling', value: -12 })).status, 200);
    assert.equal((await tool(studio, 'load_track', { deck: 'A', path: TONE, autoPlay: true })).status, 200);
    // The master meter is measured inside the mix, before the chain, so it cannot show the
    // limiter; what the chain skips is checked on the engine's own flags here and on the
    // rendered block in the chain's unit test.
    // hang bound: a 130 s file decoded and started, a second or two when quiet.
    await until('the tone on deck A', async () => (await meter()).deck_a_l > 0.5, 120000);
    await harness.clearTrace(studio);
    await cards().first().getByRole('button', { name: 'Bypass' }).click();
    await until('bypass sent', async () => only(await pageTrace(), 'set_dsp_bypass').length === 1);
    assert.deepEqual(only(await pageTrace(), 'set_dsp_bypass')[0].args, { index: 0, bypassed: true });
    assert.deepEqual((await tool(studio, 'get_dsp_bypass')).body, { enabled: true, bypassed: [true] });
    await cards().first().getByRole('button', { name: 'Enable' }).waitFor();
    assert.equal(await cards().first().evaluate((el) => el.classList.contains('bypassed')), true);
    await cards().first().getByRole('button', { name: 'Enable' }).click();
    await cards().first().getByRole('button', { name: 'Bypass' }).waitFor();
    assert.deepEqual((await tool(studio, 'get_dsp_bypass')).body, { enabled: true, bypassed: [false] });
    // A refusal shows the engine's text in the panel.
    await harness.failNext(studio, 'set_dsp_bypass', 'DSPChain: no processor at index 0');
    await cards().first().getByRole('button', { name: 'Bypass' }).click();
    await chain().getByTestId('chain-error').filter({ hasText: 'DSPChain: no processor at index 0' }).waitFor();
    assert.equal(await cards().first().getByRole('button', { name: 'Bypass' }).count(), 1);
  }],

  ['the desk: two inputs (one lit), a sounding pad, master cards, a session bar and a countdown', async () => {
    await addEffect('Compressor');
    await until('two cards', async () => (await cards().count()) === 2);
    // The panel reads its slots when the page starts.
    for (const [i, [key, label, deviceName]] of [['mic1', 'Line 1', LINE1], ['mic2', 'Line 2', LINE2]].entries()) {
      const saved = await tool(studio, 'save_mic_slot', {
        slot: { slotKey: key, label, slotType: 'microphone', deviceName, gain: 0.8, sortOrder: i } });
      assert.equal(saved.status, 200, JSON.stringify(saved.body));
    }
    await page.setViewportSize({ width: 1600, height: 1000 });
    await page.reload();
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 120000 });
    const inputs = page.getByTestId('input-slots');
    await inputs.locator('[data-slot="mic2"]').waitFor();
    await inputs.getByRole('button', { name: 'Toggle Line 1' }).click();
    await until('mic1 lit', async () =>
      (await inputs.locator('[data-slot="mic1"]').getByTestId('slot-meter').getAttribute('data-lit')) === 'true');
    await until('two cards again', async () => (await cards().count()) === 2);
    // pad2 still loops: fired, it sounds until stopped.
    await padCell('pad2').click();
    await until('pad2 sounding', async () => (await padCell('pad2').getAttribute('data-sounding')) === 'true');
    const fire = (n) => page.evaluate((e) => window.__zorviTest.dispatchAppEvent(e), n);
    await fire('zorvi:toggle-timer');
    // Both fields' buttons lie inside the dialog.
    const timerPanel = page.getByTestId('timer-dialog').getByRole('dialog');
    const inside = await timerPanel.boundingBox();
    for (const name of ['Decrease minutes', 'Increase minutes', 'Decrease seconds', 'Increase seconds']) {
      const b = await timerPanel.getByRole('button', { name }).boundingBox();
      assert.ok(b.x >= inside.x && b.x + b.width <= inside.x + inside.width, `${name}: ${JSON.stringify({ b, inside })}`);
    }
    await timerPanel.screenshot({ path: join(shots, 'timer-dialog.png') });
    await page.getByTestId('timer-dialog').getByRole('textbox', { name: 'Minutes' }).fill('8');
    await page.getByTestId('timer-dialog').getByRole('button', { name: 'Set Timer' }).click();
    await tool(studio, 'save_program', { program: { id: 'p', title: 'Drive Time', slug: 'p', host_name: 'Host One' } });
    await page.getByTestId('live-centre').getByRole('button', { name: 'SHOW' }).click();
    await page.getByTestId('session-dialog').getByRole('button', { name: 'Start Program' }).click();
    await page.getByTestId('session-bar').waitFor();
    await sleep(1200); // hang bound: not a bound, the session bar and countdown tick once for the screenshot
    const side = await page.getByTestId('live-side').boundingBox();
    const panel = await inputs.boundingBox();
    assert.ok(panel.height <= side.height * 0.45 + 1, `${panel.height} of ${side.height}`);
    // Every panel of the desk is in the window, none below the fold.
    await page.evaluate(() => window.scrollTo(0, 0));
    for (const id of ['session-bar', 'live-side', 'live-centre', 'queue-panel', 'master-chain']) {
      const box = await page.getByTestId(id).boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 1000 + 1, `${id}: ${JSON.stringify(box)}`);
    }
    await page.screenshot({ path: SHOT });
    console.log(`screenshot: ${SHOT}`);

    // The master's label is clear of its meter.
    const master = page.getByTestId('live-centre').locator('.live-master');
    const label = await master.locator('.volume-slider-badge').evaluate((e) => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent, right: r.right, fits: e.scrollWidth <= e.clientWidth };
    });
    const meter = await master.locator('.level-meter').boundingBox();
    assert.match(label.text, /^\d+% MASTER$/);
    assert.ok(label.fits && label.right <= meter.x, JSON.stringify({ label, meter }));
    await master.screenshot({ path: join(shots, 'master-strip.png') });
    // At the narrowest window every pad's whole name shows in the four-column wall.
    await page.setViewportSize({ width: 1280, height: 768 });
    const cut = () => wall().locator('.cart-pad-title').evaluateAll((ts) => ts
      .filter((t) => t.scrollHeight > t.clientHeight + 1 || t.scrollWidth > t.clientWidth + 1)
      .map((t) => t.textContent));
    // The wall lays itself out again after the resize; a busy machine may not have done so yet.
    await until('the wall laid out at the narrowest window', async () => (await cut()).length === 0).catch(() => {});
    assert.deepEqual(await cut(), []);
    await wall().screenshot({ path: join(shots, 'cart-wall.png') });
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
