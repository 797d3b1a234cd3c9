#!/usr/bin/env node
// The Live workspace's page-side costs, measured inside the studio's own page in Chromium:
//  - deck and meter frames recorded from the program's event stream (both decks playing),
//    repeated to 10,000, through the workspace's coalescing and frame handlers vs JSON.parse
//    of the same frames (goal: at most 2x);
//  - 800 waveform peaks drawn on a 1200 px canvas vs a bare fillRect loop of the same bars
//    (goal: at most 1.3x), with the playhead at the start and half way;
//  - long tasks over 50 ms during 60 s of both decks playing in the real workspace.
// Usage: node bench/live_page.mjs BUILD_DIR [SECONDS]   (needs a built `zorvi`, sox)
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeHome, startStudio, openBrowser, tool } from '../tests/e2e/harness.mjs';
import { buildDirArg, bundleEntry, recordEvents } from './page_bench.mjs';

const buildDir = buildDirArg('node bench/live_page.mjs BUILD_DIR [SECONDS]');
const seconds = Number(process.argv[3] ?? 60);
const bundle = bundleEntry('live_page', '__liveBench');

const home = makeHome('bench-live');
const music = join(home.root, 'music');
mkdirSync(music);
const track = (name, secs, freq) => {
  const p = join(music, name);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', p, 'synth', String(secs), 'sine', String(freq)]);
  return p;
};
const a = track('a.wav', seconds + 60, 220);
const b = track('b.wav', seconds + 60, 330);

const studio = await startStudio(buildDir, home, await freePort(), { testHooks: true });
const browser = await openBrowser(home);
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.goto(studio.url);
  await page.waitForFunction(() => window.__zorviTest?.get('live').ready === true, null, { timeout: 20000 });
  await page.evaluate(`${bundle}; window.__liveBench = __liveBench;`);

  // Both decks playing: A loaded and started by a tool, B from the page (B becomes active).
  await tool(studio, 'load_track', { deck: 'A', path: a, autoPlay: true });
  await page.evaluate((p) => window.__zorviTest.loadToDeck({ id: '', title: 'B', url: p, duration: 0 }, 'B', true), b);
  await page.waitForFunction(() => {
    const d = window.__zorviTest.get('live').decks;
    return d.A.playing && d.B.playing;
  }, null, { timeout: 20000 });

  const recorded = await recordEvents(studio, 5000, ['deck-state-changed', 'meter-update']);
  const deckFrames = recorded.filter((f) => f.event === 'deck-state-changed').length;
  const frames = Array.from({ length: 10000 }, (_, i) => recorded[i % recorded.length]);
  const ev = await page.evaluate((f) => window.__liveBench.events(f, 15), frames);
  console.log(`events: ${recorded.length} recorded (${deckFrames} deck, ${recorded.length - deckFrames} meter), ` +
    `${ev.frames} handled: handlers ${ev.handlersMs.toFixed(2)} ms, JSON.parse ${ev.parseMs.toFixed(2)} ms, ` +
    `ratio ${ev.ratio.toFixed(2)} (goal <= 2)`);
  for (const position of [0, 120]) {
    const w = await page.evaluate((p) => window.__liveBench.waveform(300, 31, p), position);
    console.log(`waveform (playhead at ${position} of 240 s): draw ${(w.drawMs * 1000).toFixed(1)} us, ` +
      `bare fillRect ${(w.bareMs * 1000).toFixed(1)} us, ratio ${w.ratio.toFixed(2)} (goal <= 1.3)`);
  }
  const lt = await page.evaluate((ms) => window.__liveBench.longTasks(ms), seconds * 1000);
  const still = await page.evaluate(() => {
    const d = window.__zorviTest.get('live').decks;
    return d.A.playing && d.B.playing;
  });
  console.log(`long tasks over 50 ms in ${seconds} s of both decks playing: ${lt.count}` +
    (lt.count ? ` (longest ${lt.maxMs.toFixed(0)} ms)` : '') + (still ? '' : ' (a deck stopped meanwhile!)'));
  if (browser.problems.length) console.log(`page problems: ${JSON.stringify(browser.problems)}`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
