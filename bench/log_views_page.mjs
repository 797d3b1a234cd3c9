#!/usr/bin/env node
// The Studio Settings log views on 100,000 rows per log (written by sqlite3), in the studio's
// page in Chromium, each against the same command invoked bare from the page in the same run:
//  - playout log, Enter in the search field → 200 rows committed vs a bare `get_playout_log` with
//    the view's arguments, median of 10 (goal: at most 1.5x); the searches alternate between two
//    texts that match different rows, so every load draws 200 new rows;
//  - automation log, section opened → 150 rows committed vs a bare `get_automation_log`, median of
//    20 (goal: 1.5x);
//  both also give the part from the answer's arrival to the commit; the tables draw only the
//  rows in view, so "committed" is the table holding all its rows (aria-rowcount) with the
//  rows in view drawn;
//  - "Export Compliance CSV" click → download saved vs the bare `export_playout_log_csv` (goal: 1.2x);
// and the longest long task seen while the views ran.
// Usage: node bench/log_views_page.mjs BUILD_DIR   (a release build of `zorvi`)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { freePort, makeHome, openBrowser, startStudio, tool } from '../tests/e2e/harness.mjs';
import { buildDirArg } from './page_bench.mjs';
import { inPageMeasure, installAnswerClock, median, settle, spread } from './page_timing.mjs';

const buildDir = buildDirArg('node bench/log_views_page.mjs BUILD_DIR');
const ROUNDS = 10;
// The automation view's answer is a few milliseconds away, so the page's own jitter of a
// millisecond or two moves a median of ten; it is read over twenty.
const AUTOMATION_ROUNDS = 20;

const home = makeHome('bench-log-views');
const port = await freePort();
let studio = await startStudio(buildDir, home, port);
// A stop right after the address is printed can land before the studio handles it.
await tool(studio, 'get_library_stats');
await new Promise((r) => setTimeout(r, 1000));
await studio.stop();
const DB = join(home.data, 'zorvi', 'zorvi.db');
execFileSync('sqlite3', [DB, `with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
  insert into playout_log (entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, played_at_unix_secs)
  select 'b' || i, printf('2026-12-%02dT%02d:%02d:00.000Z', 1 + i % 28, i % 24, i % 60), 'Bulk ' || i, 'Band', 'Album', 180, 'smart-loop', '/m/b.wav', 0 from n;
  with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
  insert into automation_log (rule_id, station_id, fired_at, trigger_type, action_type, result, success)
  select 'blk-' || i, 'local', printf('2026-12-%02dT%02d:00:00Z', 1 + i % 28, i % 24), 'schedule', 'play_file', 'Fired ' || i, i % 7 != 0 from n;`]);
studio = await startStudio(buildDir, home, port);
const browser = await openBrowser(home, { viewport: { width: 1440, height: 900 } });
await installAnswerClock(browser.context);
try {
  const page = await browser.context.newPage();
  await page.goto(studio.url);
  await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 20000 });
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
    window.__zorviTest.setWorkspace('system');
  });
  await page.locator('.settings-section-button', { hasText: 'Playout Log' }).click();
  await page.locator('[data-testid="playout-log-table"][aria-rowcount="201"] tbody tr').first().waitFor();

  // Measured inside the page: from the key to the new rows committed.
  const enter = (query) => page.evaluate(`(${inPageMeasure})(
    () => {
      const input = document.querySelector('[data-testid="playout-log-view"] input[type="search"]');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    },
    () => {
      const view = document.querySelector('[data-testid="playout-log-view"]');
      const table = view.querySelector('table');
      const rows = view.querySelectorAll('tbody tr');
      return !view.querySelector('[role="status"]') && table?.getAttribute('aria-rowcount') === '201' &&
        rows.length > 0 && rows[0].textContent.includes(${JSON.stringify(query)});
    },
    'get_playout_log')`);
  const type = (query) => page.evaluate(async (q) => {
    const input = document.querySelector('[data-testid="playout-log-view"] input[type="search"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, q);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  }, query);
  const bare = (cmd, args) => page.evaluate(async ([c, a]) => {
    const t0 = performance.now();
    await window.__zorviTest.invoke(c, a);
    return performance.now() - t0;
  }, [cmd, args]);

  // Titles "Bulk 1…" and "Bulk 2…": two disjoint sets of well over 200 rows each.
  const viewMs = [];
  const afterMs = [];
  const bareMs = [];
  for (let i = 0; i < ROUNDS; i++) {
    const q = i % 2 ? 'Bulk 2' : 'Bulk 1';
    await type(q);
    await settle(page);
    const m = await enter(q);
    viewMs.push(m.total);
    afterMs.push(m.afterAnswer);
    await settle(page);
    bareMs.push(await bare('get_playout_log', { stationId: 'local', limit: 200, query: q }));
  }
  console.log(`playout Enter → 200 rows: view median ${median(viewMs).toFixed(1)} ms (${spread(viewMs)}), ` +
    `bare median ${median(bareMs).toFixed(1)} ms (${spread(bareMs)}), ratio ${(median(viewMs) / median(bareMs)).toFixed(2)} (goal <= 1.5); ` +
    `answer → rows committed median ${median(afterMs).toFixed(1)} ms (${spread(afterMs)})`);

  const openMs = [];
  const openAfter = [];
  const bareAuto = [];
  for (let i = 0; i < AUTOMATION_ROUNDS; i++) {
    await page.locator('.settings-section-button', { hasText: 'Playout Log' }).click();
    await page.locator('[data-testid="playout-log-table"][aria-rowcount="201"] tbody tr').first().waitFor();
    await settle(page);
    const m = await page.evaluate(`(${inPageMeasure})(
      () => [...document.querySelectorAll('.settings-section-button')].find((b) => b.textContent.includes('Automation Logs')).click(),
      () => {
        // Shown, not only there: a section kept from an earlier visit is hidden until chosen.
        const table = document.querySelector('[data-testid="automation-log-table"]');
        return table?.getAttribute('aria-rowcount') === '151' && !table.closest('[hidden]') &&
          table.querySelectorAll('tbody tr').length > 0;
      },
      'get_automation_log')`);
    openMs.push(m.total);
    openAfter.push(m.afterAnswer);
    await settle(page);
    bareAuto.push(await bare('get_automation_log', { stationId: 'local', limit: 150 }));
  }
  console.log(`automation open → 150 rows: view median ${median(openMs).toFixed(1)} ms (${spread(openMs)}), ` +
    `bare median ${median(bareAuto).toFixed(1)} ms (${spread(bareAuto)}), ratio ${(median(openMs) / median(bareAuto)).toFixed(2)} (goal <= 1.5); ` +
    `answer → rows committed median ${median(openAfter).toFixed(1)} ms (${spread(openAfter)})`);

  await page.locator('.settings-section-button', { hasText: 'Playout Log' }).click();
  await page.locator('[data-testid="playout-log-table"][aria-rowcount="201"] tbody tr').first().waitFor();
  const exportMs = [];
  const bareExport = [];
  for (let i = 0; i < 5; i++) {
    const t0 = Date.now();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export Compliance CSV' }).click(),
    ]);
    await download.path();
    exportMs.push(Date.now() - t0);
    const t1 = Date.now();
    await bare('export_playout_log_csv', { stationId: 'local' });
    bareExport.push(Date.now() - t1);
  }
  console.log(`export click → download saved: median ${median(exportMs).toFixed(0)} ms (${spread(exportMs)}), ` +
    `bare invoke (same clock) median ${median(bareExport).toFixed(0)} ms (${spread(bareExport)}), ` +
    `ratio ${(median(exportMs) / median(bareExport)).toFixed(2)} (goal <= 1.2)`);
  console.log(`longest long task: ${(await page.evaluate(() => window.__longest)).toFixed(0)} ms`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
