#!/usr/bin/env node
// The page bridge's own costs, measured inside the studio's page in Chromium:
//  - 2000 sequential `invoke('get_meter')` through the bridge vs the same frames over a bare
//    WebSocket in the same page and run, alternating rounds (goal: at most 1.2x, p50 and total);
//  - 10,000 "meter-update" frames recorded from the program through the bridge's receive and
//    dispatch vs JSON.parse of the same frames (goal: at most 1.3x).
// Usage: node bench/bridge_page.mjs BUILD_DIR   (needs a built `zorvi`)
import { freePort, makeHome, startStudio, openBrowser, tool } from '../tests/e2e/harness.mjs';
import { buildDirArg, bundleEntry, recordEvents } from './page_bench.mjs';

const buildDir = buildDirArg('node bench/bridge_page.mjs BUILD_DIR');
const bundle = bundleEntry('bridge_page', '__bridgeBench');

// "meter-update" frames as the page receives them, for `ms`.
async function record(studio, ms) {
  const frames = await recordEvents(studio, ms, ['meter-update']);
  return frames.map((f) => `{"event":"meter-update","payload":${f.text}}`);
}

const home = makeHome('bench-bridge');
const studio = await startStudio(buildDir, home, await freePort(), { testHooks: false });
const browser = await openBrowser(home);
try {
  const page = await browser.context.newPage();
  await page.goto(studio.url);
  await page.waitForLoadState('load');
  await page.evaluate(`${bundle}; window.__bridgeBench = __bridgeBench;`);

  let recorded = await record(studio, 3000);
  let source = 'recorded';
  if (recorded.length < 10) {
    // No meter stream while nothing plays: frames shaped from the program's own meter answers.
    recorded = [];
    for (let i = 0; i < 50; i++) {
      const r = await tool(studio, 'get_meter');
      recorded.push(`{"event":"meter-update","payload":${JSON.stringify(r.body)}}`);
    }
    source = 'built from get_meter answers';
  }
  const frames = Array.from({ length: 10000 }, (_, i) => recorded[i % recorded.length]);
  const ev = await page.evaluate((f) => window.__bridgeBench.events(f, 15), frames);
  console.log(`events: ${ev.frames} frames (${recorded.length} ${source}): bridge ${ev.bridgeMs.toFixed(2)} ms, ` +
    `JSON.parse ${ev.parseMs.toFixed(2)} ms, ratio ${ev.ratio.toFixed(2)} (goal <= 1.3)`);

  const c = await page.evaluate((token) => window.__bridgeBench.calls(token, 4, 500), studio.token);
  console.log(`calls: ${c.calls} sequential get_meter each way: p50 bridge ${(c.bridgeP50 * 1000).toFixed(0)} us, ` +
    `bare ${(c.bareP50 * 1000).toFixed(0)} us, ratio ${(c.bridgeP50 / c.bareP50).toFixed(2)}; ` +
    `total bridge ${c.bridgeTotal.toFixed(0)} ms, bare ${c.bareTotal.toFixed(0)} ms, ` +
    `ratio ${(c.bridgeTotal / c.bareTotal).toFixed(2)} (goal <= 1.2)`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
