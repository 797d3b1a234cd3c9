// The Live queue through the real program and page: adding local files with a scripted file
// dialog, the mirror commands of row moves, removal and clearing, the queue surviving a reload,
// standby arming and its refill, and Auto DJ driving the queue from a looping playlist.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run, scriptDialog, readTrace, clearTrace,
  failNext,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('queue');
const port = await freePort();
const music = join(home.root, 'music');
const db = join(home.data, 'zorvi', 'zorvi.db');
let studio, browser, page;

const tone = (name, secs, freq) => {
  const path = join(music, `${name}.wav`);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', path, 'synth', String(secs), 'sine', String(freq)]);
  return path;
};
mkdirSync(music);
const files = {
  alpha: tone('alpha', 20, 330),
  bravo: tone('bravo', 21, 440),
  charlie: tone('charlie', 22, 550),
  bob: tone('bob', 23, 660),
};

const sql = (q) => execFileSync('sqlite3', [db, q]).toString().trim();
const playoutRows = () => Number(sql('select count(*) from playout_log'));
const lastPlayed = () => sql('select title, deck, timestamp_utc from playout_log order by rowid desc limit 1').split('|');
const get = (name) => page.evaluate((n) => window.__zorviTest.get(n), name);
const titles = async () => (await get('queue')).items.map((i) => i.title);
const rowTitles = () => page.locator('[data-testid="queue-rows"] .track-row-title').allTextContents();
const ok = (cmd) => (t) => t.cmd === cmd && t.client === 'page';
// hang bound: a page's or the studio's answer, a second or two when quiet.
const until = async (what, fn, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

const openPage = async () => {
  browser = await openBrowser(home);
  page = await browser.context.newPage();
  await page.goto(studio.url);
  // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
  await page.getByTestId('queue-panel').waitFor();
};

const addFiles = async (paths) => {
  await scriptDialog(studio, paths);
  await page.getByRole('button', { name: 'Add Tracks' }).click();
  await page.getByRole('menuitem', { name: /Local File/ }).click();
};

const clickRowButton = async (title, label) => {
  const row = page.locator('.track-row', { hasText: title });
  await row.hover();
  await row.getByRole('button', { name: label }).click();
};

let playlistId;

await run('queue', [
  ['two local files are added in the chosen order and mirrored with complete entries', async () => {
    studio = await startStudio(buildDir, home, port);
    await openPage();
    await clearTrace(studio);
    await addFiles([files.bravo, files.alpha]);
    await until('two rows', async () => (await rowTitles()).length === 2);
    assert.deepEqual(await rowTitles(), ['bravo', 'alpha']);
    assert.equal(await page.getByTestId('queue-count').textContent(), '2 Tracks Loaded • 0:41');
    const pushes = await until('two answered pushes', async () => {
      const p = (await readTrace(studio)).filter(ok('queue_push'));
      return p.length === 2 && p.every((c) => typeof c.answered_ms === 'number') ? p : null;
    });
    assert.deepEqual(pushes.map((c) => [c.ok, c.args.entry.softScore, c.args.entry.path]), [
      [true, 0, files.bravo],
      [true, 0, files.alpha],
    ]);
    const snap = await tool(studio, 'queue_snapshot');
    assert.equal(snap.body.length, 2);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('zorvi-live-queue')));
    assert.deepEqual(stored.map((i) => i.url), [files.bravo, files.alpha]);
  }],
  ['after a reload the same two titles show and nothing was logged as played', async () => {
    await page.reload();
    await page.getByTestId('queue-panel').waitFor();
    await until('restored rows', async () => (await rowTitles()).length === 2);
    assert.deepEqual(await rowTitles(), ['bravo', 'alpha']);
    assert.equal(playoutRows(), 0, 'a reload logs nothing as played');
  }],
  ['moves under a search, removal and clearing send slot ids and whole-queue positions', async () => {
    await addFiles([files.charlie, files.bob]);
    await until('four rows', async () => (await titles()).length === 4);
    await until('pushes answered', async () => (await tool(studio, 'queue_snapshot')).body.length === 4);
    await clearTrace(studio);
    await page.getByPlaceholder('Search broadcast queue...').fill('b');
    assert.deepEqual(await rowTitles(), ['bravo', 'bob']);
    const bob = (await get('queue')).items.find((i) => i.title === 'bob').id;
    await clickRowButton('bob', 'Move up');
    await until('reorder sent', async () => (await readTrace(studio)).some(ok('queue_reorder')));
    assert.deepEqual((await readTrace(studio)).filter(ok('queue_reorder')).map((c) => c.args), [{ slotId: bob, to: 2 }]);
    assert.deepEqual(await titles(), ['bravo', 'alpha', 'bob', 'charlie']);

    await clickRowButton('bob', 'Remove');
    await until('remove sent', async () => (await readTrace(studio)).some(ok('queue_remove')));
    assert.deepEqual((await readTrace(studio)).filter(ok('queue_remove')).map((c) => c.args), [{ slotId: bob }]);
    // The page's ids are the studio's slot ids.
    const shared = async () => JSON.stringify((await get('queue')).items.map((i) => i.id)) ===
      JSON.stringify((await tool(studio, 'queue_snapshot')).body.map((s) => s.slotId));
    await until('shared slot ids', shared);
    await page.getByPlaceholder('Search broadcast queue...').fill('');

    await page.getByRole('button', { name: 'Clear Queue' }).click();
    const question = page.getByRole('dialog').getByText('Clear entire queue?');
    await question.waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal((await titles()).length, 3);
    assert.equal((await readTrace(studio)).filter(ok('queue_clear')).length, 0);

    await page.getByRole('button', { name: 'Clear Queue' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'OK' }).click();
    await until('clear sent', async () => (await readTrace(studio)).some(ok('queue_clear')));
    assert.deepEqual(await titles(), []);
    assert.equal((await tool(studio, 'queue_snapshot')).body.length, 0);
    assert.equal(playoutRows(), 0, 'queue edits log nothing as played');
  }],
  ['a looping playlist made by the tool channel', async () => {
    const created = await tool(studio, 'create_playlist', { name: 'Night Loop', description: '', scope: 'local' });
    assert.equal(created.status, 200, JSON.stringify(created.body));
    playlistId = created.body.id;
    const entries = [files.alpha, files.charlie].map((path) => ({
      path, title: path.endsWith('alpha.wav') ? 'Loop A' : 'Loop C', durationSecs: 20, softScore: 0,
    }));
    assert.equal((await tool(studio, 'add_tracks_to_playlist', { id: playlistId, entries })).status, 200);
    assert.equal((await tool(studio, 'set_playlist_loop_mode', { id: playlistId, mode: 'playlist' })).status, 200);
  }],
  ['standby arms behind a playing deck and its refill makes it the looping source', async () => {
    assert.equal((await tool(studio, 'set_standby_source', { id: playlistId, kind: 'playlist' })).status, 200);
    await page.evaluate((path) => window.__zorviTest.loadToDeck(
      { id: '', title: 'On Air', duration: 22, url: path }, 'A', true), files.charlie);
    // On air as the active deck: logged once.
    await until('a played row', () => playoutRows() === 1);
    const [title, deck, at] = lastPlayed();
    assert.deepEqual([title, deck], ['On Air', 'loop']);
    assert.match(at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const panel = page.getByTestId('queue-standby');
    await panel.waitFor();
    assert.match(await panel.textContent(), /Standby Auto DJ Armed/);
    assert.match(await panel.textContent(), /After the current playing track, Auto DJ will continue with Night Loop\./);
    // A refused refill is shown with the studio's text and changes nothing.
    await failNext(studio, 'get_playlist', 'Playlist store is offline');
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:toggle-automation'));
    const warning = page.getByTestId('queue-warning');
    await warning.waitFor();
    assert.equal(await warning.locator('span').textContent(), 'Standby refill failed: Playlist store is offline');
    await warning.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await get('loopingPlaylist'), null);
    // Its log line is expected; any other problem still fails the run.
    const logged = browser.problems.findIndex((p) => p.includes('[queue] Standby refill failed'));
    assert.ok(logged >= 0, JSON.stringify(browser.problems));
    browser.problems.splice(logged, 1);
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:toggle-automation'));
    await until('looping source', async () => (await get('loopingPlaylist'))?.name === 'Night Loop');
    await page.getByTestId('autodj-bar').waitFor();
    const pushed = async () => (await readTrace(studio)).filter(ok('queue_push')).map((c) => c.args.entry.title);
    await until('refill pushes', async () => (await pushed()).length >= 2);
    assert.deepEqual((await pushed()).slice(-2), ['Loop A', 'Loop C']);
  }],
  ['Auto DJ lists the looping playlist beside the smart-list failure and drives the queue', async () => {
    await page.getByTestId('autodj-bar').getByRole('button', { name: 'Stop' }).click();
    // Emptied first, so nothing is preloaded while the decks stop.
    if ((await titles()).length > 0) {
      await page.getByRole('button', { name: 'Clear Queue' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'OK' }).click();
      await until('empty queue', async () => (await titles()).length === 0);
    }
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:deck-a-stop'));
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:deck-b-stop'));
    await until('empty decks', async () => {
      const s = await get('live');
      return s.decks.A.item === null && s.decks.B.item === null;
    }).catch(async (e) => {
      const s = await get('live');
      throw new Error(`${e.message}: ${JSON.stringify({ A: s.decks.A.item, B: s.decks.B.item, queue: await titles() })}`);
    });
    assert.equal((await tool(studio, 'clear_standby_source')).status, 200);
    await clearTrace(studio);

    // A failing smart-playlist list shows its error and leaves the loop playlists usable.
    await failNext(studio, 'list_smart_playlists', 'Smart playlists are offline');
    // A search typed before the bar replaces the field must not hide the loop's rows.
    await page.getByPlaceholder('Search broadcast queue...').fill('Loop C');
    await page.getByRole('button', { name: 'Auto DJ', exact: true }).click();
    const picker = page.getByTestId('autodj-picker');
    await picker.getByText('Playlists (Loop Enabled)').waitFor();
    assert.match(await picker.textContent(), /Smart playlists are offline/);
    const source = picker.getByRole('button', { name: /Night Loop/ });
    assert.match(await source.textContent(), /2 tracks/);
    await source.click();

    await page.getByTestId('autodj-bar').getByText('Auto DJ  ·  Night Loop').waitFor();
    const add = page.getByRole('button', { name: 'Add Tracks' });
    assert.equal(await add.isDisabled(), true);
    assert.equal(await add.getAttribute('title'), 'Disabled while loop is active');
    assert.equal(await page.getByRole('button', { name: 'Auto DJ', exact: true }).count(), 0);
    // hang bound: a short file decoded and started, a second or two when quiet.
    await until('deck A playing', async () => (await get('live')).decks.A.playing, 120000);
    await until('the first loop item logged', () => playoutRows() === 2);
    assert.deepEqual(lastPlayed().slice(0, 2), ['Loop A', 'loop']);
    const loads = (await readTrace(studio)).filter(ok('load_track'));
    assert.deepEqual(loads[0].args, { deck: 'A', path: files.alpha, autoPlay: true });
    // Both items left for the decks; the loop refill put them back once.
    await until('refill', async () => (await titles()).length === 2);
    await new Promise((r) => setTimeout(r, 1000)); // hang bound: not a bound, the window in which no second refill may come
    assert.deepEqual(await titles(), ['Loop A', 'Loop C']);
    assert.deepEqual(await rowTitles(), ['Loop A', 'Loop C']);
    assert.equal(await page.getByPlaceholder('Search broadcast queue...').count(), 0);
    assert.deepEqual(browser.problems, []);
  }],
], async (failed) => {
  if (failed && studio) console.log(studio.stderr());
  if (browser) await browser.context.close().catch(() => {});
  if (studio) await studio.stop();
  home.remove();
});
