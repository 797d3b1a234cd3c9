// The broadcast outputs editor against the real program and a real icecast2 on loopback:
// outputs added through the dialog and the form, validated, taken on air by their row switch,
// refused when the running encoder cannot feed them, failed and retried, and their secrets
// kept out of every text the page or the program writes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('settings-outputs');
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'icecast-peer.sh');
const shots = join(buildDir, 'e2e-shots');
const PASSPHRASE = 'studio-srt-pass-16';
let studio, browser, page, icecastPort, shoutcastPort, sourcePassword, deadPort, srtPort;
const consoleLines = [];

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
const probe = (url) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0',
  '-show_entries', 'stream=codec_name,sample_rate,channels', '-of', 'csv=p=0', url],
{ encoding: 'utf8', timeout: 20000 }).trim();

const formError = () => form().locator('.output-form-error span').textContent();

await run('settings_outputs_peer', [
  ['icecast2 and the program start; the page opens on Studio Settings', async () => {
    icecastPort = Number(execFileSync('bash', [peerScript, 'start', home.root], { encoding: 'utf8' }).trim());
    const env = readFileSync(join(home.root, 'icecast', 'peer.env'), 'utf8');
    sourcePassword = /^SOURCE_PASSWORD=(.*)$/m.exec(env)[1];
    shoutcastPort = Number(/^SHOUTCAST_PORT=(.*)$/m.exec(env)[1]);
    deadPort = await freePort();
    srtPort = await freePort();
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    page.on('console', (m) => consoleLines.push(m.text()));
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(studio.url);
    await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 15000 });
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
    await until('the mount on icecast', async () => (await mounts()).includes('/live.mp3'), 20000);
    await until('the counter', async () => (await page.getByTestId('on-air-counter').textContent()) === '1 / 3 On Air');
    await until('the pill', async () => (await row('Main').getByTestId('output-pill').textContent()) === 'On Air');
    assert.equal(probe(`http://127.0.0.1:${icecastPort}/live.mp3`), 'mp3,48000,2');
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
    await until('the mount gone', async () => !(await mounts()).includes('/live.mp3'), 20000);
    await until('standby', async () => (await row('Main').getByTestId('output-pill').textContent()) === 'Standby');
  }],
  ['with nothing on air the Opus output starts the encoder it names', async () => {
    await harness.clearTrace(studio);
    await row('Opus Live').getByRole('switch').click();
    await until('the opus mount', async () => (await mounts()).includes('/live.opus'), 20000);
    const [cfgSent] = await pageCalls('configure_broadcast');
    assert.deepEqual([cfgSent.args.config.encoder.encoder_type, cfgSent.args.config.encoder.bitrate_kbps], ['opus', 96]);
    assert.equal(probe(`http://127.0.0.1:${icecastPort}/live.opus`).split(',')[0], 'opus');
    await row('Opus Live').getByRole('switch').click();
    await until('the opus mount gone', async () => !(await mounts()).includes('/live.opus'), 20000);
    await until('standby', async () => (await row('Opus Live').getByTestId('output-pill').textContent()) === 'Standby');
  }],
  ['a wrong password fails with its text, and Retry stops, configures and starts', async () => {
    await row('Main').getByRole('button', { name: 'Configure' }).click();
    await field('password').fill('not-the-password');
    await save();
    await row('Main').getByRole('switch').click();
    const panel = row('Main').getByTestId('output-error');
    await until('the failure', async () => (await panel.count()) === 1 && (await panel.textContent()).includes('Failed'), 30000);
    assert.equal(await panel.locator('span').first().textContent(), 'Authentication failed: Invalid password or username');
    const tip = await panel.locator('span').first().getAttribute('title');
    assert.ok(!tip.includes('not-the-password'), tip);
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
    await until('the refusal text', async () => (await panel.count()) === 1 &&
      (await panel.locator('span').first().textContent()) === `Server is down or not reachable at 127.0.0.1:${deadPort} (Connection refused)`, 30000);
  }],
  ['the add dialog: a new pair switched to Opus, stored, and "Add anyway" at a sixth encoder', async () => {
    await page.getByRole('button', { name: 'Add Output', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Broadcast Output' });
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
      await until(`${label} on air`, async () => (await row(label).getByTestId('output-pill').textContent()) === 'On Air', 20000);
    }
    await until('the counter', async () => /^2 \/ \d+ On Air$/.test(await page.getByTestId('on-air-counter').textContent()));
    // Many outputs: every top-bar button stays in the bar, before the tabs, which stay in the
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
  try {
    execFileSync('bash', [peerScript, 'stop', home.root]);
  } catch (e) {
    console.log(`icecast stop: ${e}`);
  }
}));
