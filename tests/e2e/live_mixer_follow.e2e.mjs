// Mixer levers moved away from the page, against the real program: a MIDI controller (the test
// port of --test-hooks) and a second HTTP client move the master, both deck volumes and the
// crossfader; the page shows the studio's values as they come, sends nothing in answer, lets
// the deck that alone plays become active when the crossfader is moved fully to it, and keeps
// its own crossfade ramp undisturbed by the reports of its own steps.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-mixer-follow');
const PORT = 'zorvi-virtual-midi';
const LEVERS = new Set(['set_master_volume', 'set_deck_volume', 'set_crossfader', 'set_mon_enabled', 'set_pfl']);
let studio, browser, page;
const media = {};
const latencies = [];

const live = () => page.evaluate(() => window.__zorviTest.get('live'));
const lastSeq = async () => (await harness.readTrace(studio)).at(-1)?.seq ?? 0;

async function ok(cmd, args) {
  const r = await tool(studio, cmd, args);
  assert.equal(r.status, 200, `${cmd}: ${JSON.stringify(r.body)}`);
  return r.body;
}

// What the page shows of each lever (the faders' values and the crossfader's marker), and
// whether that is the mixer state `m`. Both run inside the page.
function shown() {
  const slider = (sel) => Number(document.querySelector(sel)?.getAttribute('aria-valuenow'));
  return {
    master: slider('[role="slider"][aria-label="MASTER"]'),
    A: slider('[data-testid="deck-A"] [role="slider"]'),
    B: slider('[data-testid="deck-B"] [role="slider"]'),
    crossfader: Number(document.querySelector('[data-testid="crossfader"]')?.dataset.position),
  };
}
function showsState(m) {
  const s = window.__leversShown();
  return s.master === Math.round(m.masterVolume * 100) && s.A === Math.round(m.deckAVolume * 100) &&
    s.B === Math.round(m.deckBVolume * 100) && Math.abs(s.crossfader - m.crossfader) < 1e-3;
}

/**
 * Runs `move`, then waits until the page shows what `get_mixer_state` reads, and checks that
 * the page sent no lever command meanwhile (a call it sends after seeing the values is answered
 * first, so an answer to the event would be in the trace by then).
 */
async function moved(what, move, expect) {
  const from = await lastSeq();
  const t0 = Date.now();
  await move();
  const m = await ok('get_mixer_state');
  if (expect) expect(m);
  // hang bound: the pump reports a change within its cycle; the wait only catches a page that
  // never shows it.
  await page.waitForFunction((m) => window.__showsState(m), m, { polling: 'raf', timeout: 60000 });
  latencies.push([what, Date.now() - t0]);
  await page.evaluate(() => window.__zorviTest.invoke('get_mixer_state'));
  const sent = (await harness.readTrace(studio, from)).filter((e) => e.client === 'page' && LEVERS.has(e.cmd));
  assert.deepEqual(sent.map((e) => [e.cmd, e.args]), [], `${what}: the page answered`);
  assert.ok(await page.evaluate((m) => window.__showsState(m), m), `${what}: still shown`);
  return m;
}

const midi = (bytes) => ok('plugin:test|midi_send', { port: PORT, bytes });

await run('live_mixer_follow', [
  ['the program with the MIDI test port mapped to the levers, and a page', async () => {
    for (const [name, freq] of [['a', 440], ['b', 550]]) {
      media[name] = join(home.root, `${name}.wav`);
      execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', media[name], 'synth', '600', 'sine', String(freq), 'vol', '0.5']);
    }
    studio = await startStudio(buildDir, home, await freePort());
    await ok('open_midi_port', { name: PORT });
    for (const [number, target] of [[7, { type: 'master_volume' }], [8, { type: 'crossfader' }],
      [9, { type: 'deck_volume', value: 'A' }], [10, { type: 'deck_volume', value: 'B' }]]) {
      await ok('add_midi_mapping', { source: { channel: 0, msg_type: 'cc', number }, target });
    }
    browser = await openBrowser(home);
    page = await openStudioPage(browser, studio);
    await page.evaluate(`window.__leversShown = ${shown}; window.__showsState = ${showsState};`);
    await page.waitForFunction(() => window.__zorviTest.get('isInitialized') === true, null,
      { polling: 100, timeout: 120000 }); // hang bound: a page start-up on a busy machine
  }],

  ['MIDI moves each lever: the page shows the studio\'s value and sends nothing', async () => {
    await moved('MIDI master', () => midi([176, 7, 40]), (m) => assert.ok(Math.abs(m.masterVolume - 40 / 127) < 1e-3));
    await moved('MIDI deck A', () => midi([176, 9, 100]), (m) => assert.ok(Math.abs(m.deckAVolume - 100 / 127) < 1e-3));
    await moved('MIDI deck B', () => midi([176, 10, 20]), (m) => assert.ok(Math.abs(m.deckBVolume - 20 / 127) < 1e-3));
    await moved('MIDI crossfader', () => midi([176, 8, 64]), (m) => assert.ok(Math.abs(m.crossfader - 64 / 127) < 1e-3));
  }],

  ['a second client moves each lever: the same', async () => {
    await moved('client master', () => ok('set_master_volume', { value: 0.55 }), (m) => assert.equal(m.masterVolume, 0.55));
    await moved('client deck A', () => ok('set_deck_volume', { deck: 'A', value: 0.35 }), (m) => assert.equal(m.deckAVolume, 0.35));
    await moved('client deck B', () => ok('set_deck_volume', { deck: 'B', value: 0.9 }), (m) => assert.equal(m.deckBVolume, 0.9));
    await moved('client crossfader', () => ok('set_crossfader', { position: 0.25, curve: 1 }), (m) => assert.equal(m.crossfader, 0.25));
    console.log(`shown after the move (ms, with the test's own round trips): ${JSON.stringify(latencies)}`);
  }],

  ['with B alone playing, the crossfader moved fully to B by another client makes B active', async () => {
    await ok('load_track', { deck: 'B', path: media.b, autoPlay: true });
    await until('B playing', async () => (await live()).decks.B.playing);
    assert.equal((await live()).active, 'A');
    await moved('client crossfader to B', () => ok('set_crossfader', { position: 1, curve: 1 }));
    await until('B active', async () => (await live()).active === 'B');
    const pause = page.locator('.deck-play').nth(1);
    await pause.filter({ hasText: 'Pause' }).waitFor();
    assert.equal(await pause.isEnabled(), true);
  }],

  ['the page\'s own auto segue ramp runs its course: the shown position only moves towards A', async () => {
    await page.evaluate((url) => window.__zorviTest.loadToDeck({ title: 'a', duration: 600, url }, 'A', false), media.a);
    await until('A loaded', async () => (await live()).decks.A.item?.url === media.a);
    // Every position the marker takes, from before the ramp to its end.
    await page.evaluate(() => {
      const marker = document.querySelector('[data-testid="crossfader"]');
      window.__positions = [Number(marker.dataset.position)];
      new MutationObserver(() => window.__positions.push(Number(marker.dataset.position)))
        .observe(marker, { attributes: true, attributeFilter: ['data-position'] });
    });
    const from = await lastSeq();
    // B near its end: the page ramps the crossfader over to A.
    await ok('seek_deck', { deck: 'B', positionSecs: 594 });
    await until('the ramp under way', async () => (await live()).crossfading);
    await until('A on air', async () => {
      const s = await live();
      return s.active === 'A' && !s.crossfading && s.decks.A.playing;
    });
    await page.evaluate(() => window.__zorviTest.invoke('get_mixer_state'));
    const positions = await page.evaluate(() => window.__positions);
    assert.ok(positions.length > 3, `a ramp of several positions: ${JSON.stringify(positions)}`);
    for (let i = 1; i < positions.length; i++) {
      assert.ok(positions[i] <= positions[i - 1], `the marker moved back: ${JSON.stringify(positions)}`);
    }
    assert.equal(positions.at(-1), 0);
    const sent = (await harness.readTrace(studio, from))
      .filter((e) => e.client === 'page' && e.cmd === 'set_crossfader').map((e) => e.args.position);
    for (let i = 1; i < sent.length; i++) assert.ok(sent[i] <= sent[i - 1], `sent: ${JSON.stringify(sent)}`);
    assert.equal((await ok('get_mixer_state')).crossfader, 0);
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
