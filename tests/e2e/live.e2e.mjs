// The Live workspace against the real program on the virtual audio device: engine start-up and
// its failure panel, a track loaded by a tool and adopted, load-to-deck with waveform, PFL, seek
// and play, pause and the replay flag, a refused play's notice, stop, the master fader and MON,
// and the library picker.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, openStudioPage, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live');
const F = join(home.root, 'music');
let studio, browser, page;

// ---- fixtures --------------------------------------------------------------------------

const sox = (...args) => execFileSync('sox', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const ffmpeg = (...args) =>
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });

// Untagged tone, long enough to play through every check, fading out so the waveform has shape.
const SONG = join(F, 'Artist', 'Song.final.wav');
// Deck B's track, 20 s.
const B_TRACK = join(F, 'b-track.wav');
const LIB = join(F, 'library');
const LIBRARY = [
  // file, title, artist, album, genre
  ['one.mp3', 'Alpha', 'Ann', 'First', 'Rock'],
  ['two.mp3', 'Bravo', null, 'Live at Home', 'Rock'],
  ['three.mp3', 'Charlie', 'Cid', 'Third', null],
  ['four.mp3', 'Delta', 'Dee', 'Fourth', 'Jazz'],
  ['five.mp3', 'Echo', 'Eve', 'Fifth', null],
];

function makeFixtures() {
  mkdirSync(join(F, 'Artist'), { recursive: true });
  mkdirSync(LIB, { recursive: true });
  sox('-n', '-r', '44100', '-c', '2', '-b', '16', SONG, 'synth', '120', 'sine', '220', 'fade', 't', '0', '0', '90');
  sox('-n', '-r', '44100', '-c', '2', '-b', '16', B_TRACK, 'synth', '20', 'sine', '330', 'fade', 't', '10', '0', '10');
  for (const [file, title, artist, album, genre] of LIBRARY) {
    const meta = ['-metadata', `title=${title}`, '-metadata', `album=${album}`];
    if (artist) meta.push('-metadata', `artist=${artist}`);
    if (genre) meta.push('-metadata', `genre=${genre}`);
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=500:duration=3', '-ac', '2', '-ar', '44100',
      '-c:a', 'libmp3lame', '-b:a', '96k', ...meta, join(LIB, file));
  }
}

// ---- helpers ---------------------------------------------------------------------------

const pageTrace = async () => (await harness.readTrace(studio)).filter((e) => e.client === 'page');
const names = (entries) => entries.map((e) => e.cmd);
// Entries of these commands, in order.
const only = (entries, ...cmds) => entries.filter((e) => cmds.includes(e.cmd));
const deck = (x) => page.getByTestId(`deck-${x}`);
const deckText = (x, cls) => deck(x).locator(`.${cls}`).textContent();
const liveState = () => page.evaluate(() => window.__zorviTest.get('live'));

// The state of the deck's next event on the back end's event stream (what a tool sees).
async function backendDeckState(x) {
  const abort = new AbortController();
  // hang bound: the stream's next deck event, well under a second when quiet.
  const timer = setTimeout(() => abort.abort(), 60000);
  try {
    const r = await fetch(`http://127.0.0.1:${studio.port}/ipc/events`, {
      headers: { Authorization: `Bearer ${studio.token}` }, signal: abort.signal });
    const reader = r.body.getReader();
    const text = new TextDecoder();
    let buf = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return null;
      buf += text.decode(value, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (!line.startsWith('data:')) continue;
        const p = JSON.parse(line.slice(5));
        if (p && p.deck === x && typeof p.state === 'string') return p.state;
      }
    }
  } finally {
    clearTimeout(timer);
    abort.abort();
  }
}

async function openPage() {
  browser = await openBrowser(home);
  page = await openStudioPage(browser, studio);
}

// Whether the canvas inside the locator has any painted pixel.
const canvasPainted = (loc) =>
  loc.locator('canvas').evaluate((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true;
    return false;
  });

// ---- the start-up sequence -------------------------------------------------------------

const STARTUP = [
  ['list_audio_devices', {}],
  ['set_master_volume', { value: 0.8 }],
  ['set_mon_enabled', { enabled: false }],
  ['set_crossfader', { position: 0, curve: 1 }],
  ['set_deck_volume', { deck: 'A', value: 0.8 }],
  ['set_deck_volume', { deck: 'B', value: 0.8 }],
];

// The start-up commands in order, each sent after the answer of the one before, followed by
// the config read and the status polls.
async function assertStartup(all) {
  // Other page work (the settings read, listeners) may come in between.
  const entries = only(all, ...new Set([...STARTUP.map(([c]) => c), 'get_broadcast_config', 'get_broadcast_status']));
  const first = entries.findIndex((e) => e.cmd === 'list_audio_devices');
  assert.ok(first >= 0, `no list_audio_devices in ${names(entries)}`);
  const seq = entries.slice(first, first + STARTUP.length);
  assert.deepEqual(seq.map((e) => [e.cmd, e.args]), STARTUP);
  for (let i = 1; i < seq.length; i++) {
    assert.ok(seq[i].received_ms >= seq[i - 1].answered_ms,
      `${seq[i].cmd} sent before ${seq[i - 1].cmd} was answered`);
  }
  assert.ok(seq.every((e) => e.ok), 'every start-up command succeeded');
  const after = entries.slice(first + STARTUP.length);
  const head = names(after.slice(0, 3)).sort();
  assert.deepEqual(head, ['get_broadcast_config', 'get_broadcast_status', 'get_broadcast_status']);
}

await run('live', [
  ['fixtures are made and the program starts', async () => {
    makeFixtures();
    studio = await startStudio(buildDir, home, await freePort());
  }],
  ['a failed device listing shows the failure panel; retry runs the whole start-up', async () => {
    await harness.failNext(studio, 'list_audio_devices', 'enumeration failed');
    await openPage();
    const failure = page.getByTestId('engine-failure');
    await failure.waitFor();
    assert.match(await failure.innerText(), /Audio Engine Initialization Failed[\s\S]*enumeration failed/);
    assert.equal(await page.locator('.deck-strip').count(), 0);
    assert.equal(await page.locator('.topbar-notice').innerText(), 'Engine offline');
    await harness.clearTrace(studio);
    await failure.getByRole('button', { name: '🔄 Retry Initialization' }).click();
    await page.locator('.deck-strip').first().waitFor();
    assert.equal(await failure.count(), 0);
    await page.locator('.topbar-notice', { hasText: 'No outputs — configure in Settings' }).waitFor();
    await until('the first polls', async () =>
      only(await pageTrace(), 'get_broadcast_status').length >= 2);
    await assertStartup(await pageTrace());
  }],
  ['a fresh page runs the start-up in order, then polls the status', async () => {
    await browser.context.close();
    await harness.clearTrace(studio);
    await openPage();
    await page.locator('.topbar-notice', { hasText: 'No outputs — configure in Settings' }).waitFor();
    // Three status calls: the two at start and at least one poll 1.5 s later.
    await until('a later poll', async () =>
      only(await pageTrace(), 'get_broadcast_status').length >= 3);
    await assertStartup(await pageTrace());
  }],
  ['a linear curve in the settings is sent by the start-up', async () => {
    const s = (await tool(studio, 'get_settings')).body;
    assert.equal((await tool(studio, 'save_settings', { s: { ...s, crossfadeCurve: 'linear' } })).status, 200);
    await browser.context.close();
    await harness.clearTrace(studio);
    await openPage();
    await page.locator('.deck-strip').first().waitFor();
    const xf = await until('set_crossfader', async () => only(await pageTrace(), 'set_crossfader')[0]);
    assert.deepEqual(xf.args, { position: 0, curve: 0 });
    await tool(studio, 'save_settings', { s });
    await browser.context.close();
    await openPage();
    await page.locator('.deck-strip').first().waitFor();
  }],
  ['a track loaded by a tool is adopted by deck A with an 800-bucket waveform', async () => {
    await harness.clearTrace(studio);
    const r = await tool(studio, 'load_track', { deck: 'A', path: SONG, autoPlay: true });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await until('deck A playing', async () => (await deckText('A', 'deck-state')) === 'Playing');
    assert.equal(await deckText('A', 'deck-title'), 'Song.final');
    assert.equal(await deckText('A', 'deck-artist'), 'Unknown Artist');
    assert.equal(await deckText('A', 'deck-status'), 'On Air');
    const t0 = await deckText('A', 'deck-elapsed');
    await until('elapsed time grows', async () => (await deckText('A', 'deck-elapsed')) !== t0);
    const wave = await until('the waveform answer', async () =>
      only(await pageTrace(), 'generate_waveform').find((e) => e.answered_ms));
    assert.deepEqual(wave.args, { filePath: SONG, numBuckets: 800 });
    await until('the canvas painted', () => canvasPainted(deck('A').getByTestId('waveform')));
    assert.deepEqual(only(await pageTrace(), 'set_library_track_waveform'), []);
  }],
  ['load-to-deck B: load, then a 200-bucket waveform stored in the library', async () => {
    await harness.clearTrace(studio);
    await page.evaluate((p) => window.__zorviTest.loadToDeck({ title: 'T', url: p, duration: 0 }, 'B', false), B_TRACK);
    const seen = await until('the library write', async () => {
      const t = await pageTrace();
      return only(t, 'set_library_track_waveform').length > 0 && t;
    });
    const [load, wave, store] = only(seen, 'load_track', 'generate_waveform', 'set_library_track_waveform');
    assert.deepEqual(load.args, { deck: 'B', path: B_TRACK, autoPlay: false });
    assert.deepEqual(wave.args, { filePath: B_TRACK, numBuckets: 200 });
    assert.ok(wave.received_ms - load.answered_ms >= 250, 'the waveform waits after the load');
    assert.equal(store.args.path, B_TRACK);
    assert.equal(store.args.peaks.length, 200);
    await until('deck B paused', async () => (await deckText('B', 'deck-state')) === 'Paused');
    assert.equal(await deckText('B', 'deck-status'), 'Deck B');
    assert.ok(await deck('B').locator('.deck-play').isDisabled());
    assert.ok(await deck('B').locator('.deck-skip').isDisabled());
  }],
  ['PFL on B unlocks it; a click mid-waveform seeks to about half; A cannot be cued', async () => {
    await harness.clearTrace(studio);
    assert.ok(await deck('A').locator('.deck-pfl').isDisabled(), 'the active deck has no PFL');
    await deck('B').locator('.deck-pfl').click();
    await until('B in PFL', async () => (await liveState()).decks.B.pfl);
    assert.deepEqual(only(await pageTrace(), 'set_pfl').map((e) => e.args), [{ deck: 'B', enabled: true }]);
    // The header marks it with headphones, a picture and no letters.
    const mark = deck('B').getByRole('img', { name: 'Pre-fade listen' });
    assert.deepEqual([await mark.locator('svg').count(), (await mark.textContent()).trim()], [1, '']);
    assert.ok(await deck('B').locator('.deck-play').isEnabled());
    assert.ok(await deck('B').locator('.deck-skip').isEnabled());
    await deck('B').locator('.waveform-view.seekable').waitFor();
    const box = await deck('B').getByTestId('waveform').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const seek = await until('seek_deck', async () => only(await pageTrace(), 'seek_deck')[0]);
    assert.equal(seek.args.deck, 'B');
    assert.ok(Math.abs(seek.args.positionSecs - 10) < 0.5, `positionSecs ${seek.args.positionSecs}`);
  }],
  ['a refused PFL switch leaves the flag as it was', async () => {
    await harness.failNext(studio, 'set_pfl', 'no headphones');
    await harness.clearTrace(studio);
    await deck('B').locator('.deck-pfl').click();
    await until('the refused set_pfl', async () =>
      only(await pageTrace(), 'set_pfl').find((e) => e.answered_ms && !e.ok));
    assert.equal((await liveState()).decks.B.pfl, true);
    assert.equal(await deck('B').locator('.deck-pfl').getAttribute('aria-pressed'), 'true');
  }],
  ['Play on B: hard cut, play, PFL dropped and back to 0; A keeps playing', async () => {
    await harness.clearTrace(studio);
    await deck('B').locator('.deck-play').click();
    await until('B on air', async () => (await deckText('B', 'deck-status')) === 'On Air');
    const t = await until('the seek back', async () => {
      const e = await pageTrace();
      return only(e, 'seek_deck').length > 0 && e;
    });
    assert.deepEqual(only(t, 'set_crossfader', 'play_deck', 'set_pfl', 'seek_deck').map((e) => [e.cmd, e.args]), [
      ['set_crossfader', { position: 1, curve: 1 }],
      ['play_deck', { deck: 'B' }],
      ['set_pfl', { deck: 'B', enabled: false }],
      ['seek_deck', { deck: 'B', positionSecs: 0 }],
    ]);
    // The hard cut moves the fader only: the back end still runs A, and the page says so.
    assert.equal(await backendDeckState('A'), 'playing');
    assert.equal((await liveState()).decks.A.playing, true);
    assert.equal(await deckText('A', 'deck-state'), 'Playing');
  }],
  ['pause then play sends exactly one play_deck', async () => {
    await harness.clearTrace(studio);
    await deck('B').locator('.deck-play', { hasText: 'Pause' }).click();
    await until('B paused', async () => (await deckText('B', 'deck-state')) === 'Paused');
    await deck('B').locator('.deck-play', { hasText: 'Play' }).click();
    await until('B playing', async () => (await deckText('B', 'deck-state')) === 'Playing');
    // Long enough for a stray replay to show up.
    await page.waitForTimeout(500); // hang bound: not a bound, the window in which no replay may come
    const t = await pageTrace();
    assert.deepEqual(only(t, 'pause_deck', 'play_deck').map((e) => [e.cmd, e.args]), [
      ['pause_deck', { deck: 'B' }],
      ['play_deck', { deck: 'B' }],
    ]);
  }],
  ['a refused Play shows the command\'s error text in a notice that can be dismissed', async () => {
    await deck('B').locator('.deck-play', { hasText: 'Pause' }).click();
    await until('B paused', async () => (await deckText('B', 'deck-state')) === 'Paused');
    // An earlier refusal's notice may still be up (it goes after 6 s): the one read is the new one.
    const notice = page.getByTestId('queue-warning');
    if (await notice.count()) {
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'detached' });
    }
    await harness.failNext(studio, 'play_deck', 'Output device is not running');
    await harness.clearTrace(studio);
    await deck('B').locator('.deck-play', { hasText: 'Play' }).click();
    await notice.waitFor();
    assert.equal(await notice.locator('span').innerText(), 'Play on deck B failed: Output device is not running');
    const refused = only(await pageTrace(), 'play_deck');
    assert.deepEqual(refused.map((e) => [e.args, e.ok, e.error]), [[{ deck: 'B' }, false, 'Output device is not running']]);
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
  }],
  ['deck-b-stop stops and unloads B; not while another workspace is current', async () => {
    await page.evaluate(() => window.__zorviTest.setWorkspace('library'));
    await harness.clearTrace(studio);
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:deck-b-stop'));
    await page.waitForTimeout(300); // hang bound: not a bound, the window in which nothing may be sent
    assert.deepEqual(only(await pageTrace(), 'stop_deck', 'unload_deck'), []);
    await page.evaluate(() => window.__zorviTest.setWorkspace('broadcast'));
    await page.evaluate(() => window.__zorviTest.dispatchAppEvent('zorvi:deck-b-stop'));
    const t = await until('unload_deck', async () => {
      const e = await pageTrace();
      return only(e, 'unload_deck').length > 0 && e;
    });
    assert.deepEqual(only(t, 'stop_deck', 'unload_deck').map((e) => [e.cmd, e.args]), [
      ['stop_deck', { deck: 'B' }],
      ['unload_deck', { deck: 'B' }],
    ]);
    await until('B idle', async () => (await deckText('B', 'deck-state')) === 'Idle / Silence');
  }],
  ['the master fader at half its track sends 0.25; MON switches the monitor on', async () => {
    await harness.clearTrace(studio);
    const track = page.locator('.live-master .volume-slider-track');
    const box = await track.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const vol = await until('set_master_volume', async () => only(await pageTrace(), 'set_master_volume').at(-1));
    // Half the track is a quarter of the gain (the fader is squared); a pixel either way.
    assert.ok(Math.abs(vol.args.value - 0.25) < 0.01, `value ${vol.args.value}`);
    const mon = page.locator('.mon-button');
    assert.equal(await mon.getAttribute('title'), 'Mic Monitor OFF — safe for speakers');
    await mon.click();
    await until('ON title', async () => (await mon.getAttribute('title')) === 'Mic Monitor ON — safe with headphones only');
    assert.deepEqual(only(await pageTrace(), 'set_mon_enabled').map((e) => e.args), [{ enabled: true }]);
  }],
  ['the library picker: counts, genre filter, select all, search, insert, Escape', async () => {
    const scan = await tool(studio, 'scan_folder', { folderPath: LIB });
    assert.equal(scan.status, 200, JSON.stringify(scan.body));
    await until('five tracks scanned', async () =>
      // hang bound: a scan of five short files.
      (await tool(studio, 'get_library_stats')).body?.trackCount === 5, 120000);
    const inserted = page.evaluate(() => window.__zorviTest.openLibraryPicker());
    const picker = page.getByTestId('library-picker');
    const count = picker.getByTestId('picker-count');
    await until('5 tracks', async () => (await count.innerText()) === '5 tracks');
    assert.equal(await picker.locator('.dialog-title').innerText(), 'Add from Library');
    const pickGenre = async (label) => {
      await picker.locator('.select-menu .select-button').click();
      await picker.locator('.select-option', { hasText: label }).click();
    };
    await pickGenre('Rock');
    await until('2 tracks', async () => (await count.innerText()) === '2 tracks');
    await picker.locator('.picker-all').click();
    await until('2 selected', async () => (await count.innerText()) === '2 tracks · 2 selected');
    assert.equal(await picker.locator('.picker-footer button.primary').innerText(), 'Insert (2)');
    await pickGenre('All Genres');
    await until('5 tracks', async () => (await count.innerText()).startsWith('5 tracks'));
    const unselected = await picker.locator('.picker-row[role="option"]:not(.selected) .picker-title').allInnerTexts();
    assert.deepEqual(unselected.sort(), ['Charlie', 'Delta', 'Echo']);
    await picker.locator('.picker-search').fill('live');
    await until('the live album', async () =>
      JSON.stringify(await picker.locator('.picker-row[role="option"] .picker-title').allInnerTexts()) === '["Bravo"]');
    await picker.locator('.picker-footer button.primary').click();
    const entries = await inserted;
    assert.deepEqual(entries.map((e) => [e.title, e.softScore, 'artist' in e]), [
      ['Alpha', 0, true],
      ['Bravo', 0, false],
    ]);
    assert.equal(await picker.count(), 0);
    // This picker's own library read must reach the studio before the next case arms a failure
    // for the next such read: on a busy machine the page's call can arrive after the tool's.
    const reads = async () =>
      (await harness.readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === 'get_library_tracks')
        .length;
    const readsBefore = await reads();
    const closed = page.evaluate(() => window.__zorviTest.openLibraryPicker());
    await picker.waitFor();
    await until("the closed picker's library read", async () => (await reads()) > readsBefore);
    await page.keyboard.press('Escape');
    assert.deepEqual(await closed, []);
    assert.equal(await picker.count(), 0);
  }],
  ['a failed library load ends in "No tracks found"', async () => {
    await harness.failNext(studio, 'get_library_tracks', 'library offline');
    const closed = page.evaluate(() => window.__zorviTest.openLibraryPicker());
    const picker = page.getByTestId('library-picker');
    await picker.locator('.picker-empty', { hasText: 'No tracks found' }).waitFor();
    await page.keyboard.press('Escape');
    await closed;
    const errors = browser.problems.filter((p) => p.includes('Library load failed:'));
    assert.equal(errors.length, 1, JSON.stringify(browser.problems));
    browser.problems.splice(0, browser.problems.length,
      ...browser.problems.filter((p) => !p.includes('Library load failed:')));
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
