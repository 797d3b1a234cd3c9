// A page that comes to a studio already on air carries on from where the studio is, against
// the real program with a WAV recorder taking the programme: a reload while deck B is on air
// and deck A holds the next track, then the studio opened in a second tab, then a reload with
// a live input. Across both hand-overs the programme never falls silent, the deck on air keeps
// its controls, each next item airs once and leaves the queue once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-reload');
const DEVICE = 'Line 1 (Virtual Audio Cable)';
const REC = join(home.root, 'rec');
let studio, browser, page;
let reloadAtBytes = 0;
const media = {};
// Tones only: the programme has no silence of its own. Two and three outlast a page start-up.
const TRACKS = { one: 6, two: 10, three: 10, four: 6, five: 6 };

const live = (p = page) => p.evaluate(() => window.__zorviTest.get('live'));
const pageTrace = async (since) => (await harness.readTrace(studio, since)).filter((e) => e.client === 'page');
const lastSeq = async () => (await harness.readTrace(studio)).at(-1)?.seq ?? 0;

function fixtures() {
  let freq = 330;
  for (const [name, secs] of Object.entries(TRACKS)) {
    const path = join(home.root, `${name}.wav`);
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', path, 'synth', String(secs),
      'sine', String((freq += 110)), 'vol', '0.5']);
    media[name] = path;
  }
  const devices = join(home.root, 'devices.json');
  writeFileSync(devices, JSON.stringify({ devices: [
    { name: 'zorvi-virtual-out', direction: 'output', default: true },
    { name: DEVICE, direction: 'input', default: true, signal: { tone_hz: 1000, level: 0.5 } },
  ] }));
  return devices;
}

async function ready(p) {
  // hang bound: a page start-up on a slow, busy machine, far above its usual second.
  await p.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null,
    { timeout: 120000, polling: 100 });
}

async function openPage() {
  const p = await browser.context.newPage();
  await p.goto(studio.url);
  await ready(p);
  return p;
}

// hang bound: the decks move in real time, a few seconds when quiet.
async function waitLive(pred, what, ms = 60000) {
  return until(what, async () => {
    const s = await live();
    return pred(s) ? s : null;
  }, ms);
}

const playoutRows = (title, ms = 0) => harness.playoutRows(studio, title, ms);

const deckButton = (deck, cls) => page.locator(`.${cls}`).nth(deck === 'A' ? 0 : 1);

/**
 * The longest run of silence, in ms, of a 16-bit WAV from `afterMs` past its first sound on
 * (the first sound is the first track's start).
 */
function longestSilenceFrom(file, afterBytes) {
  const wav = harness.readWav16(file);
  const quiet = (i) => {
    for (let c = 0; c < wav.channels; c++) if (Math.abs(wav.at(i, c)) > 16) return false;
    return true;
  };
  let first = -1;
  for (let i = 0; i < wav.frames && first < 0; i++) if (!quiet(i)) first = i;
  assert.ok(first >= 0, 'the recording holds the programme');
  const start = Math.max(first, Math.floor((afterBytes - wav.dataOffset) / (2 * wav.channels)));
  assert.ok(start < wav.frames, `the mark at byte ${afterBytes} lies inside the recording`);
  let run = 0;
  let longest = 0;
  for (let i = start; i < wav.frames; i++) {
    if (quiet(i)) {
      run++;
      continue;
    }
    longest = Math.max(longest, run);
    run = 0;
  }
  // The recording stops while an item is on air: a silent end is the programme's too.
  longest = Math.max(longest, run);
  return { longestMs: (longest * 1000) / wav.rate, soundMs: ((wav.frames - start) * 1000) / wav.rate };
}

await run('live_reload', [
  ['the program with a WAV recorder taking the programme', async () => {
    process.env.ZORVI_VIRTUAL_DEVICES = fixtures();
    studio = await startStudio(buildDir, home, await freePort());
    const settings = await tool(studio, 'get_settings');
    // Short tracks still segue with a crossfade, so no hand-over waits on an end; a short
    // crossfade is over well before the outgoing track ends, even when it starts late.
    const fade = { crossfadeDurationMs: 1000, crossfadeDurationToAms: 1000, crossfadeDurationToBms: 1000 };
    const saved = await tool(studio, 'save_settings', { s: { ...settings.body, ...fade, crossfadeMinTrackSecs: 5 } });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    mkdirSync(REC);
    const config = {
      encoder: { encoder_type: 'mp3', bitrate_kbps: 128, quality: 3, bits_per_sample: 16, bit_depth: 16 },
      outputs: [{ id: 'prog', output_type: 'wav_recorder', label: 'Programme', enabled: true, output_dir: REC, file_path: 'prog.wav' }],
      webhook_url: null,
    };
    assert.equal((await tool(studio, 'configure_broadcast', { config })).status, 200);
    assert.equal((await tool(studio, 'start_broadcast')).status, 200);
    await until('recorder on air', async () =>
      (await tool(studio, 'get_broadcast_status')).body.outputs?.some((o) => o.id === 'prog' && o.state === 'on_air'));
    browser = await openBrowser(home);
    page = await openPage();
    await page.waitForFunction(() => window.__zorviTest.get('settings').crossfadeMinTrackSecs === 5,
      null, { polling: 100 });
  }],

  ['reload with B on air and A cued: nothing is sent over the studio, B keeps its controls', async () => {
    const items = Object.entries(TRACKS).map(([title, duration]) => ({ title, duration, url: media[title] }));
    await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
    await page.getByTestId('queue-count').filter({ hasText: '5 Track' }).waitFor();
    await page.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
    await waitLive((s) => s.decks.A.playing && s.decks.B.item?.title === 'two', 'one on air, two reserved');
    await page.keyboard.press('x');
    await waitLive((s) => s.active === 'B' && s.decks.B.playing && s.decks.A.item?.title === 'three',
      'two on air, three cued on A');
    assert.equal((await live()).decks.A.playing, false);

    // Levers moved away from the page's defaults: the reloaded page must show them as they are.
    for (const [cmd, args] of [['set_master_volume', { value: 0.6 }], ['set_deck_volume', { deck: 'B', value: 0.9 }],
      ['set_mon_enabled', { enabled: true }]]) {
      assert.equal((await tool(studio, cmd, args)).status, 200, cmd);
    }
    const from = await lastSeq();
    // What the recorder has written when the reload starts: the recording must sound from there
    // on. Read from the file, not the clock, since a starved device renders behind the clock.
    reloadAtBytes = statSync(join(REC, 'prog.wav')).size;
    await page.reload();
    await ready(page);
    const s = await live();
    assert.equal(s.active, 'B');
    assert.equal(s.crossfader, 1);
    assert.deepEqual([s.masterVolume, s.decks.B.volume, s.monitor], [0.6, 0.9, true]);
    assert.equal(s.decks.B.item?.url, media.two);
    assert.equal(s.decks.A.item?.url, media.three);
    const sent = (await pageTrace(from)).map((e) => e.cmd);
    for (const cmd of ['set_master_volume', 'set_mon_enabled', 'set_crossfader', 'set_deck_volume', 'load_track']) {
      assert.ok(!sent.includes(cmd), `${cmd} sent at start-up: ${sent.join(', ')}`);
    }
    await deckButton('B', 'deck-play').filter({ hasText: 'Pause' }).waitFor();
    assert.equal(await deckButton('B', 'deck-play').isEnabled(), true);
    assert.equal(await deckButton('B', 'deck-skip').isEnabled(), true);
    assert.ok((await tool(studio, 'get_meter')).body.master_l > 0.05, 'the programme is on air');
  }],

  ['when B runs out, the cued item airs: one row each, one item taken for the next preload', async () => {
    const from = await lastSeq();
    await waitLive((s) => s.active === 'A' && s.decks.A.playing && s.decks.B.item?.title === 'four',
      'three on air, four cued on B');
    // hang bound: the row is written as the cued item airs, at once when quiet.
    assert.equal((await playoutRows('three', 60000)).length, 1);
    assert.equal((await playoutRows('two')).length, 1, 'the reload wrote no second row for two');
    const removes = (await pageTrace(from)).filter((e) => e.cmd === 'queue_remove');
    assert.equal(removes.length, 1, JSON.stringify(removes));
    const q = await tool(studio, 'queue_snapshot');
    assert.deepEqual(q.body.map((slot) => slot.entry.path), [media.five]);
  }],

  ['opened in a second tab: the new page takes over alone', async () => {
    const from = await lastSeq();
    const old = page;
    page = await openPage();
    await old.getByText('The studio is open in another window').waitFor();
    const s = await live();
    assert.equal(s.active, 'A');
    assert.equal(s.decks.B.item?.url, media.four);
    await waitLive((v) => v.active === 'B' && v.decks.B.playing && v.decks.A.item?.title === 'five',
      'four on air, five cued on A');
    // hang bound: the row is written as the cued item airs, at once when quiet.
    assert.equal((await playoutRows('four', 60000)).length, 1);
    assert.equal((await playoutRows('three')).length, 1, 'one row for three'); // hang bound: not a bound, no wait
    const trace = await pageTrace(from);
    assert.equal(trace.filter((e) => e.cmd === 'queue_remove').length, 1);
    assert.equal(trace.filter((e) => e.cmd === 'append_playout_log').length, 1);
    assert.deepEqual((await tool(studio, 'queue_snapshot')).body, []);
    await old.close();
  }],

  ['the recording has no silence over 200 ms from before the reload to its end', async () => {
    assert.equal((await tool(studio, 'stop_broadcast')).status, 200);
    const file = await until('the finished recording', () =>
      readdirSync(REC).filter((f) => f.endsWith('.wav')).map((f) => join(REC, f))[0]);
    const { longestMs, soundMs } = longestSilenceFrom(file, reloadAtBytes);
    // After the reload: two segues and the second tab, all of it recorded.
    assert.ok(soundMs > 10000, `recorded ${soundMs} ms of programme`);
    assert.ok(longestMs <= 200, `a silence of ${longestMs} ms in the programme`);
  }],

  ['reload with mic1 open and unmuted: the row is live, its meter lit; one click mutes it', async () => {
    const slot = { slotKey: 'mic1', label: 'Line 1', slotType: 'microphone', deviceName: DEVICE, gain: 0.8, sortOrder: 0 };
    assert.equal((await tool(studio, 'save_mic_slot', { slot })).status, 200);
    assert.equal((await tool(studio, 'open_mic', { slotId: 'mic1', deviceName: DEVICE })).status, 200);
    await until('mic1 sounding', async () => (await tool(studio, 'get_meter')).body.mic1_l > 0.1);
    await page.reload();
    await ready(page);
    const row = page.getByTestId('input-slots').locator('[data-slot="mic1"]');
    const toggle = row.getByRole('button', { name: 'Toggle Line 1' });
    await until('row live', async () => (await toggle.getAttribute('title')) === 'Live: Line 1 (Click to mute)');
    await until('meter lit', async () => (await row.getByTestId('slot-meter').getAttribute('data-lit')) === 'true');
    await until('level shown', async () => (await page.evaluate(() => window.__zorviTest.get('inputs'))).rows[0].audioLevel > 0.1);
    const from = await lastSeq();
    await toggle.click();
    await until('muted', async () => (await tool(studio, 'get_meter')).body.mic1_l === 0);
    const sent = (await pageTrace(from)).filter((e) => e.cmd.includes('mic'));
    assert.deepEqual(sent.map((e) => [e.cmd, e.args]), [['set_mic_mute', { slotId: 'mic1', muted: true }]]);
    assert.equal(await toggle.getAttribute('title'), 'Muted: Line 1 (Click to enable)');
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
