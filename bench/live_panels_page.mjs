#!/usr/bin/env node
// The Live panels' page-side costs, measured in the studio's own page in Chromium, each against
// a reference in the same run:
//  - 10,000 "meter-update" frames recorded with eight input slots on air, through the input
//    panel's meter handler vs JSON.parse of the same frames (goal: at most 1.5x);
//  - SECONDS with both decks, eight tone inputs, a looping pad, a countdown and a master EQ:
//    main-thread busy time per second and rAF interval p95 vs the same SECONDS with the input
//    panel and cart wall folded (goal: at most 1.2x each, no long task over 50 ms);
//  - 200 pointer moves on a parametric EQ band fader (the graph redrawn) vs the same moves on
//    a bare 200-point SVG path of the same size (goal: at most 2x busy time).
// Usage: node bench/live_panels_page.mjs BUILD_DIR [SECONDS]   (release build; needs sox)
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeHome, startStudio, openBrowser, tool } from '../tests/e2e/harness.mjs';
import { buildDirArg, bundleEntry, recordEvents } from './page_bench.mjs';

const buildDir = buildDirArg('node bench/live_panels_page.mjs BUILD_DIR [SECONDS]');
const seconds = Number(process.argv[3] ?? 60);
const bundle = bundleEntry('live_panels_page', '__panelsBench');
const SLOTS = 8;

const home = makeHome('bench-live-panels');
const music = join(home.root, 'music');
mkdirSync(music);
const track = (name, secs, freq) => {
  const p = join(music, name);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', p, 'synth', String(secs), 'sine', String(freq)]);
  return p;
};
const a = track('a.wav', 2 * seconds + 90, 220);
const b = track('b.wav', 2 * seconds + 90, 330);
const line = (i) => `Line ${i} (Virtual Audio Cable)`;
const devices = join(home.root, 'devices.json');
writeFileSync(devices, JSON.stringify({ devices: [
  { name: 'zorvi-virtual-out', direction: 'output', default: true },
  { name: 'zorvi-virtual-mon', direction: 'output', default: false },
  ...Array.from({ length: SLOTS }, (_, i) => ({
    name: line(i + 1), direction: 'input', default: i === 0,
    signal: { tone_hz: 300 + 100 * i, level: 0.2 + 0.08 * i } })),
] }));
process.env.ZORVI_VIRTUAL_DEVICES = devices;

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length * 0.95)];
const must = async (cmd, args) => {
  const r = await tool(studio, cmd, args);
  if (r.status !== 200) throw new Error(`${cmd}: ${JSON.stringify(r.body)}`);
  return r.body;
};

const studio = await startStudio(buildDir, home, await freePort(), { testHooks: true });
const browser = await openBrowser(home);
try {
  // Slots and a looping pad are stored before the page reads them.
  const slots = [];
  for (let i = 1; i <= SLOTS; i++) {
    const slot = { slotKey: `mic${i}`, label: `Line ${i}`, slotType: 'microphone', deviceName: line(i), gain: 0.8, sortOrder: i - 1 };
    await must('save_mic_slot', { slot });
    slots.push(slot);
  }
  await must('set_pad_loop', { padId: 'pad1', looping: true });

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.goto(studio.url);
  await page.waitForFunction(() => window.__zorviTest?.get('live').ready === true, null, { timeout: 20000 });
  await page.evaluate(`${bundle}; window.__panelsBench = __panelsBench;`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name) =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;
  const busySecs = () => metric('TaskDuration');

  // The desk: eight inputs on air, both decks, the looping pad, a countdown and a master EQ.
  const inputs = page.getByTestId('input-slots');
  for (let i = 1; i <= SLOTS; i++) await inputs.getByRole('button', { name: `Toggle Line ${i}`, exact: true }).click();
  await page.waitForFunction((n) => {
    const rows = window.__zorviTest.get('inputs').rows;
    return rows.length === n && rows.every((r) => r.enabled && r.audioLevel > 0.01);
  }, SLOTS, { timeout: 20000 });
  await tool(studio, 'load_track', { deck: 'A', path: a, autoPlay: true });
  await page.evaluate((p) => window.__zorviTest.loadToDeck({ id: '', title: 'B', url: p, duration: 0 }, 'B', true), b);
  await page.waitForFunction(() => {
    const d = window.__zorviTest.get('live').decks;
    return d.A.playing && d.B.playing;
  }, null, { timeout: 20000 });
  await page.getByTestId('cart-wall').locator('[data-pad-id="pad1"]').click();
  await page.waitForFunction(() =>
    document.querySelector('[data-pad-id="pad1"]')?.getAttribute('data-sounding') === 'true', null, { timeout: 10000 });
  await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:toggle-timer'));
  await page.getByTestId('timer-dialog').getByRole('textbox', { name: 'Minutes' }).fill('30');
  await page.getByTestId('timer-dialog').getByRole('button', { name: 'Set Timer' }).click();
  const chain = page.getByTestId('master-chain');
  await chain.getByRole('button', { name: 'Add Effects' }).click();
  await page.getByRole('dialog', { name: 'Add DSP Effect' }).getByRole('button', { name: '5-Band Parametric EQ' }).click();
  await chain.getByTestId('eq-graph').waitFor();

  // 1. Meter frames through the input panel's handler.
  const recorded = await recordEvents(studio, 5000, ['meter-update']);
  const withSlots = recorded.filter((f) => f.text.includes(`"mic${SLOTS}_l"`)).length;
  const frames = Array.from({ length: 10000 }, (_, i) => recorded[i % recorded.length]);
  const m = await page.evaluate(({ f, s }) => window.__panelsBench.meters(f, s, 15), { f: frames, s: slots });
  console.log(`meter frames: ${recorded.length} recorded (${withSlots} with all ${SLOTS} slots), ${m.frames} handled: ` +
    `handler ${m.handlerMs.toFixed(2)} ms, JSON.parse ${m.parseMs.toFixed(2)} ms, ratio ${m.ratio.toFixed(2)} (goal <= 1.5)`);

  // 2. The running desk, panels open and then folded.
  // Busy time is wall time in tasks; the main thread's CPU time beside it shows how much of a
  // long task was the page's work and how much waiting for a core on a loaded machine.
  const span = async () => {
    const busy0 = await busySecs();
    const cpu0 = await metric('ThreadTime');
    const r = await page.evaluate((ms) => new Promise((resolve) => {
      const gaps = [];
      let longest = 0;
      let longTasks = 0;
      const obs = new PerformanceObserver((l) => {
        for (const e of l.getEntries()) {
          longest = Math.max(longest, e.duration);
          if (e.duration > 50) longTasks++;
        }
      });
      obs.observe({ type: 'longtask' });
      const end = performance.now() + ms;
      let last = performance.now();
      const tick = (now) => {
        gaps.push(now - last);
        last = now;
        if (now < end) requestAnimationFrame(tick);
        else {
          obs.disconnect();
          resolve({ gaps, longest, longTasks });
        }
      };
      requestAnimationFrame(tick);
    }), seconds * 1000);
    const busy = (await busySecs()) - busy0;
    const cpu = (await metric('ThreadTime')) - cpu0;
    return { busyPerSec: (busy * 1000) / seconds, cpuPerSec: (cpu * 1000) / seconds, p95: p95(r.gaps), longest: r.longest, longTasks: r.longTasks };
  };
  const open = await span();
  await inputs.getByRole('button', { name: 'Collapse Audio Inputs' }).click();
  await page.getByTestId('cart-wall').getByRole('button', { name: 'Collapse Cart Wall' }).click();
  const folded = await span();
  const still = await page.evaluate(() => {
    const d = window.__zorviTest.get('live').decks;
    return d.A.playing && d.B.playing;
  });
  for (const [name, s] of [['open', open], ['folded', folded]]) {
    console.log(`${seconds} s, panels ${name}: busy ${s.busyPerSec.toFixed(1)} ms/s (main thread on a core ${s.cpuPerSec.toFixed(1)} ms/s), rAF p95 ${s.p95.toFixed(2)} ms, ` +
      `long tasks over 50 ms ${s.longTasks} (longest ${s.longest.toFixed(0)} ms)`);
  }
  console.log(`open vs folded: busy ${(open.busyPerSec / folded.busyPerSec).toFixed(2)}x, rAF p95 ` +
    `${(open.p95 / folded.p95).toFixed(2)}x (goal <= 1.2x each, no long task)` + (still ? '' : ' (a deck stopped meanwhile!)'));

  // 3. Pointer moves on the first band fader vs a bare path; one display frame per move.
  const moves = async (target, rounds) => {
    const box = await target.boundingBox();
    const out = [];
    for (let r = 0; r < rounds; r++) {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      const busy0 = await busySecs();
      await target.evaluate(async (el, at) => {
        for (let i = 0; i < 200; i++) {
          el.dispatchEvent(new PointerEvent('pointermove', {
            bubbles: true, pointerId: 1, pointerType: 'mouse', buttons: 1,
            clientX: at.x, clientY: at.top + ((i * 7) % at.height) }));
          await new Promise((done) => requestAnimationFrame(() => done()));
        }
      }, { x: box.x + box.width / 2, top: box.y, height: box.height });
      out.push((await busySecs()) - busy0);
      await page.mouse.up();
    }
    return median(out) * 1000;
  };
  const fader = chain.locator('.eq-band .band-fader-track').first();
  const faderMs = await moves(fader, 5);
  const graph = chain.getByTestId('eq-graph');
  const host = await page.evaluateHandle((g) => window.__panelsBench.barePath(g), await graph.elementHandle());
  const bareMs = await moves(host.asElement(), 5);
  await host.evaluate((h) => h.remove());
  console.log(`200 pointer moves: band fader ${faderMs.toFixed(1)} ms busy vs bare 200-point path ` +
    `${bareMs.toFixed(1)} ms, ratio ${(faderMs / bareMs).toFixed(2)} (goal <= 2)`);
  if (browser.problems.length) console.log(`page problems: ${JSON.stringify(browser.problems)}`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
