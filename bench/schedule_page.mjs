#!/usr/bin/env node
// The Programming workspace with 20 daily series over ten years (73,000 occurrences), in the
// studio's page in Chromium: a month change's answer → the new month's 20 boxes committed in each
// day in view, against the same bounded `list_schedule_blocks` invoked bare from the page in the
// same run (goal: at most 1.5x), and the whole change from the navigation to the commit against
// the same bare invoke; median of 20 in each direction, with the sizes of the bounded and the
// unbounded answers. The two directions are told apart because their answers differ in size (the
// next month's reaches back to today, the current one holds its own days): one median over both
// falls wherever the two clusters meet, and moves with the gap between them rather than with
// the view.
// The redraw is started by "zorvi:schedule-next-month"/"-prev-month", which asks at once.
// Usage: node bench/schedule_page.mjs BUILD_DIR   (a release build of `zorvi`)
import { freePort, makeHome, openBrowser, startStudio, tool } from '../tests/e2e/harness.mjs';
import { buildDirArg } from './page_bench.mjs';
import { inPageMeasure, installAnswerClock, median, settle, spread } from './page_timing.mjs';

const buildDir = buildDirArg('node bench/schedule_page.mjs BUILD_DIR');
const ROUNDS = 40;

const home = makeHome('bench-schedule');
const studio = await startStudio(buildDir, home, await freePort());
const browser = await openBrowser(home, { viewport: { width: 1440, height: 900 } });
await installAnswerClock(browser.context);
try {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  const local = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const first = new Date(now.getFullYear(), now.getMonth(), 1);
  const until = new Date(first.getFullYear() + 10, first.getMonth(), 1);
  for (let i = 0; i < 20; i++) {
    const r = await tool(studio, 'add_schedule_block', { block: {
      id: `series-${i}`, date: local(first), label: `Series ${i}`, blockType: ['file', 'playlist', 'live'][i % 3],
      startMinute: i * 70, durationMinutes: 60, locked: false, interrupt: false, playMode: 'next',
      recurring: { frequency: 'daily', until: local(until) } } });
    if (r.status !== 200) throw new Error(JSON.stringify(r.body));
  }
  const unbounded = await fetch(`http://127.0.0.1:${studio.port}/ipc/list_schedule_blocks`, {
    method: 'POST', headers: { Authorization: `Bearer ${studio.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ startDate: null, endDate: null }) }).then((r) => r.text());
  const page = await browser.context.newPage();
  await page.goto(studio.url);
  await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 20000 });
  await page.evaluate(() => window.__zorviTest.setWorkspace('schedule'));
  await page.locator('[data-block-id]').first().waitFor({ timeout: 30000 });

  // From the event to every row in view being a day of the new month that holds its 20 boxes,
  // each that day's own occurrence (the grid keeps its boxes and rows across the change, and
  // draws boxes only for the days in view). The rows in view are found before the change.
  const redraw = async (event, to) => {
    const title = await page.locator('.prog-month').textContent();
    const inView = await page.evaluate(() => {
      const s = document.querySelector('[data-testid="schedule-timeline"]').getBoundingClientRect();
      return [...document.querySelectorAll('[data-timeline-row]')].flatMap((r, i) => {
        const b = r.getBoundingClientRect();
        return b.bottom > s.top && b.top < s.bottom ? [i] : [];
      });
    });
    if (inView.length === 0) throw new Error('no day row in view');
    return page.evaluate(`(${inPageMeasure})(
      () => window.dispatchEvent(new CustomEvent(${JSON.stringify(event)})),
      () => {
        if (document.querySelector('.prog-month').textContent === ${JSON.stringify(title)}) return false;
        const all = [...document.querySelectorAll('[data-timeline-row]')];
        const rows = ${JSON.stringify(inView)}.map((i) => all[i]);
        return rows.every((r) => {
          if (!r) return false;
          const k = r.dataset.dayKey;
          if (!k.startsWith(${JSON.stringify(to)})) return false;
          const own = [...r.querySelectorAll('[data-block-id]')].filter((b) => {
            const id = b.dataset.blockId;
            return !id.includes('_r_') || id.endsWith('_r_' + k);
          });
          return own.length === 20;
        });
      },
      'list_schedule_blocks')`);
  };
  const bare = (args) => page.evaluate(async (a) => {
    const t0 = performance.now();
    const answer = await window.__zorviTest.invoke('list_schedule_blocks', a);
    return { ms: performance.now() - t0, bytes: JSON.stringify(answer).length };
  }, args);
  const month = (d) => {
    const last = new Date(d.getFullYear(), d.getMonth() + 1, 0);
    return { startDate: local(new Date(d.getFullYear(), d.getMonth(), 1)), endDate: local(last) };
  };
  const next = new Date(now.getFullYear(), now.getMonth() + 1, 1);
  const viewMs = [];
  const afterMs = [];
  const bareMs = [];
  let bytes = 0;
  for (let i = 0; i < ROUNDS; i++) {
    await settle(page);
    const m = await redraw(i % 2 ? 'zorvi:schedule-prev-month' : 'zorvi:schedule-next-month',
      (i % 2 ? month(now) : month(next)).startDate.slice(0, 8));
    viewMs.push(m.total);
    afterMs.push(m.afterAnswer);
    await settle(page);
    const b = await bare(i % 2 ? month(now) : { startDate: local(now), endDate: month(next).endDate });
    bareMs.push(b.ms);
    bytes = Math.max(bytes, b.bytes);
  }
  let worstAnswer = 0;
  let worstChange = 0;
  for (const [par, name] of [[0, 'to the next month (asked from today on)'], [1, 'back to this month']]) {
    const pick = (xs) => xs.filter((_, i) => i % 2 === par);
    const [v, a, b] = [pick(viewMs), pick(afterMs), pick(bareMs)];
    const fromAnswer = median(a) / median(b);
    const fromChange = median(v) / median(b);
    worstAnswer = Math.max(worstAnswer, fromAnswer);
    worstChange = Math.max(worstChange, fromChange);
    console.log(`${name}: answer → month committed median ${median(a).toFixed(1)} ms (${spread(a)}), ` +
      `navigation → committed median ${median(v).toFixed(1)} ms (${spread(v)}), ` +
      `bare bounded invoke median ${median(b).toFixed(1)} ms (${spread(b)}); ` +
      `ratios ${fromAnswer.toFixed(2)} from the answer, ${fromChange.toFixed(2)} from the navigation`);
  }
  console.log(`answer → month redrawn against the bare invoke, worse direction: ${worstAnswer.toFixed(2)} (goal <= 1.5); ` +
    `from the navigation: ${worstChange.toFixed(2)}`);
  console.log(`answer sizes: bounded up to ${(bytes / 1024).toFixed(0)} KiB, unbounded ${(unbounded.length / 1024 / 1024).toFixed(1)} MiB ` +
    `(${(JSON.parse(unbounded).length)} blocks)`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
