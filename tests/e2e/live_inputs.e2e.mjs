// The Live workspace's input-slot panel and a slot's voice processing against the real
// program with a virtual line input playing a 1 kHz tone: the empty panel, a slot made from
// the device list, on air with its meter lit, gain stored while off, refused streams, the
// eight-slot limit, a preset chain switched off without losing it, and pending knob sends
// kept with the slot they were made for.
// Needs the input-slot commands of the back end; registered with a live_inputs.test.sh.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-inputs');
const DB = join(home.data, 'zorvi', 'zorvi.db');
const DEVICE = 'Line 1 (Virtual Audio Cable)';
let studio, browser, page;

const pageTrace = async () => (await harness.readTrace(studio)).filter((e) => e.client === 'page');
const only = (entries, ...cmds) => entries.filter((e) => cmds.includes(e.cmd));
const hook = (name) => page.evaluate((n) => window.__zorviTest.get(n), name);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sql = (q) => execFileSync('sqlite3', [DB, q]).toString().trim();
const dropProblems = (text) =>
  browser.problems.splice(0, browser.problems.length, ...browser.problems.filter((p) => !p.includes(text)));

const panel = () => page.getByTestId('input-slots');
const row = (key) => panel().locator(`[data-slot="${key}"]`);
const editor = () => page.getByTestId('slot-editor');
const dsp = () => page.getByTestId('voice-dsp');

function devicesFile() {
  const file = join(home.root, 'devices.json');
  writeFileSync(file, JSON.stringify({ devices: [
    { name: 'zorvi-virtual-out', direction: 'output', default: true },
    { name: DEVICE, direction: 'input', default: true, signal: { tone_hz: 1000, level: 0.5 } },
  ] }));
  return file;
}

// hang bound: the page's start-up against a busy studio on a slow machine.
const PAGE_UP_MS = 120000;

async function reload() {
  await page.reload();
  await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: PAGE_UP_MS });
}

async function openMenu(key) {
  await row(key).click({ button: 'right' });
}

await run('live_inputs', [
  ['the program starts with a virtual line input', async () => {
    process.env.ZORVI_VIRTUAL_DEVICES = devicesFile();
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    await page.goto(studio.url);
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: PAGE_UP_MS });
  }],

  ['no rows: the panel folds; unfolded it offers the first source', async () => {
    await until('folded', async () => (await hook('panelFlags')).inputsCollapsed === true);
    await panel().getByRole('button', { name: 'Expand Audio Inputs' }).click();
    await panel().getByText('No audio inputs configured').waitFor();
    await panel().getByRole('button', { name: '+ Add Input Source' }).waitFor();
  }],

  ['a slot made from the device list is stored as a virtual source', async () => {
    await harness.clearTrace(studio);
    await panel().getByRole('button', { name: '+ Add Input Source' }).click();
    await editor().locator('.select-menu .select-button').click();
    await editor().locator('.select-option', { hasText: `${DEVICE} [Virtual Cable / App Audio]` }).click();
    assert.equal(await editor().getByPlaceholder('e.g. Master Vocal').inputValue(), 'Line 1');
    await editor().getByRole('button', { name: 'Initialize Input' }).click();
    await row('mic1').waitFor();
    assert.deepEqual(only(await pageTrace(), 'save_mic_slot').map((e) => e.args), [
      { slot: { slotKey: 'mic1', label: 'Line 1', slotType: 'microphone', deviceName: DEVICE, gain: 0.8, sortOrder: 0 } },
    ]);
    assert.equal(sql("select count(*) from mic_slot_configs where slot_key='mic1'"), '1');
    assert.equal(await row('mic1').locator('.slot-kind').innerText(), 'Virtual');
  }],

  ['on air: the device opens, the gain follows and the meter lights', async () => {
    await harness.clearTrace(studio);
    await row('mic1').getByRole('button', { name: 'Toggle Line 1' }).click();
    await until('opened', async () => only(await pageTrace(), 'set_mic_gain').length === 1);
    assert.deepEqual(only(await pageTrace(), 'open_mic', 'set_mic_gain').map((e) => [e.cmd, e.args]), [
      ['open_mic', { slotId: 'mic1', deviceName: DEVICE }],
      ['set_mic_gain', { slotId: 'mic1', value: 0.8 }],
    ]);
    // The meter is read live: a device a busy machine wakes late may show a falling level for
    // a moment, so both are waited for.
    await until('meter lit', async () => (await row('mic1').getByTestId('slot-meter').getAttribute('data-lit')) === 'true');
    await until('mic1 above 0.1 on the meter', async () => (await tool(studio, 'get_meter')).body.mic1_l > 0.1);
  }],

  ['gain moved while off is only stored', async () => {
    await row('mic1').getByRole('button', { name: 'Toggle Line 1' }).click();
    await until('off', async () => (await hook('inputs')).rows[0].enabled === false);
    await harness.clearTrace(studio);
    const slider = row('mic1').getByRole('slider');
    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await until('stored', async () => only(await pageTrace(), 'save_mic_slot').length >= 1);
    assert.equal(only(await pageTrace(), 'set_mic_gain').length, 0);
  }],

  ['streams: a refused address and a stored slot without one', async () => {
    await panel().getByRole('button', { name: 'Add input slot' }).click();
    await editor().getByRole('radio', { name: 'Remote Stream (HTTP)' }).click();
    await editor().getByPlaceholder('http://stream.example.com:8000/live').fill('ftp://127.0.0.1/x');
    await editor().getByRole('button', { name: 'Initialize Input' }).click();
    await row('mic2').waitFor();
    await row('mic2').getByRole('button', { name: /^Toggle / }).click();
    await page.locator('.modal-message', { hasText: 'Connection Error: Device not found: ftp://127.0.0.1/x.' }).waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    assert.equal((await hook('inputs')).rows[1].enabled, false);
    const r = await tool(studio, 'save_mic_slot', { slot: { slotKey: 'mic3', label: 'Remote', slotType: 'stream', gain: 0.8, sortOrder: 2 } });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await reload();
    await row('mic3').getByRole('button', { name: 'Toggle Remote' }).click();
    await page.locator('.modal-message', { hasText: 'Please configure a stream URL first' }).waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    dropProblems('Failed to open input');
  }],

  ['eight rows: the add button is disabled with its title', async () => {
    for (let i = 4; i <= 8; i++) {
      const r = await tool(studio, 'save_mic_slot', { slot: { slotKey: `mic${i}`, label: `S${i}`, slotType: 'stream', url: `http://127.0.0.1:9/${i}`, gain: 0.8, sortOrder: i - 1 } });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    await reload();
    await until('eight rows', async () => (await hook('inputs')).rows.length === 8);
    const add = panel().getByRole('button', { name: 'Add input slot' });
    assert.equal(await add.isDisabled(), true);
    assert.equal(await add.getAttribute('title'), 'Maximum 8 input slots reached');
  }],

  ['voice DSP: a preset, switched off without losing it, and the dot follows', async () => {
    await openMenu('mic1');
    await page.getByRole('menuitem', { name: /^Voice DSP Chain/ }).click();
    await dsp().getByRole('dialog', { name: 'Voice DSP • Line 1' }).waitFor();
    await dsp().locator('.select-menu .select-button').click();
    await dsp().locator('.select-option', { hasText: 'broadcast voice' }).click();
    await dsp().getByRole('button', { name: 'Apply' }).click();
    await until('four cards', async () => (await dsp().getByTestId('processor-card').count()) === 4);
    await harness.clearTrace(studio);
    await dsp().getByRole('button', { name: 'Active' }).click();
    await dsp().getByRole('button', { name: 'Bypassed' }).waitFor();
    assert.deepEqual(only(await pageTrace(), 'set_mic_dsp_active').map((e) => e.args), [{ slotId: 'mic1', active: false }]);
    assert.equal(only(await pageTrace(), 'set_mic_dsp_enabled').length, 0);
    assert.equal((await tool(studio, 'get_mic_dsp_snapshot', { slotId: 'mic1' })).body.length, 4);
    await dsp().getByRole('button', { name: 'Close' }).click();
    await until('dot gone', async () => (await row('mic1').getByTestId('dsp-dot').count()) === 0);
    await openMenu('mic1');
    await page.getByRole('menuitem', { name: /^Voice DSP Chain/ }).click();
    await dsp().getByRole('button', { name: 'Bypassed' }).click();
    await dsp().getByRole('button', { name: 'Active' }).waitFor();
    await dsp().getByRole('button', { name: 'Close' }).click();
    await until('dot back', async () => (await row('mic1').getByTestId('dsp-dot').count()) === 1);
  }],

  ['a knob moved just before the slot changes is sent once, for its own slot', async () => {
    await openMenu('mic1');
    await page.getByRole('menuitem', { name: /^Voice DSP Chain/ }).click();
    await until('four cards', async () => (await dsp().getByTestId('processor-card').count()) === 4);
    await harness.clearTrace(studio);
    const knob = dsp().getByTestId('processor-card').first().getByRole('slider', { name: 'Threshold' });
    await knob.focus();
    await page.keyboard.press('ArrowUp');
    // Closing within the debounce sends what is pending at once.
    await dsp().getByRole('button', { name: 'Close' }).click();
    await openMenu('mic2');
    await page.getByRole('menuitem', { name: /^Voice DSP Chain/ }).click();
    await until('the pending send', async () => only(await pageTrace(), 'mic_dsp_set_param').length >= 1);
    await sleep(300); // a second, wrong send would come within the debounce (80 ms) of the first
    const sends = only(await pageTrace(), 'mic_dsp_set_param');
    assert.equal(sends.length, 1);
    assert.equal(sends[0].args.slotId, 'mic1');
    await dsp().getByRole('button', { name: 'Close' }).click();
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
