// Accessibility of the page against the real program: axe-core (from the page's own packages) on
// every workspace and settings section in both themes, with a deck on air, an input slot, a
// sounding pad, schedule blocks and programmes, and an output form showing a refusal; pad names
// at two window sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, openStudioPage, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('accessibility');
let studio, browser, page;

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const axeSource = readFileSync(createRequire(join(uiDir, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');

// Findings that stay because the colour is given to the page as it is, each as
// { rule, selector } with its reason. None is left: where a colour is given (the accent of a
// live output's button and its "On Air" pill, the schedule's block colours) the text on it is
// chosen to read. A WAV recorder output is on air in this test so that those are drawn.
const KEPT = [];

const LONG_NAME = 'Thunderstruckingly Overextended Station Announcement';

const SECTIONS = ['broadcast', 'recording', 'playout', 'automation', 'monitoring', 'crossfade',
  'appearance', 'about'];

const t = (fn, arg) => page.evaluate(fn, arg);

// The serious and critical findings of axe on the page as it is drawn now, less the kept ones.
const findings = () => t(async (kept) => {
  const r = await window.axe.run(document, { resultTypes: ['violations'] });
  return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes
      .filter((n) => !kept.some((k) => k.rule === v.id
        && document.querySelector(n.target.join(' '))?.closest(k.selector)))
      .map((n) => `${v.id} at ${n.target.join(' ')}: `
        + `${[...n.any, ...n.all, ...n.none].map((c) => c.message).join('; ').slice(0, 240)}\n    ${n.html.slice(0, 160)}`));
}, KEPT);

async function assertClean(where) {
  const bad = await findings();
  assert.deepEqual(bad, [], `${where}:\n  ${bad.join('\n  ')}`);
}

const settle = () => t(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function theme(mode) {
  await t((m) => window.__zorviTest.updateSettings({ themeMode: m }), mode);
  await until(`the ${mode} theme`, () => t((m) => document.documentElement.dataset.theme === m, mode));
}

async function workspace(id) {
  await t((w) => window.__zorviTest.setWorkspace(w), id);
  await page.getByTestId(`workspace-${id}`).waitFor();
}

// Pads whose name breaks inside a word, or is cut without an ellipsis or the whole name as the
// cell's tooltip.
const badPadNames = () => page.locator('.cart-pad-title').evaluateAll((titles) => titles.flatMap((el) => {
  const text = el.textContent;
  const problems = [];
  const node = el.firstChild;
  let at = 0;
  for (const word of text.split(' ')) {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + word.length);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    if (lines.size > 1) problems.push(`"${text}" breaks inside "${word}"`);
    at += word.length + 1;
  }
  const cut = el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1;
  if (cut && getComputedStyle(el).textOverflow !== 'ellipsis') problems.push(`"${text}" is cut without an ellipsis`);
  if (cut && el.closest('[title]')?.title !== text) problems.push(`"${text}" is cut without its tooltip`);
  return problems;
}));

await run('accessibility', [
  ['program, page, a recorder and a deck on air, an input slot and a sounding pad', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    const song = join(home.root, 'song.wav');
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', song, 'synth', '600', 'sine', '220', 'vol', '0.2']);
    // A pad whose name is longer than its cell, first on the wall.
    const jingle = join(home.root, 'jingle.wav');
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', jingle, 'synth', '2', 'sine', '440', 'vol', '0.2']);
    const longPad = { id: 'long', bankId: 'default', title: LONG_NAME, filePath: jingle, durationSecs: 2,
      colorHex: '', category: '', keyboardShortcut: '', fadeInMs: 0, fadeOutMs: 0, isLoop: false, gain: 1, sortOrder: 0 };
    const made = await tool(studio, 'create_cart_pad', { pad: longPad });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    const slot = { slotKey: 'mic1', label: 'Studio Guest', slotType: 'stream', url: 'http://127.0.0.1:9/s', gain: 0.8, sortOrder: 0 };
    assert.equal((await tool(studio, 'save_mic_slot', { slot })).status, 200);
    // The Programming workspace with a block of each kind, one of them run, and two programmes.
    // The blocks sit on a day of this month other than today, so none of them comes due.
    const now = new Date();
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() === 1 ? 2 : 1);
    const date = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
    const blocks = [['file', null], ['playlist', null], ['live', null], ['file', `${date}T01:00:00Z`]];
    for (const [i, [blockType, lastExecutedAt]] of blocks.entries()) {
      const block = { id: `b${i}`, locked: false, interrupt: false, playMode: 'next', blockType, path: song,
        date, label: `Block ${i}`, startMinute: 60 + i * 180, durationMinutes: 150,
        ...(lastExecutedAt ? { lastExecutedAt } : {}) };
      assert.equal((await tool(studio, 'add_schedule_block', { block })).status, 200);
    }
    const stamp = now.toISOString();
    for (const [id, color] of [['p1', ''], ['p2', '#10b981']]) {
      const program = { id, title: `Show ${id}`, slug: id, description: '', host_name: 'Kai', category: 'Music',
        color, default_duration_mins: 60, auto_record: true, created_at: stamp, updated_at: stamp };
      assert.equal((await tool(studio, 'save_program', { program })).status, 200);
    }
    // A recorder on air, so the top bar and the outputs list show a live output.
    const config = {
      encoder: { encoder_type: 'mp3', bitrate_kbps: 128, quality: 3, bits_per_sample: 16, bit_depth: 16 },
      outputs: [{ id: 'rec', output_type: 'wav_recorder', label: 'Programme', enabled: true,
        output_dir: home.root, file_path: 'programme.wav' }],
      webhook_url: null,
    };
    assert.equal((await tool(studio, 'configure_broadcast', { config })).status, 200);
    assert.equal((await tool(studio, 'start_broadcast')).status, 200);
    await until('the recorder on air', async () => (await tool(studio, 'get_broadcast_status'))
      .body.outputs?.some((o) => o.id === 'rec' && o.state === 'on_air'));
    browser = await openBrowser(home, { viewport: { width: 1366, height: 768 } });
    page = await openStudioPage(browser, studio);
    await page.evaluate(axeSource);
    await page.getByTestId('slot-row').waitFor();
    const r = await tool(studio, 'load_track', { deck: 'A', path: song, autoPlay: true });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await until('deck A on air', async () =>
      (await page.getByTestId('deck-A').locator('.deck-status').textContent()) === 'On Air');
    const pad = page.locator('[data-testid="cart-pad"][data-pad-id="pad1"]');
    await pad.click();
    await until('the pad sounding', async () => (await pad.getAttribute('data-sounding')) === 'true');
    await page.locator('.output-button.tone-live').waitFor();
  }],
  ['the pad and its loop switch are two controls; the gain slider has a name', async () => {
    const pad = page.locator('[data-testid="cart-pad"][data-pad-id="pad7"]');
    assert.equal(await pad.getAttribute('title'), 'Doorbell');
    assert.equal(await pad.getByRole('button').count(), 2);
    assert.match(await pad.getByRole('button').first().textContent(), /^Doorbell/);
    // Focus given to the cell lands on the button that fires the pad.
    await pad.focus();
    assert.equal(await t(() => document.activeElement.className), 'cart-pad-fire');
    await page.getByRole('slider', { name: 'Gain of Studio Guest' }).waitFor();
  }],
  ['pad names break between words only, or end in an ellipsis with a tooltip, at 1366 and 1920 px', async () => {
    const long = page.locator('[data-testid="cart-pad"][data-pad-id="long"] .cart-pad-title');
    for (const size of [{ width: 1366, height: 768 }, { width: 1920, height: 1080 }]) {
      await page.setViewportSize(size);
      await settle();
      assert.deepEqual(await badPadNames(), [], JSON.stringify(size));
      // The long name is the one that is shortened.
      assert.ok(await long.evaluate((el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1));
    }
    await page.setViewportSize({ width: 1366, height: 768 });
  }],
  ...['dark', 'light'].flatMap((mode) => [
    [`${mode}: the Live Broadcast workspace`, async () => {
      await theme(mode);
      await workspace('broadcast');
      await settle();
      await assertClean(`${mode} broadcast`);
    }],
    ...['library', 'playlists', 'schedule'].map((id) => [`${mode}: the ${id} workspace`, async () => {
      await workspace(id);
      if (id === 'library') await page.getByTestId('library-status').waitFor();
      if (id === 'schedule') await page.getByText('Show p2').first().waitFor();
      await settle();
      await assertClean(`${mode} ${id}`);
      if (id === 'schedule') {
        // The blocks' day, at the top of the month: the workspace opens on today and now.
        await until('the blocks in view', () => t(() => {
          document.querySelector('[data-testid="schedule-timeline"]').scrollTo(0, 0);
          return document.querySelector('[data-block-id="b3"].executed') !== null;
        }));
        await settle();
        await assertClean(`${mode} schedule blocks`);
      }
    }]),
    [`${mode}: every Studio Settings section`, async () => {
      await workspace('system');
      for (const id of SECTIONS) {
        await page.locator(`[data-section="${id}"]`).click();
        await page.getByTestId(`settings-section-${id}`).waitFor();
        if (id === 'broadcast') await page.getByTestId('output-pill').filter({ hasText: 'On Air' }).waitFor();
        await settle();
        await assertClean(`${mode} settings ${id}`);
      }
    }],
  ]),
  ['an output form marks the field its refusal belongs to', async () => {
    await page.locator('[data-section="broadcast"]').click();
    await page.getByRole('button', { name: 'Add Output', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Broadcast Output' });
    await dialog.locator('[data-type="icecast"]').click();
    await dialog.getByTestId('confirm-add').click();
    const form = page.locator('.output-form');
    const field = (name) => form.locator(`[data-field="${name}"]`);
    await field('host').fill('');
    await form.getByRole('button', { name: 'Save Changes' }).click();
    const error = form.locator('.output-form-error');
    await error.waitFor();
    const errorId = await error.getAttribute('id');
    assert.ok(errorId);
    assert.equal(await field('host').getAttribute('aria-invalid'), 'true');
    assert.equal(await field('host').getAttribute('aria-describedby'), errorId);
    assert.equal(await field('port').getAttribute('aria-invalid'), null);
    // The next refusal moves the mark to its own field.
    await field('host').fill('127.0.0.1');
    await field('port').fill('0');
    await form.getByRole('button', { name: 'Save Changes' }).click();
    await until('the port refused', async () => (await field('port').getAttribute('aria-invalid')) === 'true');
    assert.equal(await field('host').getAttribute('aria-invalid'), null);
    assert.equal(await field('port').getAttribute('aria-describedby'), errorId);
    // Dismissed, no field stays marked.
    await error.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await field('port').getAttribute('aria-invalid'), null);
    await form.getByRole('button', { name: 'Save Changes' }).click();
    await error.waitFor();
    for (const mode of ['light', 'dark']) {
      await theme(mode);
      await settle();
      await assertClean(`${mode} output form with its refusal`);
    }
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
