#!/usr/bin/env node
// Adding 200 items to the Live queue from the page (200 awaited `queue_push`, the stored queue
// rewritten by the back end on each) vs 200 awaited `get_meter` invokes in the same page and
// run, alternating rounds. Goal: at most 3x. Reports totals per round and the median ratio.
// Usage: node bench/queue_page.mjs BUILD_DIR   (needs a built `zorvi`)
import { freePort, makeHome, startStudio, openBrowser } from '../tests/e2e/harness.mjs';

const buildDir = process.argv[2];
if (!buildDir) {
  console.error('usage: node bench/queue_page.mjs BUILD_DIR');
  process.exit(2);
}
const ITEMS = 200;
const ROUNDS = 5;

const home = makeHome('bench-queue');
const studio = await startStudio(buildDir, home, await freePort());
const browser = await openBrowser(home);
try {
  const page = await browser.context.newPage();
  await page.goto(studio.url);
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 15000 });
  await page.getByTestId('queue-panel').waitFor({ timeout: 15000 });

  const ratios = [];
  for (let round = 0; round < ROUNDS; round++) {
    const r = await page.evaluate(async (n) => {
      const t = window.__zorviTest;
      const items = Array.from({ length: n }, (_, i) => ({
        id: '', title: `Bench ${i}`, artist: 'Bench', duration: 180 + i, url: `/bench/track-${i}.flac`,
      }));
      await t.queueClearNow();
      const a0 = performance.now();
      await t.queueAdd(items);
      const add = performance.now() - a0;
      const m0 = performance.now();
      for (let i = 0; i < n; i++) await t.invoke('get_meter');
      const meter = performance.now() - m0;
      return { add, meter };
    }, ITEMS);
    const ratio = r.add / r.meter;
    ratios.push(ratio);
    console.log(`round ${round + 1}: ${ITEMS} pushes ${r.add.toFixed(1)} ms, ${ITEMS} get_meter ` +
      `${r.meter.toFixed(1)} ms, ratio ${ratio.toFixed(2)}`);
  }
  ratios.sort((a, b) => a - b);
  const median = ratios[Math.floor(ratios.length / 2)];
  console.log(`median ratio ${median.toFixed(2)} (goal <= 3.00): ${median <= 3 ? 'met' : 'NOT met'}`);
  if (browser.problems.length) console.log('page problems:', browser.problems);
} finally {
  await browser.context.close().catch(() => {});
  await studio.stop();
  home.remove();
}
