// The page's segue engine against the real program on the virtual audio device: start from
// the queue with a reserved item, the auto segue's crossfader ramp and switch, the gap killer,
// an unreadable file skipped, the ends with nothing next, a hidden page, and the back end's
// pre-decode configuration. What the page sends and receives is read from its own socket.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, makeHome, startStudio, openBrowser, run, tool, readTrace,
  playoutRows as harnessPlayoutRows } from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('segue');
let studio, browser, page;
const media = {};

const DECK_COMMANDS = new Set(['load_track', 'play_deck', 'pause_deck', 'stop_deck', 'unload_deck',
  'seek_deck', 'set_crossfader', 'queue_remove', 'queue_push', 'queue_clear']);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fixtures() {
  const tone = (name, secs, freq, extra = []) => {
    const path = join(home.root, `${name}.wav`);
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', path, 'synth', String(secs),
      'sine', String(freq), 'vol', '0.5', ...extra]);
    media[name] = path;
  };
  tone('one', 8, 440);
  tone('two', 8, 550);
  tone('three', 8, 660);
  // 5 s of tone, then 4 s of silence.
  tone('gappy', 5, 330, ['pad', '0', '4']);
  media.bad = join(home.root, 'bad.mp3');
  writeFileSync(media.bad, 'this is not audio at all\n'.repeat(40));
}

// Records every command the page sends, every answer and every deck event it receives, with
// the page's clock. Installed before any page script, so the bridge's socket is the wrapped one.
function socketLog() {
  const log = [];
  window.__socketLog = log;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (e) => {
        let m;
        try { m = JSON.parse(e.data); } catch { return; }
        const t = performance.now();
        if (m.event === 'deck-state-changed') {
          log.push({ t, kind: 'event', deck: m.payload.deck, state: m.payload.state, path: m.payload.track_path });
        } else if (typeof m.id === 'number') {
          log.push({ t, kind: 'answer', id: m.id, ok: !('err' in m) });
        }
      });
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        if (typeof m.cmd === 'string') log.push({ t: performance.now(), kind: 'send', id: m.id, cmd: m.cmd, args: m.args });
      } catch { /* binary frames are not logged */ }
      return super.send(data);
    }
  };
}

function hiddenPage() {
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => 'hidden' });
  window.requestAnimationFrame = () => 0;
  window.cancelAnimationFrame = () => {};
}

async function openPage(extraInit) {
  const p = await browser.context.newPage();
  await p.addInitScript(socketLog);
  if (extraInit) await p.addInitScript(extraInit);
  await p.goto(studio.url);
  // Polled by timer: animation frames may never come on a hidden page.
  // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
  await p.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null,
    { timeout: 120000, polling: 100 });
  return p;
}

const live = (p = page) => p.evaluate(() => window.__zorviTest.get('live'));
const sockLog = (p = page) => p.evaluate(() => window.__socketLog);
const mark = (p = page) => p.evaluate(() => window.__socketLog.length);
const sentSince = async (from, p = page) => (await sockLog(p)).slice(from).filter((e) => e.kind === 'send');

// hang bound: the decks move in real time (8 s items), so a few seconds when quiet; a state
// that passes is missed at any length, and a longer guard costs only a failing run's time.
async function waitLive(pred, what, timeout = 60000, p = page) {
  const end = Date.now() + timeout;
  for (;;) {
    const s = await live(p);
    if (pred(s)) return s;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify({ active: s.active, status: s.statusText, A: s.decks.A.item?.title, B: s.decks.B.item?.title })}`);
    await sleep(50);
  }
}

async function queue(names, p = page) {
  const items = names.map((n) => ({ title: n, duration: n === 'gappy' ? 9 : 8, url: media[n] }));
  await p.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
  await p.getByTestId('queue-count').filter({ hasText: `${names.length} Track` }).waitFor();
}

async function start(p = page) {
  await p.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
}

/** The playout rows titled `title`, waiting up to `wait` ms for at least one. */
// hang bound: a row is written as its item airs, at once when quiet.
const playoutRows = (title, wait = 60000) => harnessPlayoutRows(studio, title, wait);

async function skipOnAir(p = page) {
  const { active } = await live(p);
  await p.locator('.deck-skip').nth(active === 'A' ? 0 : 1).click();
}

/** The ramp's positions, each sent only after the previous one was answered. */
function assertRamp(log, from, until) {
  const sends = log.slice(from, until).filter((e) => e.kind === 'send' && e.cmd === 'set_crossfader');
  const positions = sends.map((e) => e.args.position);
  const ramp = positions.filter((x) => x > 0 && x < 1);
  assert.ok(ramp.length >= 2, `a ramp of several positions, got ${JSON.stringify(positions)}`);
  for (let i = 1; i < ramp.length; i++) assert.ok(ramp[i] > ramp[i - 1], `rising: ${JSON.stringify(positions)}`);
  const rampSends = sends.filter((e) => e.args.position > 0 && e.args.position < 1);
  for (let i = 1; i < rampSends.length; i++) {
    const prev = log.find((e) => e.kind === 'answer' && e.id === rampSends[i - 1].id);
    assert.ok(prev && prev.t <= rampSends[i].t, 'each ramp request waits for the previous answer');
  }
  return sends;
}

await run('segue', [
  ['fixtures and program', async () => {
    fixtures();
    studio = await startStudio(buildDir, home, await freePort());
    const settings = await tool(studio, 'get_settings');
    assert.equal(settings.status, 200);
    const saved = await tool(studio, 'save_settings', { s: { ...settings.body, crossfadeMinTrackSecs: 5 } });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    browser = await openBrowser(home);
    page = await openPage();
    await page.waitForFunction(() => window.__zorviTest.get('settings').crossfadeMinTrackSecs === 5,
      null, { polling: 100 });
  }],

  ['once ready, one set_gapless_config with the defaults', async () => {
    const sent = (await sentSince(0)).filter((e) => e.cmd === 'set_gapless_config');
    assert.deepEqual(sent.map((e) => e.args), [{ config: { preDecodeAheadMs: 5000, overlapMs: 2500, curve: 1 } }]);
  }],

  ['start: A plays item 1, B shows item 2 and loads it only once A plays; item 3 waits', async () => {
    await queue(['one', 'two', 'three']);
    const from = await mark();
    await start();
    const s = await waitLive((v) => v.decks.A.playing && v.decks.B.item?.title === 'two' && v.decks.B.item, 'A playing');
    await sleep(300);
    const log = (await sockLog()).slice(from);
    const loads = log.filter((e) => e.kind === 'send' && e.cmd === 'load_track');
    assert.deepEqual(loads.map((e) => e.args), [
      { deck: 'A', path: media.one, autoPlay: true },
      { deck: 'B', path: media.two, autoPlay: false },
    ]);
    const aPlaying = log.find((e) => e.kind === 'event' && e.deck === 'A' && e.state === 'playing');
    assert.ok(aPlaying && aPlaying.t <= loads[1].t, 'B is loaded after A reported playing');
    assert.equal(s.active, 'A');
    await page.getByTestId('queue-count').filter({ hasText: '1 Track' }).waitFor();
    const rows = await playoutRows('one');
    assert.equal(rows.length, 1, JSON.stringify(rows));
    assert.equal(rows[0].deck, 'loop');
    assert.match(rows[0].timestamp_utc, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(await playoutRows('two', 0), []);
  }],

  ['at about 5.5 s the ramp rises, then A is stopped and unloaded and B is on air', async () => {
    const from = await mark();
    // The state that showed the ramp: a later read may already see A stopped.
    const atRamp = await waitLive((v) => v.statusText === 'Auto Segue', 'Auto Segue');
    assert.ok(atRamp.decks.A.position >= 5 && atRamp.decks.A.position < 6.5, `ramp at ${atRamp.decks.A.position} s`);
    await waitLive((v) => v.active === 'B' && v.statusText === 'Live', 'B live');
    await waitLive((v) => v.decks.A.item?.title === 'three', 'A preloaded with item 3');
    await sleep(300);
    const log = (await sockLog()).slice(from);
    const sends = assertRamp(log, 0);
    // Background polls may fall anywhere; the order under test is that of deck and mixer commands.
    const names = log.filter((e) => e.kind === 'send' && DECK_COMMANDS.has(e.cmd))
      .map((e) => `${e.cmd} ${JSON.stringify(e.args)}`);
    const stop = names.indexOf('stop_deck {"deck":"A"}');
    assert.ok(stop > 0, names.join('\n'));
    assert.equal(names[stop + 1], 'unload_deck {"deck":"A"}');
    assert.equal(names[stop + 2], 'set_crossfader {"position":1,"curve":1}');
    const preload = names.findIndex((n) => n.startsWith('load_track') && n.includes('"deck":"A"'));
    assert.ok(preload > stop + 1, 'the preload of A comes after its stop and unload');
    assert.equal(sends.at(-1).args.position, 1);
    assert.equal((await playoutRows('two')).length, 1, 'one row for two');
    // The shell's side: each ramp request arrived after the previous one was answered.
    const trace = await readTrace(studio);
    const ramp = trace.filter((e) => e.client === 'page' && e.cmd === 'set_crossfader' &&
      e.args.position > 0 && e.args.position < 1);
    assert.ok(ramp.length >= 2, `ramp requests in the trace: ${ramp.length}`);
    for (let i = 1; i < ramp.length; i++) {
      assert.ok(ramp[i].received_ms >= ramp[i - 1].answered_ms, 'received after the previous answer');
    }
    const stopAt = trace.findLast((e) => e.client === 'page' && e.cmd === 'stop_deck' && e.args.deck === 'A');
    const preloadAt = trace.findLast((e) => e.client === 'page' && e.cmd === 'load_track' && e.args.deck === 'A');
    assert.ok(stopAt && preloadAt && stopAt.seq < preloadAt.seq, 'stop of A reached the shell before its preload');
  }],

  ['item 3 ends with nothing next: only unload_deck, then "Skip to end" says "No Next Track"', async () => {
    await waitLive((v) => v.active === 'A' && v.statusText === 'Live' && v.decks.A.item?.title === 'three', 'A on air with item 3');
    const from = await mark();
    await waitLive((v) => v.decks.A.item === null && v.decks.B.item === null, 'both decks empty');
    await sleep(500);
    const log = (await sockLog()).slice(from);
    const ended = log.findIndex((e) => e.kind === 'event' && e.deck === 'A' && e.state === 'ended');
    assert.ok(ended >= 0, 'deck A reported its end');
    // Polls and the standby read may run meanwhile; no deck, mixer or queue command does.
    const after = log.slice(ended).filter((e) => e.kind === 'send' && DECK_COMMANDS.has(e.cmd))
      .map((e) => `${e.cmd} ${JSON.stringify(e.args)}`);
    assert.deepEqual(after, ['unload_deck {"deck":"A"}']);

    await page.evaluate((url) => window.__zorviTest.loadToDeck({ title: 'one', duration: 8, url }, 'A', true), media.one);
    await waitLive((v) => v.decks.A.playing, 'A playing');
    await page.locator('.deck-skip').first().click();
    await waitLive((v) => v.statusText === 'No Next Track' && v.decks.A.item === null, 'No Next Track');
  }],

  ['a changed crossfade duration sends the configuration once more, an equal one does not', async () => {
    const from = await mark();
    await page.evaluate(() => window.__zorviTest.updateSettings({ crossfadeDurationMs: 4000 }));
    await page.evaluate(() => window.__zorviTest.updateSettings({ crossfadeDurationMs: 4000 }));
    await sleep(1500); // hang bound: not a bound, the window in which the equal change may not be sent
    const sent = (await sentSince(from)).filter((e) => e.cmd === 'set_gapless_config');
    assert.deepEqual(sent.map((e) => e.args), [{ config: { preDecodeAheadMs: 5000, overlapMs: 4000, curve: 1 } }]);
    const back = await tool(studio, 'get_gapless_config');
    assert.equal(back.status, 200);
    assert.equal(back.body.overlapMs, 4000);
    assert.equal(back.body.preDecodeAheadMs, 5000);
    await page.evaluate(() => window.__zorviTest.updateSettings({ crossfadeDurationMs: 2500 }));
  }],

  ['an unreadable next item is skipped with the warning and playback goes on', async () => {
    const warned = page.waitForEvent('console', {
      predicate: (m) => m.text() === '[DeadAirProtection] Deck B error on "bad". Advancing playback.',
    });
    assert.equal((await live()).active, 'A');
    await queue(['one', 'bad', 'three']);
    await start();
    await warned;
    await page.getByTestId('queue-warning')
      .filter({ hasText: 'Audio file not found or unreadable: "bad" — skipped.' }).waitFor();
    await waitLive((v) => v.decks.B.item?.title === 'three', 'B preloaded with the following item');
    await waitLive((v) => v.active === 'B' && v.decks.B.playing, 'the following item on air');
    assert.deepEqual(await playoutRows('bad', 0), []);
    await skipOnAir();
    await waitLive((v) => v.decks.A.item === null && v.decks.B.item === null, 'decks empty');
  }],

  ['silence near the end cuts early with "Gap Killer Crossfade"', async () => {
    const first = (await live()).active;
    const second = first === 'A' ? 'B' : 'A';
    await queue(['gappy', 'two']);
    await start();
    const s = await waitLive((v) => v.statusText === 'Gap Killer Crossfade', 'Gap Killer Crossfade');
    assert.equal(s.active, first);
    const at = s.decks[first].position;
    assert.ok(at >= 5 && at < 6.5, `switch started at ${at} s: after the tone, before the auto-segue window`);
    await waitLive((v) => v.active === second && v.statusText === 'Live', `${second} live`);
    await skipOnAir();
    await waitLive((v) => v.decks.A.item === null && v.decks.B.item === null, 'decks empty');
  }],

  ['a hidden page that never paints still completes the ramp', async () => {
    await page.close();
    page = await openPage(hiddenPage);
    assert.equal(await page.evaluate(() => document.hidden), true);
    await queue(['one', 'two']);
    const from = await mark();
    await start();
    await waitLive((v) => v.statusText === 'Auto Segue', 'Auto Segue');
    await waitLive((v) => v.active === 'B' && v.statusText === 'Live', 'B live');
    assertRamp(await sockLog(), from);
  }],

  ['no console error, CSP violation or page dialog', async () => {
    // The unreadable file's waveform fails too, and that failure is logged as it should be.
    const expected = /^console error: Deferred waveform generation failed: .*bad\.mp3/;
    assert.deepEqual(browser.problems.filter((p) => !expected.test(p)), []);
  }],
], async (failed) => {
  if (failed && page) {
    await page.screenshot({ path: `${home.root}/failure.png` }).catch(() => {});
    const log = await sockLog().catch(() => null);
    if (log) writeFileSync(join(home.root, 'socket-log.json'), JSON.stringify(log, null, 1));
  }
  if (browser) await browser.context.close();
  if (studio) await studio.stop();
  if (!failed) home.remove();
  else console.log(`kept ${home.root}`);
});
