#!/usr/bin/env node
// The silence at the end of a track too short to crossfade: the studio's own page plays a queue
// of short tones out (crossfadeMinTrackSecs 35, so every end is a hard switch) while a WAV
// recorder output takes the programme; each gap is read from the recording's samples.
// With BUSY_LOOPS, that many busy loops run beside the studio and the browser meanwhile.
// Usage: node bench/short_ends_page.mjs BUILD_DIR [ENDS] [BUSY_LOOPS]   (needs a built `zorvi`, sox)
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import {
  finishRecording, freePort, makeHome, openBrowser, openStudioPage, readWav16, recordProgramme,
  silencesBetweenSounds, startStudio, tool, until,
} from '../tests/e2e/harness.mjs';
import { buildDirArg } from './page_bench.mjs';

const buildDir = buildDirArg('node bench/short_ends_page.mjs BUILD_DIR [ENDS] [BUSY_LOOPS]');
const ends = Number(process.argv[3] ?? 8);
const busyLoops = Number(process.argv[4] ?? 0);
const SECS = 5;

const home = makeHome('bench-short-ends');
const rec = join(home.root, 'rec');
const items = Array.from({ length: ends + 1 }, (_, i) => {
  const url = join(home.root, `t${i}.wav`);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', url, 'synth', String(SECS),
    'sine', String(330 + 55 * i), 'vol', '0.5']);
  return { title: `t${i}`, duration: SECS, url };
});

const busy = Array.from({ length: busyLoops }, () =>
  spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
const studio = await startStudio(buildDir, home, await freePort(), { testHooks: true });
const browser = await openBrowser(home);
try {
  const settings = await tool(studio, 'get_settings');
  await tool(studio, 'save_settings', { s: { ...settings.body, crossfadeMinTrackSecs: 35 } });
  await recordProgramme(studio, rec);
  const page = await openStudioPage(browser, studio);
  await page.waitForFunction(() => window.__zorviTest.get('settings').crossfadeMinTrackSecs === 35,
    null, { polling: 100 });
  await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
  await page.getByTestId('queue-count').filter({ hasText: `${items.length} Track` }).waitFor();
  await page.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
  const live = () => page.evaluate(() => window.__zorviTest.get('live'));
  await until('the first item on air', async () => (await live()).decks.A.playing);
  await until('the queue played out', async () => {
    const s = await live();
    return s.decks.A.item === null && s.decks.B.item === null;
  }, (items.length * SECS + 120) * 1000);
  const wav = readWav16(await finishRecording(studio, rec));
  const { runs, soundMs } = silencesBetweenSounds(wav, 0.5);
  // One gap per end: an end that overlapped the next item by a few frames has none.
  const at = (k) => k * SECS * 1000;
  const gaps = Array.from({ length: ends }, (_, k) => {
    const near = runs.filter((r) => Math.abs(r.atMs - at(k + 1)) < 1000);
    return near.reduce((sum, r) => sum + r.ms, 0);
  });
  const sorted = [...gaps].sort((a, b) => a - b);
  console.log(`${ends} ends of ${SECS} s tones, ${busyLoops} busy loops beside: gaps ` +
    `${gaps.map((g) => g.toFixed(1)).join(', ')} ms; median ${sorted[Math.floor(ends / 2)].toFixed(1)} ms, ` +
    `max ${sorted.at(-1).toFixed(1)} ms (goal <= 50); programme ${(soundMs / 1000).toFixed(1)} s`);
  const stray = runs.filter((r) => !gaps.some((_, k) => Math.abs(r.atMs - at(k + 1)) < 1000));
  if (stray.length) console.log(`silences away from the ends: ${JSON.stringify(stray)}`);
  if (browser.problems.length) console.log(`page problems: ${JSON.stringify(browser.problems)}`);
} finally {
  for (const b of busy) b.kill('SIGKILL');
  await browser.context.close();
  await studio.stop();
  home.remove();
}
