#!/usr/bin/env node
// The library browser on 100,000 tracks (rows written by sqlite3, files hard-linked to one WAV),
// measured in the studio's page in Chromium, each against a reference in the same run:
//  - wheel scroll from top to bottom: rAF interval p95 vs the same page idle for as long
//    (goal: at most 1.25x) and the longest task (goal: none over 50 ms);
//  - a jump to the middle: rows drawn vs a bare `get_library_tracks` of that page invoked from
//    the same page 500 ms after the list's own reads are answered, as the jump follows its
//    settle (goal: at most 1.5x);
//  - a search: last keystroke to rows drawn vs the 200 ms wait + 1.5x a bare invoke sent after
//    as long an idle;
//  - `get_library_tracks` at offset 99,500 (500 rows, title order) and `count_library_tracks`
//    over HTTP vs the sqlite3 CLI running the same statements on the same file (goal: 1.5x).
// Usage: node bench/library_page.mjs BUILD_DIR   (a release build is what the goals mean)
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeHome, startStudio, openBrowser, tool, until } from '../tests/e2e/harness.mjs';
import { installAnswerClock } from './page_timing.mjs';

const buildDir = process.argv[2];
if (!buildDir) {
  console.error('usage: node bench/library_page.mjs BUILD_DIR');
  process.exit(2);
}
const N = 100_000;
const home = makeHome('bench-library');
const M = join(home.root, 'music');
const LIB = join(home.data, 'zorvi', 'library.db');
mkdirSync(M);
// A file system allows some 65,000 links to one file: one source WAV per 50,000 rows.
const wavs = Array.from({ length: Math.ceil(N / 50_000) }, (_, i) => {
  const wav = join(M, `source${i}.wav`);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', wav, 'synth', '1', 'sine', '440']);
  return wav;
});
const port = await freePort();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const ms = (f) => `${f.toFixed(2)} ms`;
const spreadOf = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

let studio = await startStudio(buildDir, home, port);
await until('library file', () => existsSync(LIB));
// Stopped only once it is fully up: a close request during start-up can end it by the signal.
await until('the studio answers', async () => (await tool(studio, 'get_library_stats')).status === 200);
await studio.stop();
for (let i = 1; i <= N; i++) linkSync(wavs[Math.floor((i - 1) / 50_000)], join(M, `t${i}.wav`));
execFileSync('sqlite3', [LIB, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${N})
  INSERT INTO tracks (path, title, artist, duration_secs) SELECT '${M}/t' || i || '.wav',
  printf('Track %06d', (i * 7919) % ${N}), 'Artist ' || (i % 500), 1 FROM n`]);
studio = await startStudio(buildDir, home, port);
const browser = await openBrowser(home);
await installAnswerClock(browser.context);
try {
  // Back end vs the sqlite3 CLI on the same statements.
  const cols = 't.id, t.path, t.title, t.artist, t.album, t.genres_json, t.year, t.duration_secs, ' +
    't.sample_rate, t.channels, t.added_at, t.bpm, t.musical_key, t.loudness_lufs, t.energy, ' +
    't.mood_tags_json, t.explicit, t.custom_tags_json, COALESCE(t.waveform_peaks_json, \'[]\')';
  const pageSql = `SELECT ${cols} FROM tracks t WHERE 1=1 ORDER BY t.title COLLATE NOCASE ASC, t.id ASC LIMIT 500 OFFSET 99500;`;
  const countSql = 'SELECT COUNT(*) FROM tracks t WHERE 1=1;';
  const time = async (fn) => {
    const t0 = performance.now();
    await fn();
    return performance.now() - t0;
  };
  const rounds = 15;
  const ours = { page: [], count: [] };
  const cli = { page: [], count: [] };
  for (let r = 0; r < rounds; r++) {
    ours.page.push(await time(() => tool(studio, 'get_library_tracks', { filter: { sort: 'title', limit: 500, offset: 99500 } })));
    cli.page.push(await time(() => execFileSync('sqlite3', [LIB, pageSql], { maxBuffer: 1 << 26 })));
    ours.count.push(await time(() => tool(studio, 'count_library_tracks', { filter: {} })));
    cli.count.push(await time(() => execFileSync('sqlite3', [LIB, countSql])));
  }
  for (const k of ['page', 'count']) {
    const a = median(ours[k]);
    const b = median(cli[k]);
    console.log(`${k === 'page' ? 'get_library_tracks @99500' : 'count_library_tracks'}: ${ms(a)} vs sqlite3 ${ms(b)} = ${(a / b).toFixed(2)}x (goal <= 1.5x)`);
  }

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(studio.url);
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 15000 });
  await until('engine ready', () => page.evaluate(() => window.__zorviTest.get('isInitialized')));
  await page.evaluate(() => window.__zorviTest.setWorkspace('library'));
  await page.getByTestId('library-rows').waitFor();
  await until('the count', async () => (await page.getByTestId('tracks-found').textContent()) === `${N} Tracks Found`);

  // rAF intervals and long tasks while `action` runs, for `secs`.
  const frames = (secs, scroll) => page.evaluate(async ({ secs, scroll }) => {
    const gaps = [];
    let longest = 0;
    const obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) longest = Math.max(longest, e.duration); });
    obs.observe({ type: 'longtask', buffered: false });
    const list = document.querySelector('[data-testid="library-rows"]');
    const end = performance.now() + secs * 1000;
    const step = scroll ? list.scrollHeight / (secs * 60) : 0;
    await new Promise((resolve) => {
      let last = performance.now();
      const tick = (now) => {
        gaps.push(now - last);
        last = now;
        if (scroll) list.dispatchEvent(new WheelEvent('wheel', { deltaY: step, bubbles: true })), (list.scrollTop += step);
        if (now < end) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    obs.disconnect();
    return { gaps, longest };
  }, { secs, scroll });
  const idle = await frames(8, false);
  const scrolled = await frames(8, true);
  console.log(`wheel scroll: rAF p95 ${ms(p95(scrolled.gaps))} vs idle ${ms(p95(idle.gaps))} = ${(p95(scrolled.gaps) / p95(idle.gaps)).toFixed(2)}x (goal <= 1.25x); longest task ${ms(scrolled.longest)} (goal <= 50 ms)`);

  // Rows drawn: the DOM first holds a row with the title the library answers (a mutation
  // observer, so the figure ends at the commit and not at a later frame the check happens to run
  // in); `frame` is the next animation frame after it, for comparison. `afterAnswer`: from the
  // arrival of the first `get_library_tracks` answer asked for after the act.
  const drawnAfter = (setup, wantTitle) => page.evaluate(async ({ setup, wantTitle }) => {
    const shows = () => {
      // The list is looked up each time: an empty result replaces it for a while.
      const rows = document.querySelector('[data-testid="library-rows"]');
      return [...(rows?.querySelectorAll('[data-testid="row-title"]') ?? [])].some((e) => e.textContent === wantTitle);
    };
    const t0 = performance.now();
    const commit = await new Promise((resolve, reject) => {
      const mo = new MutationObserver(() => {
        if (!shows()) return;
        mo.disconnect();
        clearTimeout(hang);
        resolve(performance.now());
      });
      const hang = setTimeout(() => { mo.disconnect(); reject(new Error(`${wantTitle} never drawn`)); }, 20000);
      mo.observe(document.body, { childList: true, subtree: true, characterData: true });
      new Function('list', setup)(document.querySelector('[data-testid="library-rows"]'));
      if (shows()) { mo.disconnect(); clearTimeout(hang); resolve(performance.now()); }
    });
    const frame = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const read = window.__answerClock.call('get_library_tracks', t0);
    return {
      ms: commit - t0, frame: frame - t0,
      sent: read ? read.sent - t0 : NaN,
      answered: read && read.arrived !== null ? read.arrived - read.sent : NaN,
      afterAnswer: read && read.arrived !== null ? commit - read.arrived : NaN,
    };
  }, { setup, wantTitle });
  // `idle`: the page waits that long first, untimed. A search's read leaves after the 200 ms
  // wait with every thread on its way asleep; a read sent at once finds them awake.
  const bare = (filter, idle = 0) => page.evaluate(async ({ filter, idle }) => {
    if (idle > 0) await new Promise((r) => setTimeout(r, idle));
    const t0 = performance.now();
    await window.__zorviTest.invoke('get_library_tracks', { filter });
    return performance.now() - t0;
  }, { filter, idle });

  // Jumps to the middle, each from the top of a settled list (the scroll above leaves reads
  // of pages it passed queued on the command thread, which a jump would wait behind), each to a
  // page not read before; median of 7. The bare read is sent once the list's own reads are
  // answered: sent at once it waits behind those still out on the command thread (the page
  // ahead, and the pages after a read of the rows in view alone), which is printed beside it.
  const titleAt = async (offset) =>
    (await tool(studio, 'get_library_tracks', { filter: { sort: 'title', descending: false, limit: 1, offset } })).body[0].title;
  const jumps = { drawn: [], frame: [], bare: [], atOnce: [], awake: [], sent: [], answered: [], afterAnswer: [] };
  const settledReads = () => page.waitForFunction(() => window.__answerClock.pending('get_library_tracks') === 0);
  for (let i = 0; i < 7; i++) {
    const middle = N / 2 + (i - 3) * 1500;
    await drawnAfter('list.scrollTop = 0;', await titleAt(0));
    await new Promise((r) => setTimeout(r, 500));
    const jump = await drawnAfter(`list.scrollTop = ${middle} * 52;`, await titleAt(middle + 2));
    jumps.drawn.push(jump.ms);
    jumps.frame.push(jump.frame);
    jumps.sent.push(jump.sent);
    jumps.answered.push(jump.answered);
    jumps.afterAnswer.push(jump.afterAnswer);
    const filter = { query: null, genre: null, sort: 'title', descending: false, limit: 500, offset: middle - (middle % 500) };
    jumps.atOnce.push(await bare(filter));
    await settledReads();
    jumps.awake.push(await bare(filter));
    // The jump leaves after the same wait with every thread asleep, as a search's read does.
    jumps.bare.push(await bare(filter, 500));
  }
  const jd = median(jumps.drawn);
  const jb = median(jumps.bare);
  console.log(`jump to the middle: drawn in ${ms(jd)} (${spreadOf(jumps.drawn)}; next frame ${ms(median(jumps.frame))}) vs bare invoke ${ms(jb)} (${spreadOf(jumps.bare)}) = ${(jd / jb).toFixed(2)}x (goal <= 1.5x; medians of 7)`);
  console.log(`  (the bare read is sent 500 ms after the list's reads are answered, as the jump is after its settle; sent as soon as they are answered it takes ${ms(median(jumps.awake))} (${spreadOf(jumps.awake)}), so ${(jd / median(jumps.awake)).toFixed(2)}x; sent at once after the rows ${ms(median(jumps.atOnce))} (${spreadOf(jumps.atOnce)}), so ${(jd / median(jumps.atOnce)).toFixed(2)}x)`);
  console.log(`  (scroll to the list's first read sent ${ms(median(jumps.sent))}, answered in ${ms(median(jumps.answered))}, then rows in ${ms(median(jumps.afterAnswer))})`);

  await page.getByTestId('library-rows').evaluate((el) => { el.scrollTop = 0; });
  // The last keystroke: the field's value set as typing does, then the input event.
  const type = (text) => `const f = document.querySelector('input[placeholder^="Search Library"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, ${JSON.stringify(text)});
    f.dispatchEvent(new Event('input', { bubbles: true }));`;
  // Several searches, each from a text matching nothing to one that matches one track.
  const searches = { drawn: [], frame: [], sent: [], answered: [], afterAnswer: [], bare: [], warm: [] };
  for (const n of [42420, 13370, 77770, 50010, 91230, 20200, 66660]) {
    const title = `Track ${String(n).padStart(6, '0')}`;
    await page.evaluate(new Function(type(title.slice(0, -1))));
    await new Promise((r) => setTimeout(r, 1000));
    const d = await drawnAfter(type(title), title);
    searches.drawn.push(d.ms);
    searches.frame.push(d.frame);
    searches.sent.push(d.sent);
    searches.answered.push(d.answered);
    searches.afterAnswer.push(d.afterAnswer);
    const filter = { query: title, genre: null, sort: 'title', descending: false, limit: 500, offset: 0 };
    searches.warm.push(await bare(filter));
    searches.bare.push(await bare(filter, 200));
  }
  const sb = median(searches.bare);
  console.log(`search: last key to rows ${ms(median(searches.drawn))} (${spreadOf(searches.drawn)}) vs 200 ms + 1.5 x bare ${ms(sb)} (${spreadOf(searches.bare)}) = ${ms(200 + 1.5 * sb)} (goal: not above; medians of ${searches.drawn.length})`);
  console.log(`  (the bare read is sent after 200 ms idle, as the search's is; sent at once it takes ${ms(median(searches.warm))} (${spreadOf(searches.warm)}), so ${ms(200 + 1.5 * median(searches.warm))})`);
  console.log(`  (key to the page read sent ${ms(median(searches.sent))}, answered in ${ms(median(searches.answered))}, then rows in ${ms(median(searches.afterAnswer))}; the next frame after the rows at ${ms(median(searches.frame))})`);
} finally {
  await browser.context.close();
  await studio.stop();
  home.remove();
}
