// The Playlists workspace through the real program and page: a regular playlist made, filled
// from the library and from files, reordered by keyboard, shuffled and looped into the Live
// queue, made standby, duplicated and deleted; a failed add shown as a notice; the segue editor
// saving overrides and previewing on both decks; the smart-playlist editor saving on its own,
// flushing a pending save when another playlist is chosen. ZORVI_SCREENSHOTS (a folder) keeps
// screenshots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, scriptDialog,
  readTrace, clearTrace, failNext, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const shots = process.env.ZORVI_SCREENSHOTS;
const home = makeHome('playlists');
const port = await freePort();
const M = join(home.root, 'music');
let studio, browser, page;

mkdirSync(join(M, 'lib'), { recursive: true });
mkdirSync(join(M, 'other'));
const tagged = (dir, name, secs, meta) => {
  const path = join(M, dir, `${name}.mp3`);
  const tags = Object.entries({ title: name, ...meta }).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=f=330:d=${secs}`, ...tags, path]);
  return path;
};
const lib = {
  L1: tagged('lib', 'L1', 20, { genre: 'Rock', artist: 'Ann' }),
  L2: tagged('lib', 'L2', 21, { genre: 'Rock' }),
  L3: tagged('lib', 'L3', 22, { genre: 'Pop' }),
  L4: tagged('lib', 'L4', 23, { genre: 'Jazz' }),
};
const outside = tagged('other', 'file-name', 2, { title: 'Tag Title' });
const broken = join(M, 'other', 'Broken One.mp3');
writeFileSync(broken, 'not audio at all');

const t = (fn, arg) => page.evaluate(fn, arg);
const get = (name) => t((n) => window.__zorviTest.get(n), name);
const pageCalls = async (cmd) => (await readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === cmd);
const answered = async (cmd, n = 1) => until(`${n} × ${cmd}`, async () => {
  const calls = await pageCalls(cmd);
  return calls.length >= n && calls.every((c) => c.answered_ms !== null) ? calls : null;
});
// The ids of the commands the page has sent and not yet had answered. Installed before any page
// script, so the bridge's socket is the wrapped one.
function openRequests() {
  const open = new Set();
  window.__openRequests = open;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (e) => {
        try { const m = JSON.parse(e.data); if (typeof m.id === 'number') open.delete(m.id); } catch { /* not a reply */ }
      });
    }
    send(data) {
      try { const m = JSON.parse(data); if (typeof m.cmd === 'string') open.add(m.id); } catch { /* binary */ }
      return super.send(data);
    }
  };
}
// Lets a pending 400 ms save and its evaluation finish. A page timer set now fires after the
// save's (timers of a page fire in order of their ends), and the evaluation is sent as the
// save's answer arrives: no request open after that is the editor at rest.
const settled = async () => {
  await t(() => new Promise((r) => setTimeout(r, 700)));
  await until('the page at rest', () => t(() => window.__openRequests.size === 0));
  await until('calls answered', async () => (await readTrace(studio)).every((c) => c.answered_ms !== null));
};
const entryTitles = () => page.getByTestId('entry-title').allTextContents();
// WCAG contrast of an element's text on its painted background, run in the page: colours are
// read as the browser paints them (through a canvas, so any colour syntax becomes sRGB bytes),
// see-through backgrounds laid over their ancestors'.
function badgeContrast(el) {
  const paint = (c) => {
    const cv = document.createElement('canvas');
    cv.width = cv.height = 1;
    const g = cv.getContext('2d');
    g.fillStyle = c;
    g.fillRect(0, 0, 1, 1);
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
    return [r, gr, b, a / 255];
  };
  const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3])).concat(1);
  const layers = [];
  for (let n = el; n; n = n.parentElement) {
    const c = paint(getComputedStyle(n).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] === 1) break;
  }
  let bg = [255, 255, 255, 1];
  for (const l of layers.reverse()) bg = over(l, bg);
  const fg = over(paint(getComputedStyle(el).color), bg);
  const lum = ([r, g, b]) => [r, g, b].map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
const listItem = (name) => page.getByTestId('playlist-list').locator('.playlist-item', { hasText: name });
const modal = () => page.getByRole('dialog').filter({ hasText: /\?/ }).last();
const shot = async (name) => {
  if (shots) await page.screenshot({ path: join(shots, `playlists-${name}.png`) });
};
let drive;

const create = async (type, name) => {
  await page.getByRole('button', { name: 'New Playlist', exact: true }).click();
  const d = page.getByRole('dialog', { name: 'New Playlist' });
  await d.getByRole('radio', { name: new RegExp(type) }).click();
  await d.getByLabel('Name *').fill(name);
  await d.getByRole('button', { name: /^Create/ }).click();
  await d.waitFor({ state: 'detached' });
};

await run('playlists', [
  ['the library is scanned and the workspace opens empty', async () => {
    studio = await startStudio(buildDir, home, port);
    await tool(studio, 'scan_paths', { paths: [join(M, 'lib')] });
    // hang bound: a scan of four short files.
    await until('four tracks', async () => (await tool(studio, 'get_library_stats')).body.trackCount === 4, 120000);
    browser = await openBrowser(home);
    await browser.context.addInitScript(openRequests);
    page = await openStudioPage(browser, studio);
    await until('engine ready', () => get('isInitialized'));
    await t(() => window.__zorviTest.setWorkspace('playlists'));
    await page.getByText('No playlists yet').waitFor();
  }],
  ['"Drive" is created, filled from the library and reordered by keyboard', async () => {
    await clearTrace(studio);
    await create('Regular', 'Drive');
    assert.deepEqual((await answered('create_playlist'))[0].args, { name: 'Drive', description: '', scope: 'local' });
    drive = (await until('selected', async () => (await get('playlists')).selected)).id;
    await page.getByTestId('regular-view').waitFor();
    await page.getByRole('button', { name: 'Add from Library' }).click();
    const picker = page.getByRole('dialog', { name: 'Add from Library' });
    for (const n of ['L1', 'L2', 'L3']) await picker.getByRole('option').filter({ hasText: n }).click();
    await picker.getByRole('button', { name: 'Insert (3)' }).click();
    await answered('add_tracks_to_playlist');
    await picker.getByRole('button', { name: 'Close' }).click();
    await until('three entries', async () => (await entryTitles()).length === 3);
    assert.deepEqual(await entryTitles(), ['L1', 'L2', 'L3']);

    await clearTrace(studio);
    const third = page.getByTestId('entry-list').locator('.entry-row').nth(2);
    await third.focus();
    // The list settles after each step of a keyboard drag.
    for (const key of ['Space', 'ArrowUp', 'ArrowUp', 'Space']) {
      await page.keyboard.press(key);
      await new Promise((r) => setTimeout(r, 250));
    }
    const moves = await answered('reorder_playlist_tracks');
    assert.deepEqual(moves.map((c) => c.args), [{ id: drive, from: 2, to: 0 }]);
    await until('reordered', async () => (await entryTitles())[0] === 'L3');
  }],
  ['files are named by the library, their tags, or their stem', async () => {
    await clearTrace(studio);
    await scriptDialog(studio, [lib.L4, outside, broken]);
    await page.getByRole('button', { name: 'Browse local files' }).click();
    const add = await answered('add_tracks_to_playlist');
    assert.deepEqual(add[0].args.entries.map((e) => [e.path, e.title, e.durationSecs > 0]), [
      [lib.L4, 'L4', true],
      [outside, 'Tag Title', true],
      [broken, 'Broken One', false],
    ]);
    await until('six entries', async () => (await entryTitles()).length === 6);
  }],
  ['a failed add shows the back end\'s text and keeps the entries', async () => {
    await failNext(studio, 'add_tracks_to_playlist', 'disk full');
    await scriptDialog(studio, [lib.L1]);
    await page.getByRole('button', { name: 'Browse local files' }).click();
    await until('notice', async () => (await page.getByTestId('playlists-notice').textContent().catch(() => '')).includes('disk full'));
    assert.equal((await entryTitles()).length, 6);
    await page.getByTestId('playlists-notice').getByRole('button', { name: 'Dismiss' }).click();
  }],
  ['shuffled sends vary while the stored order stays; a declined loop adds once', async () => {
    await clearTrace(studio);
    await page.getByRole('switch', { name: 'Shuffle Mode' }).click();
    assert.deepEqual((await answered('set_playlist_mode'))[0].args, { id: drive, mode: 'shuffle' });
    await until('shuffle shown', () => page.getByRole('switch', { name: 'Shuffle Mode' }).isChecked());
    const stored = (await tool(studio, 'get_playlist', { id: drive })).body.entries.map((e) => e.path);
    const orders = new Set();
    for (let i = 0; i < 5 && orders.size < 2; i++) {
      await t(() => window.__zorviTest.queueClearNow());
      await page.getByRole('button', { name: 'Add to Queue' }).click();
      await until('queued', async () => (await get('queue')).items.length === 6);
      orders.add((await get('queue')).items.map((q) => q.url).join('|'));
    }
    assert.ok(orders.size >= 2, 'five shuffled sends were all alike');
    assert.deepEqual((await tool(studio, 'get_playlist', { id: drive })).body.entries.map((e) => e.path), stored);

    await page.getByRole('switch', { name: 'Shuffle Mode' }).click();
    await until('ordered shown', async () => !(await page.getByRole('switch', { name: 'Shuffle Mode' }).isChecked()));
    await page.getByRole('switch', { name: 'Continuous Loop' }).click();
    assert.deepEqual((await answered('set_playlist_loop_mode'))[0].args, { id: drive, mode: 'playlist' });
    await until('loop shown', () => page.getByRole('switch', { name: 'Continuous Loop' }).isChecked());
    await t(() => window.__zorviTest.queueClearNow());
    await page.getByRole('button', { name: 'Add to Queue' }).click();
    assert.equal(await modal().locator('.modal-message').textContent(),
      '"Drive" is set to loop. Add to queue in continuous loop mode?');
    await modal().getByRole('button', { name: 'Cancel' }).click();
    await until('queued once', async () => (await get('queue')).items.length === 6);
    assert.equal(await get('loopingPlaylist'), null);
  }],
  ['standby moves the badge; a duplicate is not selected; delete asks first', async () => {
    await clearTrace(studio);
    await page.getByRole('switch', { name: 'Standby Playlist' }).click();
    assert.deepEqual((await answered('set_standby_source'))[0].args, { id: drive, kind: 'playlist' });
    await listItem('Drive').locator('.badge.standby').waitFor();
    // Readable in both themes: the contrast of the badge's text on what is painted behind it.
    mkdirSync(join(buildDir, 'e2e-shots'), { recursive: true });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
      const ratio = await listItem('Drive').locator('.badge.standby').evaluate(badgeContrast);
      assert.ok(ratio >= 4.5, `${scheme}: ${ratio.toFixed(2)}:1`);
      await page.getByTestId('playlist-list').screenshot({ path: join(buildDir, 'e2e-shots', `playlists-standby-${scheme}.png`) });
    }
    await page.emulateMedia({ colorScheme: null });
    await page.getByRole('button', { name: 'Duplicate Playlist' }).click();
    await listItem('Drive (Copy)').waitFor();
    assert.equal((await get('playlists')).selected.id, drive);
    await listItem('Drive (Copy)').click();
    await page.getByRole('button', { name: 'Delete Playlist' }).click();
    assert.equal(await modal().locator('.modal-message').textContent(), 'Are you sure you want to delete this playlist?');
    await modal().getByRole('button', { name: 'OK' }).click();
    await answered('delete_playlist');
    await listItem('Drive (Copy)').waitFor({ state: 'detached' });
    await listItem('Drive').click();
    await page.getByTestId('regular-view').waitFor();
  }],
  ['a segue is saved with its badge and cleared again; the last entry has none', async () => {
    const rows = page.getByTestId('entry-list').locator('.entry-row');
    assert.equal(await rows.last().getByRole('button', { name: 'Edit segue' }).count(), 0);
    const [first, second] = await entryTitles();
    await rows.first().getByRole('button', { name: 'Edit segue' }).click();
    const editor = page.getByTestId('segue-editor');
    // The editor reads the playlist when it opens; the slider is set once both entries show.
    await until('both entries', async () => {
      const text = await editor.textContent();
      return text.includes(first) && text.includes(second);
    });
    await editor.getByRole('slider', { name: 'Segue Start' }).fill('12.5');
    assert.equal(await editor.getByTestId('segue-readout').textContent(), '-0:12 before end');
    await clearTrace(studio);
    await editor.getByRole('button', { name: 'Save Segue' }).click();
    await editor.getByText('Segue saved.').waitFor();
    assert.deepEqual((await answered('set_entry_crossfade'))[0].args,
      { playlistId: drive, index: 0, config: { overlapMs: 12500, curve: 1 } });
    const badge = rows.first().getByTestId('segue-badge');
    await badge.waitFor();
    assert.equal(await badge.textContent(), '0:12');
    assert.equal(await badge.getAttribute('title'), 'Segue: 0:12 overlap');
    await shot('segue-badge');
    await editor.getByRole('slider', { name: 'Segue Start' }).fill('0');
    await clearTrace(studio);
    await editor.getByRole('button', { name: 'Save Segue' }).click();
    assert.equal((await answered('set_entry_crossfade'))[0].args.config, null);
    await badge.waitFor({ state: 'detached' });
  }],
  ['the preview loads both decks, waits for them, then cues A and starts B 2 s after A', async () => {
    const editor = page.getByTestId('segue-editor');
    await editor.getByRole('slider', { name: 'Segue Start' }).fill('12.5');
    await clearTrace(studio);
    await editor.getByRole('button', { name: 'Preview' }).click();
    await answered('play_deck', 2);
    const calls = (await readTrace(studio)).filter((c) => c.client === 'page' &&
      ['load_track', 'seek_deck', 'play_deck'].includes(c.cmd));
    assert.deepEqual(calls.map((c) => [c.cmd, c.args.deck]), [
      ['load_track', 'A'], ['load_track', 'B'], ['seek_deck', 'A'], ['play_deck', 'A'], ['play_deck', 'B'],
    ]);
    const detail = (await tool(studio, 'get_playlist', { id: drive })).body;
    const d = detail.entries[0].durationSecs;
    assert.ok(Math.abs(calls[2].args.positionSecs - Math.max(0, d - 14.5)) < 1e-6, JSON.stringify(calls[2].args));
    assert.ok(calls[4].received_ms - calls[3].received_ms >= 1900, 'deck B started with deck A');
    // Both decks were loaded before the seek.
    assert.deepEqual(calls.slice(0, 2).map((c) => c.args.path), [detail.entries[0].path, detail.entries[1].path]);

    await until('deck A playing', async () => (await get('live')).decks.A.playing);
    await clearTrace(studio);
    await editor.getByRole('button', { name: 'Preview' }).click();
    assert.equal(await modal().locator('.modal-message').textContent(),
      'The preview replaces what is on decks A and B. Continue?');
    await modal().getByRole('button', { name: 'Cancel' }).click();
    await new Promise((r) => setTimeout(r, 300)); // hang bound: not a bound, the window in which nothing may load
    assert.deepEqual((await readTrace(studio)).filter((c) => c.client === 'page' &&
      ['load_track', 'seek_deck', 'play_deck'].includes(c.cmd)), []);
    await tool(studio, 'pause_deck', { deck: 'A' });
    await tool(studio, 'pause_deck', { deck: 'B' });
    await editor.getByRole('button', { name: 'Close' }).click();
  }],
  ['a new smart playlist stores itself once, then once per pause in typing', async () => {
    await clearTrace(studio);
    await create('Smart', 'Rock Hour');
    await page.getByTestId('smart-editor').waitFor();
    await answered('evaluate_smart_playlist');
    await new Promise((r) => setTimeout(r, 600)); // hang bound: not a bound, the window in which no second store may come
    assert.equal((await pageCalls('update_smart_playlist')).length, 1);
    assert.equal((await pageCalls('evaluate_smart_playlist')).length, 1);

    // A new record's slot has no condition yet.
    await page.getByRole('button', { name: 'Add search condition', exact: true }).click();
    const condition = page.getByTestId('condition').first();
    await condition.locator('.select-button').first().click();
    await page.getByRole('option', { name: 'Genres', exact: true }).click();
    assert.equal(await condition.locator('.select-button').nth(1).textContent(), 'includes▾');
    await settled();
    await clearTrace(studio);
    // The page's own times of the keystrokes: only a pause of the save's 400 ms (a busy
    // machine makes them) may store a partial value.
    await condition.getByLabel('Value').evaluate((el) => {
      window.__keyTimes = [];
      el.addEventListener('input', () => window.__keyTimes.push(performance.now()), { capture: true });
    });
    await condition.getByLabel('Value').pressSequentially('Rock', { delay: 50 });
    await settled();
    const keys = await t(() => window.__keyTimes);
    assert.equal(keys.length, 4);
    const pauses = keys.slice(1).filter((at, i) => at - keys[i] >= 400).length;
    const stores = await pageCalls('update_smart_playlist');
    assert.ok(stores.length >= 1 && stores.length <= 1 + pauses,
      JSON.stringify({ stores: stores.length, gaps: keys.slice(1).map((at, i) => Math.round(at - keys[i])) }));
    assert.ok((await pageCalls('evaluate_smart_playlist')).length >= 1);
    const groups = (await pageCalls('update_smart_playlist')).at(-1).args.payload.ruleGroups;
    assert.deepEqual(groups[0].conditions[0], { field: 'genres', operator: 'contains', value: 'Rock', mode: 'hard', weight: 1 });
    const preview = page.getByTestId('smart-preview');
    await until('rock rows', async () => (await preview.getByTestId('preview-row').count()) >= 1);
    const rowsText = await preview.getByTestId('preview-row').allTextContents();
    assert.ok(rowsText.every((r) => r.startsWith('SLOT 1') && /L1|L2/.test(r)), JSON.stringify(rowsText));
    await shot('smart-preview');
  }],
  ['counts are clamped, a category condition carries its paths, and a pending save survives a switch', async () => {
    const count = page.getByLabel('Tracks', { exact: true });
    await settled();
    await clearTrace(studio);
    await count.fill('0');
    await answered('evaluate_smart_playlist');
    assert.equal((await pageCalls('update_smart_playlist')).at(-1).args.payload.ruleGroups[0].count, 1);
    await clearTrace(studio);
    await count.fill('75');
    await answered('evaluate_smart_playlist');
    assert.equal((await pageCalls('update_smart_playlist')).at(-1).args.payload.ruleGroups[0].count, 50);

    const stored = await t(() => JSON.parse(localStorage.getItem('zorvi-library-folders') ?? 'null'));
    assert.equal(stored, null, 'no categories stored: the editor offers none');
    await t((p) => localStorage.setItem('zorvi-library-folders',
      JSON.stringify([{ id: 'f1', name: 'Music Library', paths: p }])), [join(M, 'lib'), 'C:\\Ads']);
    // Categories are read when the editor opens.
    await listItem('Drive').click();
    await listItem('Rock Hour').click();
    await page.getByTestId('smart-editor').waitFor();
    const condition = page.getByTestId('condition').first();
    await condition.locator('.select-button').first().click();
    await page.getByRole('option', { name: 'Library Category' }).click();
    await settled();
    await condition.locator('.select-button').nth(2).click();
    await clearTrace(studio);
    await page.getByRole('option', { name: 'Music Library' }).click();
    await answered('update_smart_playlist');
    const c = (await pageCalls('update_smart_playlist'))[0].args.payload.ruleGroups[0].conditions[0];
    assert.deepEqual([c.field, c.operator, c.value, c.value2],
      ['category', 'is', 'Music Library', JSON.stringify([join(M, 'lib'), 'C:\\Ads'])]);

    await settled();
    const id = (await get('playlists')).selected.id;
    await page.getByRole('button', { name: 'Add Rotation Slot', exact: true }).click();
    await clearTrace(studio);
    await listItem('Drive').click();
    const saves = await answered('update_smart_playlist');
    assert.equal(saves[0].args.id, id);
    assert.equal(saves[0].args.payload.ruleGroups.length, 2);
    await listItem('Rock Hour').click();
    await page.getByTestId('smart-editor').waitFor();
  }],
  ['standby shows "ON"; delete asks first', async () => {
    const id = (await get('playlists')).selected.id;
    await clearTrace(studio);
    await page.getByRole('button', { name: /^Standby/ }).click();
    assert.deepEqual((await answered('set_standby_source'))[0].args, { id, kind: 'smart' });
    await page.getByRole('button', { name: /^Standby/ }).locator('.badge', { hasText: 'ON' }).waitFor();
    await until('the badge moved', async () => (await listItem('Drive').locator('.badge.standby').count()) === 0);
    await page.getByRole('button', { name: 'Delete Smart Playlist' }).click();
    assert.equal(await modal().locator('.modal-message').textContent(), 'Are you sure you want to delete this smart playlist?');
    await modal().getByRole('button', { name: 'OK' }).click();
    assert.deepEqual((await answered('delete_smart_playlist'))[0].args, { id });
    await page.getByText('Select a playlist to edit').waitFor();
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
