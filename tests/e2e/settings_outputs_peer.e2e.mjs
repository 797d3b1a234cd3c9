// The broadcast outputs editor against the real program and a real icecast2 on loopback:
// outputs of every kind added through the dialog and the form, validated, taken on air by their
// row switch and received (icecast2, SRT and RTP receivers, the HLS folder, the recordings, the
// monitor's capture), refused when the running encoder cannot feed them, failed and retried,
// and their secrets kept out of every text the page or the program writes.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('settings-outputs');
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'icecast-peer.sh');
const shots = join(buildDir, 'e2e-shots');
const PASSPHRASE = 'studio-srt-pass-16';
const [rec, hls, cap] = ['rec', 'hls', 'cap'].map((d) => join(home.root, d));
for (const d of [rec, hls, cap]) mkdirSync(d);
const TONE = join(home.root, 'tone.flac');
let studio, browser, page, icecastPort, shoutcastPort, sourcePassword, deadPort, srtPort, rtpPort;
const consoleLines = [];
const receivers = [];

const pageCalls = async (...cmds) =>
  (await harness.readTrace(studio)).filter((e) => e.client === 'page' && cmds.includes(e.cmd));
const config = async () => (await tool(studio, 'get_broadcast_config')).body;
const row = (label) => page.locator('[data-testid="output-row"]', { has: page.locator('.output-row-title', { hasText: new RegExp(`^${label}$`) }) });
const form = () => page.locator('.output-form');
const field = (name) => form().locator(`[data-field="${name}"]`);

async function mounts() {
  const r = await fetch(`http://127.0.0.1:${icecastPort}/status-json.xsl`);
  const s = (await r.json()).icestats.source;
  const list = s === undefined ? [] : Array.isArray(s) ? s : [s];
  return list.map((x) => new URL(x.listenurl).pathname).sort();
}

async function choose(scope, option) {
  await scope.locator('.select-button').first().click();
  await scope.locator('.select-option', { hasText: option }).first().click();
}

// Through "Add Output": the type card, a preset chip when given, then the confirm button.
async function addThroughDialog(type, presetKey) {
  await page.getByRole('button', { name: 'Add Output', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Add Broadcast Output' });
  if (['local_device', 'wav_recorder', 'flac_recorder'].includes(type)) {
    await dialog.getByRole('tab', { name: 'Direct Studio Capture (PCM)' }).click();
  }
  await dialog.locator(`[data-type="${type}"]`).click();
  if (presetKey) await dialog.locator(`[data-preset="${presetKey}"]`).click();
  await dialog.getByTestId('confirm-add').click();
  await form().waitFor();
}

async function save() {
  await form().getByRole('button', { name: 'Save Changes' }).click();
  await until('the form closed', async () => (await form().count()) === 0);
}

// codec,sample rate,channels of the first audio stream, as ffprobe reads it.
// hang bound: ffprobe reads a file or a few blocks of a live mount, a second when quiet.
const probe = (url) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0',
  '-show_entries', 'stream=codec_name,sample_rate,channels', '-of', 'csv=p=0', url],
{ encoding: 'utf8', timeout: 120000 }).trim();

const formError = () => form().locator('.output-form-error span').textContent();

// A receiver run beside the test, killed by pid at the end if it is still running.
function receive(cmd, args, outFile) {
  const child = spawn(cmd, args, { stdio: ['ignore', outFile ? 'pipe' : 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const chunks = [];
  if (outFile) child.stdout.on('data', (d) => chunks.push(d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const r = { child, exited, stderr: () => err, bytes: () => Buffer.concat(chunks) };
  receivers.push(r);
  return r;
}

// hang bound: a receiver ends within a second of its signal when quiet.
async function ended(r, what, ms = 120000) {
  const end = await Promise.race([r.exited, new Promise((res) => setTimeout(() => res(null), ms))]);
  if (!end) throw new Error(`${what} still running after ${ms} ms`);
  return end;
}

async function reopenBroadcast() {
  await page.locator('.settings-section-button[data-section="about"]').click();
  await page.locator('.settings-section-button[data-section="broadcast"]').click();
}

async function browseTo(folder) {
  await harness.scriptDialog(studio, folder);
  await form().getByRole('button', { name: 'Browse' }).click();
  await until('the folder chosen', async () => (await field('output_dir').inputValue()) === folder);
}

// Whether a UDP socket of this host is bound to the port (the second column is address:port).
const udpBound = (port) => readFileSync('/proc/net/udp', 'utf8').split('\n').slice(1)
  .some((l) => l.trim().split(/\s+/)[1]?.endsWith(`:${port.toString(16).toUpperCase().padStart(4, '0')}`));

const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));

await run('settings_outputs_peer', [
  ['icecast2 and the program start; the page opens on Studio Settings', async () => {
    icecastPort = Number(execFileSync('bash', [peerScript, 'start', home.root], { encoding: 'utf8' }).trim());
    const env = readFileSync(join(home.root, 'icecast', 'peer.env'), 'utf8');
    sourcePassword = /^SOURCE_PASSWORD=(.*)$/m.exec(env)[1];
    shoutcastPort = Number(/^SHOUTCAST_PORT=(.*)$/m.exec(env)[1]);
    deadPort = await freePort();
    srtPort = await freePort();
    // RTP sends on an even port; the receiver binds it and the next one.
    rtpPort = 2 * Math.floor((await freePort()) / 2);
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', TONE, 'synth', '300', 'sine', '440', 'gain', '-6']);
    process.env.ZORVI_VIRTUAL_CAPTURE = cap;
    studio = await startStudio(buildDir, home, await freePort());
    assert.equal((await tool(studio, 'load_track', { deck: 'A', path: TONE, autoPlay: true })).status, 200);
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    page.on('console', (m) => consoleLines.push(m.text()));
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
    await page.locator('.topbar-settings').click();
    await page.getByTestId('outputs-editor').waitFor();
    await page.getByText('No Output Destinations Configured').waitFor();
  }],
  ['an Icecast output added through the dialog and the form is stored disabled', async () => {
    await addThroughDialog('icecast', 'mp3:128');
    const pw = field('password');
    assert.equal(await pw.getAttribute('type'), 'password');
    assert.equal(await pw.getAttribute('autocomplete'), 'new-password');
    await field('label').fill('Main');
    await field('host').fill('127.0.0.1');
    await field('port').fill(String(icecastPort));
    await field('mount').fill('/live.mp3');
    await pw.fill(sourcePassword);
    await save();
    const c = await config();
    assert.equal(c.outputs.length, 1);
    const o = c.outputs[0];
    const keys = ['output_type', 'label', 'enabled', 'host', 'port', 'mount', 'codec', 'codec_bitrate_kbps'];
    assert.deepEqual(Object.fromEntries(keys.map((k) => [k, o[k]])), {
      output_type: 'icecast', label: 'Main', enabled: false, host: '127.0.0.1', port: icecastPort,
      mount: '/live.mp3', codec: 'mp3', codec_bitrate_kbps: 128,
    });
    assert.equal(o.password, sourcePassword);
    assert.equal(await row('Main').locator('.output-summary').textContent(), `127.0.0.1:${icecastPort}/live.mp3`);
  }],
  ['the port, the Shoutcast name and a back-end refusal are reported in the form', async () => {
    await row('Main').getByRole('button', { name: 'Configure' }).click();
    for (const p of ['0', '65536', '']) {
      await field('port').fill(p);
      await form().getByRole('button', { name: 'Save Changes' }).click();
      assert.equal(await formError(), 'A valid port between 1 and 65535 is required (e.g. 8000).', p);
    }
    await form().getByRole('button', { name: 'Cancel' }).click();
    await addThroughDialog('shoutcast');
    const presets = await page.locator('.output-form .select-button').first().click()
      .then(() => page.locator('.select-option').allTextContents());
    assert.deepEqual(presets.map((t) => t.replace('✓', '')), ['MP3 96 kbps', 'MP3 128 kbps']);
    await page.keyboard.press('Escape');
    await field('label').fill('Mirror');
    await field('host').fill('127.0.0.1');
    await field('port').fill(String(shoutcastPort));
    await field('password').fill(sourcePassword);
    await page.locator('.output-meta-head').click();
    assert.equal(await page.getByTestId('metadata-panel').count(), 0);
    await form().getByRole('button', { name: 'Save Changes' }).click();
    assert.equal(await formError(), 'Stream Name is mandatory for Shoutcast (ICY protocol requires icy-name).');
    await page.getByTestId('metadata-panel').waitFor();
    await field('stream_name').fill('Zorvi Mirror');
    await save();
    await addThroughDialog('srt', 'mp3:128');
    await field('label').fill('SRT');
    await field('srt_port').fill('70000');
    await harness.clearTrace(studio);
    await form().getByRole('button', { name: 'Save Changes' }).click();
    await until('the refusal', async () => (await form().locator('.output-form-error').count()) === 1);
    assert.equal(await formError(),
      'invalid args `config` for command `configure_broadcast`: invalid value: integer `70000`, expected u16');
    assert.equal(await field('srt_port').inputValue(), '70000');
    assert.equal((await config()).outputs.length, 2);
  }],
  ['the SRT passphrase is a password input and the MRL masks it until shown', async () => {
    await field('srt_port').fill(String(srtPort));
    const pass = field('srt_passphrase');
    assert.equal(await pass.getAttribute('type'), 'password');
    assert.equal(await pass.getAttribute('autocomplete'), 'new-password');
    await pass.fill(PASSPHRASE);
    const mrl = page.getByTestId('srt-mrl');
    assert.ok(!(await mrl.textContent()).includes(PASSPHRASE));
    await form().getByRole('button', { name: 'Show passphrase' }).click();
    assert.ok((await mrl.textContent()).includes(`?passphrase=${PASSPHRASE}`));
    await form().getByRole('button', { name: 'Hide passphrase' }).click();
    assert.ok(!(await mrl.textContent()).includes(PASSPHRASE));
    await save();
    assert.equal((await config()).outputs[2].srt_passphrase, PASSPHRASE);
  }],
  ['the Icecast row switch takes it on air; the counter follows', async () => {
    await row('Main').getByRole('switch').click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('the mount on icecast', async () => (await mounts()).includes('/live.mp3'), 120000);
    await until('the counter', async () => (await page.getByTestId('on-air-counter').textContent()) === '1 / 3 On Air');
    await until('the pill', async () => (await row('Main').getByTestId('output-pill').textContent()) === 'On Air');
    assert.equal(probe(`http://127.0.0.1:${icecastPort}/live.mp3`), 'mp3,48000,2');
  }],
  ['RTP, file, WAV, FLAC and local outputs through the dialog and form; HLS seeded and edited', async () => {
    await addThroughDialog('rtp', 'mp3:128');
    await field('label').fill('RTP');
    await field('rtp_host').fill('127.0.0.1');
    await field('rtp_port').fill(String(rtpPort));
    await save();
    await addThroughDialog('file', 'mp3:128');
    await field('label').fill('Show File');
    await browseTo(rec);
    await field('file_path').fill('show_{date}.mp3');
    await save();
    await addThroughDialog('wav_recorder');
    await field('label').fill('WAV');
    await browseTo(rec);
    await choose(form().locator('.settings-field', { hasText: 'Bit Depth' }), '32-bit float (studio)');
    await save();
    await addThroughDialog('flac_recorder');
    await field('label').fill('FLAC');
    await browseTo(rec);
    await save();
    await addThroughDialog('local_device');
    await field('label').fill('Monitor');
    await save();
    await choose(row('Monitor').locator('.output-summary'), 'zorvi-virtual-mon');
    await until('the device stored', async () =>
      (await config()).outputs.find((o) => o.label === 'Monitor').device_name === 'zorvi-virtual-mon');
    // HLS is not offered by the dialog: it comes from a tool and is edited in the form.
    const c = await config();
    const seeded = { id: 'hls-seeded', output_type: 'hls', label: 'HLS', enabled: false, output_dir: 'hls_output',
      base_url: '', segment_secs: 6, max_segments: 5, file_extension: 'mp3', codec: 'mp3', codec_bitrate_kbps: 128 };
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...c, outputs: [...c.outputs, seeded] } })).status, 200);
    await reopenBroadcast();
    await row('HLS').getByRole('button', { name: 'Configure' }).click();
    await browseTo(hls);
    await field('segment_secs').fill('2');
    await save();

    const stored = Object.fromEntries((await config()).outputs.map((o) => [o.label, o]));
    const cases = [
      ['SRT', { output_type: 'srt', srt_mode: 'listener', srt_host: '127.0.0.1', srt_port: srtPort, srt_passphrase: PASSPHRASE }],
      ['RTP', { output_type: 'rtp', rtp_host: '127.0.0.1', rtp_port: rtpPort, rtp_payload_type: 14, codec: 'mp3', codec_bitrate_kbps: 128 }],
      ['Show File', { output_type: 'file', output_dir: rec, file_path: 'show_{date}.mp3', codec: 'mp3' }],
      ['WAV', { output_type: 'wav_recorder', output_dir: rec, file_path: 'recording.wav', wav_bit_depth: 32 }],
      ['FLAC', { output_type: 'flac_recorder', output_dir: rec, file_path: 'recording.flac' }],
      ['Monitor', { output_type: 'local_device', device_name: 'zorvi-virtual-mon' }],
      ['HLS', { output_type: 'hls', output_dir: hls, segment_secs: 2, max_segments: 5, file_extension: 'mp3' }],
    ];
    for (const [label, want] of cases) {
      assert.ok(stored[label], `${label} stored`);
      assert.deepEqual(pick(stored[label], ['enabled', ...Object.keys(want)]), { enabled: false, ...want }, label);
    }
    assert.equal(Object.keys(stored).length, 9);
  }],
  ['every kind goes on air by its row switch and is received: 9 / 9 On Air', async () => {
    const switchOn = async (label) => {
      await row(label).getByRole('switch').click();
      // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
      await until(`${label} on air`, async () => (await row(label).getByTestId('output-pill').textContent()) === 'On Air', 120000);
    };
    for (const label of ['Mirror', 'SRT', 'Show File', 'WAV', 'FLAC', 'Monitor', 'HLS']) await switchOn(label);
    assert.deepEqual(await mounts(), ['/live.mp3', '/shoutcast']);
    // The RTP output fails once the host refuses its packets (nobody listening), so its receiver
    // is bound first and its switch comes last, while the receiver runs.
    const rtp = receive('ffmpeg', ['-nostdin', '-v', 'error', '-i', `rtp://127.0.0.1:${rtpPort}`, '-t', '4',
      '-c', 'copy', '-f', 'mp3', '-y', join(home.root, 'rtp.mp3')]);
    await until('the RTP receiver bound', async () => udpBound(rtpPort));
    const srt = receive('srt-live-transmit', ['-q', `srt://127.0.0.1:${srtPort}?mode=caller&passphrase=${PASSPHRASE}`, 'file://con'], true);
    await switchOn('RTP');
    await until('the counter', async () => (await page.getByTestId('on-air-counter').textContent()) === '9 / 9 On Air');
    const rtpEnd = await ended(rtp, 'the RTP receiver');
    assert.equal(rtpEnd.code, 0, rtp.stderr());
    assert.equal(probe(join(home.root, 'rtp.mp3')), 'mp3,48000,2');
    srt.child.kill('SIGTERM');
    await ended(srt, 'srt-live-transmit');
    const srtFile = join(home.root, 'srt.mp3');
    writeFileSync(srtFile, srt.bytes());
    assert.equal(probe(srtFile), 'mp3,48000,2', srt.stderr());
    const playlist = join(hls, 'playlist.m3u8');
    const segments = await until('two HLS segments listed', async () => {
      if (!existsSync(playlist)) return false;
      const listed = readFileSync(playlist, 'utf8').split('\n').filter((l) => l !== '' && !l.startsWith('#'));
      return listed.length >= 2 && listed;
      // hang bound: two HLS segments of a few seconds each, written in real time.
    }, 120000);
    for (const seg of segments) assert.ok(existsSync(join(hls, seg)), seg);
    // ffprobe lists the playlist's stream once per program it finds.
    assert.equal(probe(playlist).split('\n')[0], 'mp3,48000,2');
  }],
  ['off air, the recordings and the monitor capture hold the tone', async () => {
    for (const label of ['Mirror', 'SRT', 'RTP', 'Show File', 'WAV', 'FLAC', 'Monitor', 'HLS']) {
      await row(label).getByRole('switch').click();
      // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
      await until(`${label} standby`, async () => (await row(label).getByTestId('output-pill').textContent()) === 'Standby', 120000);
    }
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(probe(join(rec, `show_${today}.mp3`)), 'mp3,48000,2');
    assert.equal(probe(join(rec, 'recording.wav')), 'pcm_f32le,48000,2');
    // The archive is finished by its writer after the stop; `flac -t` passes once it is.
    await until('flac -t passes', async () => spawnSync('flac', ['-t', '-s', join(rec, 'recording.flac')]).status === 0);
    const captures = readdirSync(cap).filter((f) => f.startsWith('zorvi-virtual-mon'));
    assert.equal(captures.length, 1, captures.join(' '));
    const stat = spawnSync('sox', [join(cap, captures[0]), '-n', 'stat'], { encoding: 'utf8' }).stderr;
    const rms = Number(/^RMS\s+amplitude:\s+(\S+)/m.exec(stat)?.[1]);
    assert.ok(rms > 0.01, stat);
  }],
  ['an Opus output is refused while MP3 runs, sending nothing', async () => {
    await addThroughDialog('icecast', 'opus:96');
    await field('label').fill('Opus Live');
    await field('host').fill('127.0.0.1');
    await field('port').fill(String(icecastPort));
    await field('mount').fill('/live.mp3');
    await choose(form().locator('.settings-field', { hasText: 'Encoder Preset' }), 'Opus 96 kbps');
    assert.equal(await field('mount').inputValue(), '/live.opus');
    await field('password').fill(sourcePassword);
    await save();
    const stored = (await config()).outputs.find((o) => o.label === 'Opus Live');
    assert.equal(stored.content_type, 'audio/ogg');
    await harness.clearTrace(studio);
    await row('Opus Live').getByRole('switch').click();
    const banner = page.getByTestId('outputs-banner');
    await banner.waitFor();
    assert.equal(await banner.locator('span').textContent(),
      '"Opus Live" needs OPUS but the running broadcast encodes MP3. Take the other outputs off air first.');
    await page.waitForTimeout(500);
    assert.deepEqual(await pageCalls('configure_broadcast', 'start_broadcast_output'), []);
    assert.ok(!(await mounts()).includes('/live.opus'));
    const enc = (await config()).encoder;
    assert.deepEqual([enc.encoder_type, enc.bitrate_kbps], ['mp3', 128]);
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    await row('Main').getByRole('switch').click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('the mount gone', async () => !(await mounts()).includes('/live.mp3'), 120000);
    await until('standby', async () => (await row('Main').getByTestId('output-pill').textContent()) === 'Standby');
  }],
  ['with nothing on air the Opus output starts the encoder it names', async () => {
    await harness.clearTrace(studio);
    await row('Opus Live').getByRole('switch').click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('the opus mount', async () => (await mounts()).includes('/live.opus'), 120000);
    const [cfgSent] = await pageCalls('configure_broadcast');
    assert.deepEqual([cfgSent.args.config.encoder.encoder_type, cfgSent.args.config.encoder.bitrate_kbps], ['opus', 96]);
    assert.equal(probe(`http://127.0.0.1:${icecastPort}/live.opus`).split(',')[0], 'opus');
    await row('Opus Live').getByRole('switch').click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('the opus mount gone', async () => !(await mounts()).includes('/live.opus'), 120000);
    await until('standby', async () => (await row('Opus Live').getByTestId('output-pill').textContent()) === 'Standby');
  }],
  ['a wrong password fails with its text, and Retry stops, configures and starts', async () => {
    await row('Main').getByRole('button', { name: 'Configure' }).click();
    await field('password').fill('not-the-password');
    await save();
    await row('Main').getByRole('switch').click();
    const panel = row('Main').getByTestId('output-error');
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('the failure', async () => (await panel.count()) === 1 && (await panel.textContent()).includes('Failed'), 120000);
    assert.equal(await panel.locator('span').first().textContent(), 'Authentication failed: Invalid password or username');
    const tip = await panel.locator('span').first().getAttribute('title');
    assert.ok(!tip.includes('not-the-password'), tip);
    const raw = (await tool(studio, 'get_broadcast_status')).body.outputs.find((o) => o.label === 'Main').last_error;
    assert.equal(tip, raw);
    await harness.clearTrace(studio);
    await panel.getByRole('button', { name: 'Retry' }).click();
    await until('the retry sent', async () => (await pageCalls('start_broadcast_output')).length === 1);
    const seq = (await pageCalls('stop_broadcast_output', 'configure_broadcast', 'start_broadcast_output')).map((e) => e.cmd);
    assert.deepEqual(seq, ['stop_broadcast_output', 'configure_broadcast', 'start_broadcast_output']);
  }],
  ['a port nobody listens on is explained', async () => {
    await addThroughDialog('icecast', 'mp3:128');
    await field('label').fill('Backup');
    await field('host').fill('127.0.0.1');
    await field('port').fill(String(deadPort));
    await field('mount').fill('/backup.mp3');
    await save();
    await row('Backup').getByRole('switch').click();
    const panel = row('Backup').getByTestId('output-error');
    // hang bound: a refused connect is answered at once; the guard covers a loaded machine.
    await until('the refusal text', async () => (await panel.count()) === 1 &&
      (await panel.locator('span').first().textContent()) === `Server is down or not reachable at 127.0.0.1:${deadPort} (Connection refused)`, 120000);
  }],
  ['the add dialog: a new pair switched to Opus, stored, and "Add anyway" at a sixth encoder', async () => {
    await page.getByRole('button', { name: 'Add Output', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Broadcast Output' });
    // The chosen tab is drawn apart from the other.
    const look = (name) => dialog.getByRole('tab', { name }).evaluate((e) => getComputedStyle(e).boxShadow);
    const [streaming, pcm] = ['Streaming & Encoders', 'Direct Studio Capture (PCM)'];
    assert.notEqual(await look(streaming), await look(pcm));
    assert.equal(await look(pcm), 'none');
    await dialog.locator('[data-type="icecast"]').click();
    await dialog.getByRole('button', { name: 'New combo' }).click();
    await dialog.locator('[data-bitrate="320"]').click();
    await dialog.locator('[data-codec="opus"]').click();
    assert.equal(await dialog.locator('[data-bitrate].selected').textContent(), '128k');
    await dialog.getByTestId('confirm-add').click();
    await form().waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('zorvi.encoderPresets.v1')));
    assert.deepEqual(stored.at(-1), { codec: 'opus', bitrate_kbps: 128 });
    await form().getByRole('button', { name: 'Cancel' }).click();
    // Five distinct pairs on file: mp3/128, opus/96 and three more by tool.
    const c = await config();
    const extra = [64, 160, 192].map((b, i) => ({ id: `x${i}`, output_type: 'file', label: `F${b}`, enabled: false, output_dir: home.root, file_path: `f${b}.mp3`, codec: 'mp3', codec_bitrate_kbps: b, stream_bitrate_kbps: b }));
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...c, outputs: [...c.outputs, ...extra] } })).status, 200);
    await page.locator('.settings-section-button[data-section="about"]').click();
    await page.locator('.settings-section-button[data-section="broadcast"]').click();
    await row('F192').waitFor();
    await page.getByRole('button', { name: 'Add Output', exact: true }).click();
    await dialog.locator('[data-type="icecast"]').click();
    await dialog.getByRole('button', { name: 'New combo' }).click();
    await dialog.locator('[data-codec="mp3"]').click();
    await dialog.locator('[data-bitrate="320"]').click();
    assert.equal(await dialog.getByTestId('confirm-add').textContent(), 'Add anyway');
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
  }],
  ['direct captures go on air beside the failed streams; the screenshot shows them', async () => {
    const c = await config();
    const pcm = [
      { id: 'mon', output_type: 'local_device', label: 'Studio Monitor', enabled: false, device_name: 'zorvi-virtual-mon' },
      { id: 'wav', output_type: 'wav_recorder', label: 'Archive WAV', enabled: false, output_dir: home.root, file_path: 'archive.wav', wav_bit_depth: 32 },
    ];
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...c, outputs: [...c.outputs, ...pcm] } })).status, 200);
    await page.locator('.settings-section-button[data-section="about"]').click();
    await page.locator('.settings-section-button[data-section="broadcast"]').click();
    for (const label of ['Studio Monitor', 'Archive WAV']) {
      await row(label).getByRole('switch').click();
      // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
      await until(`${label} on air`, async () => (await row(label).getByTestId('output-pill').textContent()) === 'On Air', 120000);
    }
    await until('the counter', async () => /^2 \/ \d+ On Air$/.test(await page.getByTestId('on-air-counter').textContent()));
    // Sixteen outputs: every top-bar button stays in the bar, before the tabs, which stay in the
    // window; each label keeps a few letters and keyboard focus brings the whole button into view.
    const bar = await page.getByTestId('topbar-outputs').boundingBox();
    const tabs = await page.locator('.topbar-tabs').boundingBox();
    assert.ok(bar.x + bar.width <= tabs.x, JSON.stringify({ bar, tabs }));
    assert.ok(tabs.x + tabs.width <= page.viewportSize().width, JSON.stringify(tabs));
    const buttons = page.locator('.topbar-outputs .output-button');
    assert.equal(await buttons.count(), (await config()).outputs.length);
    for (const b of await buttons.all()) {
      await b.focus();
      const box = await b.boundingBox();
      assert.ok(box.x >= bar.x - 1 && box.x + box.width <= bar.x + bar.width + 1, JSON.stringify({ box, bar }));
      assert.ok((await b.locator('.output-label').boundingBox()).width >= 20, await b.textContent());
    }
    await page.getByTestId('topbar-outputs').evaluate((e) => { e.scrollLeft = 0; });
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'studio-settings.png') });
  }],
  ['an unsaved new output is not in the top bar nor in any profile sent; a default device reads "System Default"', async () => {
    const c = await config();
    const mon = { id: 'mon-default', output_type: 'local_device', label: 'Default Monitor', enabled: false };
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...c, outputs: [...c.outputs, mon] } })).status, 200);
    await reopenBroadcast();
    assert.equal(await row('Default Monitor').locator('.output-summary .select-label').textContent(), 'System Default');

    await addThroughDialog('shoutcast');
    const pendingId = await page.locator('[data-testid="output-row"].open').getAttribute('data-output-id');
    const pendingLabel = await field('label').inputValue();
    const buttons = page.locator('.topbar-outputs .output-button');
    const stored = (await config()).outputs;
    assert.equal(await buttons.count(), stored.length);
    assert.ok(!(await buttons.locator('.output-label').allTextContents()).includes(pendingLabel), pendingLabel);
    await harness.clearTrace(studio);
    const f64 = buttons.filter({ hasText: 'F64' });
    await f64.click();
    await until('F64 configured and started', async () => (await pageCalls('start_broadcast_output')).length === 1);
    await until('F64 live', async () => (await row('F64').getByRole('switch').getAttribute('aria-checked')) === 'true');
    await f64.click();
    await until('F64 stopped', async () => (await row('F64').getByRole('switch').getAttribute('aria-checked')) === 'false');
    const sent = await pageCalls('configure_broadcast');
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args.config.outputs.map((o) => o.id), stored.map((o) => o.id));
    assert.ok(!JSON.stringify(sent).includes(pendingId));
    assert.deepEqual((await config()).outputs.map((o) => o.id), stored.map((o) => o.id));
    assert.equal(await page.locator('[data-testid="output-row"]').count(), stored.length + 1);
    await form().getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.locator('[data-testid="output-row"]').count(), stored.length);
  }],
  ['"Stop Output" stops an output whose form does not validate', async () => {
    const c = await config();
    // Stored by a tool without the stream name the form insists on; nobody listens on its port.
    const nameless = { id: 'nameless', output_type: 'shoutcast', label: 'Nameless', enabled: false, host: '127.0.0.1',
      port: deadPort, mount: '1', password: 'x', codec: 'mp3', codec_bitrate_kbps: 128, stream_bitrate_kbps: 128 };
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...c, outputs: [...c.outputs, nameless] } })).status, 200);
    await reopenBroadcast();
    const sw = row('Nameless').getByRole('switch');
    await sw.click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('Nameless live', async () => (await sw.getAttribute('aria-checked')) === 'true', 120000);
    await row('Nameless').getByRole('button', { name: 'Inspect' }).click();
    await harness.clearTrace(studio);
    await form().getByRole('button', { name: 'Stop Output' }).click();
    // hang bound: an output's connect to or end at the local peer, a second or two when quiet.
    await until('Nameless stopped', async () => (await sw.getAttribute('aria-checked')) === 'false', 120000);
    assert.deepEqual((await pageCalls('stop_broadcast_output', 'configure_broadcast')).map((e) => [e.cmd, e.args.outputId]),
      [['stop_broadcast_output', 'nameless']]);
    assert.equal(await form().locator('.output-form-error').count(), 0);
    await form().getByRole('button', { name: 'Cancel' }).click();
  }],
  ['enabled Icecast outputs whose hosts differ in case collide on one endpoint', async () => {
    const before = await config();
    const twin = { output_type: 'icecast', enabled: true, port: icecastPort, password: sourcePassword,
      codec: 'mp3', codec_bitrate_kbps: 128, stream_bitrate_kbps: 128 };
    const twins = [
      { ...twin, id: 'case-a', label: 'Primary', host: 'localhost', mount: 'live' },
      { ...twin, id: 'case-b', label: 'Secondary', host: 'LocalHost', mount: '/LIVE' },
    ];
    assert.equal((await tool(studio, 'configure_broadcast', { config: { ...before, outputs: [...before.outputs, ...twins] } })).status, 200);
    await reopenBroadcast();
    await row('Secondary').getByRole('button', { name: 'Configure' }).click();
    await harness.clearTrace(studio);
    await form().getByRole('button', { name: 'Save Changes' }).click();
    assert.equal(await formError(), `Another enabled output ("Primary") already uses endpoint LocalHost:${icecastPort}/LIVE.`);
    assert.deepEqual(await pageCalls('configure_broadcast'), []);
    await form().getByRole('button', { name: 'Cancel' }).click();
    assert.equal((await tool(studio, 'configure_broadcast', { config: before })).status, 200);
    await reopenBroadcast();
    await until('the twins gone', async () => (await row('Secondary').count()) === 0);
  }],
  ['neither secret reaches stderr, the trace, the console, the page text or local storage', async () => {
    const trace = JSON.stringify(await harness.readTrace(studio));
    const body = await page.evaluate(() => document.body.innerText);
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const secret of [sourcePassword, PASSPHRASE, 'not-the-password']) {
      assert.ok(!studio.stderr().includes(secret), `stderr has ${secret}`);
      assert.ok(!trace.includes(secret), `trace has ${secret}`);
      assert.ok(!consoleLines.some((l) => l.includes(secret)), `console has ${secret}`);
      assert.ok(!body.includes(secret), `page text has ${secret}`);
      assert.ok(!storage.includes(secret), `storage has ${secret}`);
    }
    assert.ok(trace.includes('[REDACTED]'));
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio }), () => {
  for (const r of receivers) if (r.child.exitCode === null && r.child.signalCode === null) r.child.kill('SIGKILL');
  try {
    execFileSync('bash', [peerScript, 'stop', home.root]);
  } catch (e) {
    console.log(`icecast stop: ${e}`);
  }
}));
