// The Content Library workspace through the real program and page: default categories and
// their storage, scans of a category's folder, dropped paths that are not taken, paging through
// 2,506 tracks, category, sort and search filters sent to the library, operator tags as a
// filter, the missing-file check and relocation, and the selection sent to the Live queue or
// removed. ZORVI_SCREENSHOTS (a folder) keeps screenshots of the workspace.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, scriptDialog,
  readTrace, clearTrace, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const shots = process.env.ZORVI_SCREENSHOTS;
const home = makeHome('library');
const port = await freePort();
const M = join(home.root, 'music');
const LIB = join(home.data, 'zorvi', 'library.db');
let studio, browser, page;

// Six tagged files, a file in a folder whose name has a dot, a text file, and one WAV that
// 2,500 library rows share through hard links.
mkdirSync(join(M, 'a'), { recursive: true });
mkdirSync(join(M, 'Vol. 2'));
mkdirSync(join(M, 'big', 'late'), { recursive: true });
const tagged = (name, meta) => {
  const path = join(M, 'a', `${name}.mp3`);
  const tags = Object.entries({ title: name, ...meta }).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=f=440:d=1', ...tags, path]);
  return path;
};
const files = {
  A1: tagged('A1', { genre: 'Rock' }),
  A2: tagged('A2', { genre: 'Rock' }),
  A3: tagged('A3', { album: 'Live at Home' }),
  A4: tagged('A4', {}),
  A5: tagged('A5', {}),
  A6: tagged('A6', {}),
};
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=f=440:d=1', join(M, 'Vol. 2', 'x.mp3')]);
writeFileSync(join(M, 'notes.txt'), 'not audio\n');
const wav = join(M, 'one.wav');
execFileSync('sox', ['-n', '-r', '44100', '-c', '2', wav, 'synth', '1', 'sine', '440']);
const bigPath = (i) => join(M, 'big', ...(i > 2000 ? ['late'] : []), `T${String(i).padStart(4, '0')}.wav`);
for (let i = 1; i <= 2500; i++) linkSync(wav, bigPath(i));

const sql = (q) => execFileSync('sqlite3', [LIB, q]).toString().trim();
const t = (fn, arg) => page.evaluate(fn, arg);
const get = (name) => t((n) => window.__zorviTest.get(n), name);
const pageCalls = async (cmd) => (await readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === cmd);
const rowTitles = () => page.getByTestId('row-title').allTextContents();
const found = () => page.getByTestId('tracks-found').textContent();
const category = (name) => page.getByTestId('category-list').locator('.category-row', { hasText: name });
const shot = async (name) => {
  if (shots) await page.screenshot({ path: join(shots, `library-${name}.png`) });
};
const DEFAULTS = ['Music Library', 'Sound Effects', 'Commercials', 'Station IDs', 'Voice Overs'];

const openLibrary = async () => {
  page = await openStudioPage(browser, studio);
  await until('engine ready', () => get('isInitialized'));
  await t(() => window.__zorviTest.setWorkspace('library'));
  await page.getByTestId('library-workspace').waitFor();
};

await run('library', [
  ['2,500 rows written into a stopped studio\'s library are read back', async () => {
    studio = await startStudio(buildDir, home, port);
    await until('library file', () => existsSync(LIB));
    await studio.stop();
    sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)
         INSERT INTO tracks (path, title, duration_secs) SELECT
         '${M}/big/' || CASE WHEN i > 2000 THEN 'late/' ELSE '' END || printf('T%04d.wav', i),
         printf('T%04d', i), 1 FROM n`);
    studio = await startStudio(buildDir, home, port);
    browser = await openBrowser(home);
    await openLibrary();
    await until('the count', async () => (await found()) === '2500 Tracks Found');
  }],
  ['the five default categories show, stored only once one is renamed; an empty name is "Unnamed"', async () => {
    const names = await page.getByTestId('category-list').locator('.category-name').allTextContents();
    assert.deepEqual(names, DEFAULTS);
    assert.match(await page.locator('.category-row.selected').textContent(), /All Tracks/);
    const stored = () => t(() => localStorage.getItem('zorvi-library-folders'));
    assert.equal(await stored(), null);
    await category('Voice Overs').getByRole('button', { name: 'Rename category' }).click();
    await page.getByRole('dialog', { name: 'Rename Category' }).getByRole('button', { name: 'Save Changes' }).click();
    assert.deepEqual(JSON.parse(await stored()).map((c) => c.name), DEFAULTS);
    await page.getByRole('button', { name: 'New Category' }).click();
    await page.getByRole('dialog', { name: 'New Category' }).getByRole('button', { name: 'Create Category' }).click();
    assert.deepEqual(JSON.parse(await stored()).map((c) => c.name), [...DEFAULTS, 'Unnamed']);
  }],
  ['a folder added to "Music Library" is scanned, counted to 6 / 6, and again when added twice', async () => {
    await category('Music Library').click();
    await clearTrace(studio);
    const addFolder = async () => {
      await scriptDialog(studio, [join(M, 'a')]);
      await page.getByRole('button', { name: 'Add Content' }).click();
      await page.getByRole('menuitem', { name: /Add Directory/ }).click();
    };
    await addFolder();
    // hang bound: a scan of six one-second files.
    await until('6 / 6', async () => (await page.getByTestId('scan-count').textContent().catch(() => '')) === '6 / 6', 120000);
    await until('stats', async () => (await page.getByTestId('library-stats').textContent()).includes('2,506 Assets'));
    await addFolder();
    await until('second scan', async () => (await pageCalls('scan_paths')).length === 2);
    assert.deepEqual((await pageCalls('scan_paths')).map((c) => c.args), [
      { paths: [join(M, 'a')] }, { paths: [join(M, 'a')] },
    ]);
    const cats = await get('library');
    assert.deepEqual(cats.categories.find((c) => c.name === 'Music Library').paths, [join(M, 'a')]);
    await until('the category lists its six', async () => (await found()) === '6 Tracks Found');
  }],
  ['dropped paths that name no folder or audio file add nothing and start no scan', async () => {
    await clearTrace(studio);
    const before = (await get('library')).categories;
    await t((p) => window.__zorviTest.invoke('plugin:event|emit', {
      event: 'window-drag-drop', payload: { paths: p, position: { x: 5, y: 5 } } }),
    [join(M, 'Vol. 2'), join(M, 'notes.txt')]);
    await until('the drop answered', async () => (await pageCalls('plugin:event|emit')).length >= 1);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual((await get('library')).categories, before);
    assert.deepEqual(await pageCalls('scan_paths'), []);
    await shot('categories-table');
  }],
  ['all tracks are paged: the end of the list is read at offset 2000', async () => {
    await page.locator('.category-row', { hasText: 'All Tracks' }).click();
    await until('all', async () => (await found()) === '2506 Tracks Found');
    await clearTrace(studio);
    await page.getByTestId('library-rows').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await until('the last row', async () => (await rowTitles()).at(-1) === 'T2500');
    const reads = (await pageCalls('get_library_tracks')).map((c) => c.args.filter);
    assert.ok(reads.some((f) => f.offset === 2000 && f.limit === 500), JSON.stringify(reads));
    await page.getByTestId('library-rows').evaluate((el) => { el.scrollTop = 0; });
  }],
  ['a category sends its paths, "Title" twice reverses, typed search waits, a bad search shows its error', async () => {
    await t((late) => {
      const cats = JSON.parse(localStorage.getItem('zorvi-library-folders'));
      cats.push({ id: 'late', name: 'Late', paths: [late] });
      localStorage.setItem('zorvi-library-folders', JSON.stringify(cats));
    }, join(M, 'big', 'late') + '/');
    await page.reload();
    await page.waitForFunction(() => '__zorviTest' in window);
    await t(() => window.__zorviTest.setWorkspace('library'));
    await clearTrace(studio);
    await category('Late').click();
    await until('late', async () => (await found()) === '500 Tracks Found');
    assert.equal((await rowTitles())[0], 'T2001');
    const last = async () => (await pageCalls('get_library_tracks')).at(-1).args.filter;
    assert.deepEqual((await last()).pathPrefixes, [join(M, 'big', 'late') + '/']);
    await page.locator('.library-row.head').getByRole('button', { name: /Title/ }).click();
    await until('descending', async () => (await rowTitles())[0] === 'T2500');
    assert.equal(await page.locator('.library-row.head').getByRole('button', { name: /Title/ }).textContent(), 'Title ↓');
    assert.equal((await last()).descending, true);

    await clearTrace(studio);
    const search = page.getByPlaceholder('Search Library (Tracks, Artists, Tags)...');
    await search.click();
    // The page's own times of the keystrokes: the search waits 200 ms after each, so only a
    // pause that long (a busy machine makes them) may send a partial text.
    await search.evaluate((el) => {
      window.__keyTimes = [];
      el.addEventListener('input', () => window.__keyTimes.push(performance.now()), { capture: true });
    });
    await page.keyboard.type('t2499', { delay: 100 });
    await until('one match', async () => (await found()) === '1 Tracks Found');
    assert.deepEqual(await rowTitles(), ['T2499']);
    const keys = await t(() => window.__keyTimes);
    assert.equal(keys.length, 5);
    const pauses = keys.slice(1).filter((at, i) => at - keys[i] >= 200).length;
    const queried = (await pageCalls('get_library_tracks')).filter((c) => c.args.filter.query)
      .map((c) => c.args.filter.query);
    assert.ok(queried.length >= 1 && queried.length <= 1 + pauses &&
      queried.every((q) => 't2499'.startsWith(q)) && queried.at(-1) === 't2499',
      JSON.stringify({ queried, gaps: keys.slice(1).map((at, i) => Math.round(at - keys[i])) }));
    assert.deepEqual(await pageCalls('get_missing_library_tracks'), []);

    await search.fill('"abc');
    const expected = await tool(studio, 'get_library_tracks', { filter: { query: '"abc' } });
    assert.equal(expected.status, 400);
    await until('the search error', async () =>
      (await page.getByTestId('library-notice').textContent().catch(() => '')).includes(expected.body));
    assert.deepEqual(await rowTitles(), ['T2499']);
    await search.fill('');
  }],
  ['a tag typed as ##News is stored and filters; genre chips filter and clear', async () => {
    await page.locator('.category-row', { hasText: 'All Tracks' }).click();
    await until('all', async () => (await found()) === '2506 Tracks Found');
    await page.locator('.library-row.head').getByRole('button', { name: /Title/ }).click();
    await until('ascending', async () => (await rowTitles())[0] === 'A1');
    const row = page.getByTestId('library-row').filter({ hasText: 'A1' });
    await row.getByRole('button', { name: 'Track info and annotations' }).click();
    const pop = page.getByRole('dialog', { name: 'Tags and notes' });
    await pop.getByRole('tab', { name: 'Tags' }).click();
    await pop.getByPlaceholder('Tag name...').fill('##News');
    await pop.getByPlaceholder('Tag name...').press('Enter');
    assert.deepEqual(await get('trackTags'), { [files.A1]: ['News'] });
    await pop.getByRole('tab', { name: 'Note' }).click();
    await pop.getByPlaceholder('Important notes for live broadcast...').fill('Fade early');
    await page.keyboard.press('Escape');
    await clearTrace(studio);
    const chips = page.getByTestId('tag-chips');
    await chips.getByRole('button', { name: '#News' }).click();
    await until('one tagged', async () => (await found()) === '1 Tracks Found');
    const f = (await pageCalls('get_library_tracks')).at(-1).args.filter;
    assert.deepEqual(f.tagMatch, { genre: 'News', paths: [files.A1] });
    await chips.getByRole('button', { name: 'Rock', exact: true }).click();
    await until('two rock', async () => (await found()) === '2 Tracks Found');
    await shot('chips');
    await chips.getByRole('button', { name: 'Rock', exact: true }).click();
    await until('all again', async () => (await found()) === '2506 Tracks Found');
  }],
  ['a moved file shows as missing after "Re-check" and is relocated with its tags', async () => {
    const moved = join(M, 'a', 'moved', 'A1.mp3');
    mkdirSync(join(M, 'a', 'moved'));
    renameSync(files.A1, moved);
    await page.getByRole('button', { name: 'Re-check' }).click();
    await until('missing', async () => (await page.getByTestId('missing-count').textContent().catch(() => '')) === '1 Track Missing');
    await scriptDialog(studio, moved);
    await clearTrace(studio);
    await page.getByTestId('library-row').filter({ hasText: 'A1' }).getByRole('button', { name: 'Relocate' }).click();
    await until('relocated', async () => (await pageCalls('relocate_library_track')).length === 1);
    assert.deepEqual((await pageCalls('relocate_library_track'))[0].args, { oldPath: files.A1, newPath: moved });
    assert.equal(sql("select path from tracks where path like '%moved%'"), moved);
    assert.deepEqual(await get('trackTags'), { [files.A1]: ['News'], [moved]: ['News'] });
    assert.deepEqual(await get('trackNotes'), { [files.A1]: 'Fade early' });
    await until('nothing missing', async () => (await get('library')).missing.length === 0);
  }],
  ['two selected rows go to the Live queue with their ids, then are removed after the question', async () => {
    const rows = [page.getByTestId('library-row').filter({ hasText: 'A2' }), page.getByTestId('library-row').filter({ hasText: 'A3' })];
    for (const r of rows) await r.getByRole('checkbox', { name: 'Select track' }).check();
    const ids = (await get('library')).selection;
    assert.equal(ids.length, 2);
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Add to Queue' }).click();
    await until('queued', async () => (await get('queue')).items.length === 2);
    const items = (await get('queue')).items;
    assert.deepEqual(items.map((i) => i.url).sort(), [files.A2, files.A3]);
    assert.deepEqual(items.map((i) => i.id).sort(), ids.map(String).sort());
    assert.equal(items.find((i) => i.url === files.A2).genre, 'Rock');

    for (const r of rows) await r.getByRole('checkbox', { name: 'Select track' }).check();
    await clearTrace(studio);
    await page.getByTestId('selection-bar').getByRole('button', { name: 'Remove' }).click();
    const modal = page.getByRole('dialog');
    assert.match(await modal.textContent(), /Remove 2 track\(s\) from library\?/);
    await modal.getByRole('button', { name: 'OK' }).click();
    await until('two removed', async () => (await pageCalls('delete_track_from_library')).length === 2);
    await until('2504', async () => (await found()) === '2504 Tracks Found');
    assert.equal(sql('select count(*) from tracks'), '2504');
    // The header's counts follow a removal, not only a scan.
    await until('the assets line', async () => (await page.getByTestId('library-stats').textContent()).includes('2,504 Assets'));
  }],
  ['a running scan shows its bar', async () => {
    await t(() => window.__zorviTest.invoke('plugin:event|emit', {
      event: 'library-scan-progress', payload: { scanned: 3, total: 6, currentFile: '/m/a/A3.mp3' } }));
    await until('scan shown', async () => (await page.getByTestId('scan-count').textContent().catch(() => '')) === '3 / 6');
    await shot('scan');
    await t(() => window.__zorviTest.invoke('plugin:event|emit', { event: 'library-scan-complete', payload: null }));
    await page.getByTestId('scan-display').waitFor({ state: 'detached' });
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
