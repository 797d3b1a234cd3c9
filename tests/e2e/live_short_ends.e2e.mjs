// Tracks too short to crossfade, played out by the page against the real program with a WAV
// recorder taking the programme: at each end the item already loaded on the idle deck is
// started with play_deck (never loaded a second time), and the programme has no reload-sized
// gap between the items.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-short-ends');
const REC = join(home.root, 'rec');
const NAMES = ['one', 'two', 'three'];
const media = {};
let studio, browser, page;

const live = () => page.evaluate(() => window.__zorviTest.get('live'));
const lastSeq = async () => (await harness.readTrace(studio)).at(-1)?.seq ?? 0;
// hang bound: the decks move in real time (10 s items), a few seconds when quiet.
const waitLive = (pred, what, ms = 120000) => until(what, async () => pred(await live()), ms);

await run('live_short_ends', [
  ['the program with a WAV recorder taking the programme, 35 s the shortest crossfade', async () => {
    let freq = 330;
    for (const name of NAMES) {
      media[name] = join(home.root, `${name}.wav`);
      execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', media[name], 'synth', '10',
        'sine', String((freq += 110)), 'vol', '0.5']);
    }
    studio = await startStudio(buildDir, home, await freePort());
    const settings = await tool(studio, 'get_settings');
    const saved = await tool(studio, 'save_settings', { s: { ...settings.body, crossfadeMinTrackSecs: 35 } });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    await harness.recordProgramme(studio, REC);
    browser = await openBrowser(home);
    page = await openStudioPage(browser, studio);
    // The queue is used once the start-up has read the studio's own.
    // hang bound: a page start-up on a slow, busy machine, far above its usual second.
    await page.waitForFunction(() => window.__zorviTest.get('isInitialized') === true, null,
      { timeout: 120000, polling: 100 });
    await page.waitForFunction(() => window.__zorviTest.get('settings').crossfadeMinTrackSecs === 35,
      null, { polling: 100 });
  }],

  ['three 10 s tones: each next item is loaded once and started with play_deck at the end', async () => {
    const items = NAMES.map((title) => ({ title, duration: 10, url: media[title] }));
    await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
    await page.getByTestId('queue-count').filter({ hasText: '3 Track' }).waitFor();
    const from = await lastSeq();
    await page.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
    await waitLive((s) => s.decks.B.playing && s.decks.B.item?.title === 'two', 'two on air');
    await waitLive((s) => s.decks.A.playing && s.decks.A.item?.title === 'three', 'three on air');
    await waitLive((s) => s.decks.A.item === null && s.decks.B.item === null, 'three ended, nothing next');
    const calls = (await harness.readTrace(studio, from)).filter((e) => e.client === 'page');
    const of = (cmd) => calls.filter((e) => e.cmd === cmd).map((e) => e.args);
    assert.deepEqual(of('load_track'), [
      { deck: 'A', path: media.one, autoPlay: true },
      { deck: 'B', path: media.two, autoPlay: false },
      { deck: 'A', path: media.three, autoPlay: false },
    ]);
    assert.deepEqual(of('play_deck'), [{ deck: 'B' }, { deck: 'A' }]);
    for (const title of NAMES) assert.equal((await harness.playoutRows(studio, title)).length, 1, title);
  }],

  ['the programme has no reload-sized gap between the items', async () => {
    const wav = harness.readWav16(await harness.finishRecording(studio, REC));
    const { runs, soundMs } = harness.silencesBetweenSounds(wav);
    assert.ok(soundMs > 25000, `recorded ${soundMs} ms of programme`);
    const longest = Math.max(0, ...runs.map((r) => r.ms));
    console.log(`silences between the items: ${JSON.stringify(runs.map((r) => Math.round(r.ms)))} ms`);
    // hang bound: catches only an end that waits for a reload-sized hand-over; the gap itself
    // is a few ms and is measured by the page benchmark, not asserted here.
    assert.ok(longest <= 250, `a silence of ${longest} ms between the items`);
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
