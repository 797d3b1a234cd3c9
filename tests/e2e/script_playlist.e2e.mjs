// The script playlist editor through the real program and page: a "Script" playlist made from
// the create dialog, a saved script chosen and stored with the harmonic preference, and the
// scratchpad preview: the default text failing on its line, a library query listing its tracks
// and logs, and a failing call shown as "Execution Failed". ZORVI_SCREENSHOTS (a folder) keeps
// a screenshot.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, readTrace,
  clearTrace, failNext, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const shots = process.env.ZORVI_SCREENSHOTS;
const home = makeHome('script-playlist');
const port = await freePort();
const M = join(home.root, 'music');
let studio, browser, page;

mkdirSync(M);
for (let i = 1; i <= 24; i++)
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', join(M, `S${String(i).padStart(2, '0')}.wav`), 'synth', '0.5', 'sine', String(200 + i * 10)]);

const t = (fn, arg) => page.evaluate(fn, arg);
const get = (name) => t((n) => window.__zorviTest.get(n), name);
const pageCalls = async (cmd) => (await readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === cmd);
const answered = async (cmd, n = 1) => until(`${n} × ${cmd}`, async () => {
  const calls = await pageCalls(cmd);
  return calls.length >= n && calls.every((c) => c.answered_ms !== null) ? calls : null;
});
const output = () => page.getByTestId('script-output');
let scriptId;

await run('script playlist', [
  ['a library of 24 tracks and one saved script', async () => {
    studio = await startStudio(buildDir, home, port);
    await tool(studio, 'scan_paths', { paths: [M] });
    // hang bound: a scan of 24 short files.
    await until('24 tracks', async () => (await tool(studio, 'get_library_stats')).body.trackCount === 24, 120000);
    const made = await tool(studio, 'create_automation_script',
      { name: 'Evening Mix', description: '', source: 'tracks = library.all().limit(5)\nplaylist.set(tracks)' });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    scriptId = made.body.id;
    browser = await openBrowser(home);
    page = await openStudioPage(browser, studio);
    await until('engine ready', () => get('isInitialized'));
    await t(() => window.__zorviTest.setWorkspace('playlists'));
  }],
  ['"Script" makes a smart playlist in script mode and opens its editor', async () => {
    await clearTrace(studio);
    await page.getByRole('button', { name: 'New Playlist', exact: true }).click();
    const d = page.getByRole('dialog', { name: 'New Playlist' });
    await d.getByRole('radio', { name: /Script/ }).click();
    assert.equal(await d.getByLabel('Name *').getAttribute('placeholder'), 'My Script Playlist');
    await d.getByLabel('Name *').fill('Night Script');
    await d.getByRole('button', { name: 'Create Script Playlist' }).click();
    const [made] = await answered('create_smart_playlist');
    assert.deepEqual(made.args, { name: 'Night Script', description: '' });
    const [update] = await answered('update_smart_playlist');
    assert.equal(update.args.payload.ruleMode, 'script');
    assert.deepEqual(update.args.payload.ruleGroups, []);
    await page.getByTestId('script-editor').waitFor();
    assert.match(await page.getByTestId('script-editor').locator('h2').textContent(), /Night Script/);
  }],
  ['a chosen script and the harmonic preference are stored by "Save" only', async () => {
    const editor = page.getByTestId('script-editor');
    await editor.locator('.select-button').click();
    await page.getByRole('option', { name: 'Evening Mix' }).click();
    await editor.getByRole('switch', { name: 'Prefer Harmonic Transitions' }).check();
    await clearTrace(studio);
    await editor.getByRole('button', { name: 'Save' }).click();
    const [save] = await answered('update_smart_playlist');
    assert.equal(save.args.payload.scriptId, scriptId);
    assert.equal(save.args.payload.behaviour.preferHarmonic, true);
    assert.ok(!('fallbackId' in save.args.payload));
    const stored = (await tool(studio, 'get_smart_playlist', { id: save.args.id })).body;
    assert.equal(stored.scriptId, scriptId);
    assert.equal(stored.behaviour.preferHarmonic, true);
  }],
  ['the default scratchpad fails on line 3 without a target playlist', async () => {
    await clearTrace(studio);
    await page.getByRole('button', { name: 'Preview', exact: true }).click();
    const [call] = await answered('preview_automation_script');
    assert.equal(call.args.targetPlaylistId, null);
    await output().getByText('Execution Failed').waitFor();
    assert.equal(await output().getByTestId('error-line').textContent(), '3');
    assert.equal(await output().getByTestId('error-message').textContent(),
      'playlist.* called but no target playlist is set (run with a playlist context)');
  }],
  ['a library query lists 20 tracks with its logs', async () => {
    await page.getByLabel('Scratchpad').fill('tracks = library.all().shuffle().limit(20)');
    await clearTrace(studio);
    await page.getByRole('button', { name: 'Preview', exact: true }).click();
    await answered('preview_automation_script');
    await output().getByTestId('matched-count').waitFor();
    assert.equal(await output().getByTestId('matched-count').textContent(), '20');
    assert.equal(await output().locator('.preview-row').count(), 20);
    assert.equal(await output().getByTestId('script-logs').locator('li').count(), 3);
    if (shots) await page.screenshot({ path: join(shots, 'playlists-script-preview.png') });
  }],
  ['a failing preview call shows "Execution Failed" with its text and no line', async () => {
    await failNext(studio, 'preview_automation_script', 'boom');
    await page.getByRole('button', { name: 'Preview', exact: true }).click();
    await output().getByText('Execution Failed').waitFor();
    assert.equal(await output().getByTestId('error-message').textContent(), 'boom');
    assert.equal(await output().getByTestId('error-line').count(), 0);
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
