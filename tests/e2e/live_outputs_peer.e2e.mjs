// The top bar's output buttons against the real program and a real icecast2 on loopback: go
// live and off air with a click, the mount appearing and leaving, a wrong password shown as the
// status gives it, and an output of another codec refused while the broadcast runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, openStudioPage, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('outputs');
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'icecast-peer.sh');
let studio, browser, page, icecastPort, sourcePassword;

const pageTrace = async () => (await harness.readTrace(studio)).filter((e) => e.client === 'page');
const only = (entries, ...cmds) => entries.filter((e) => cmds.includes(e.cmd));

// The mounts icecast serves, sorted.
async function mounts() {
  const r = await fetch(`http://127.0.0.1:${icecastPort}/status-json.xsl`);
  const s = (await r.json()).icestats.source;
  const list = s === undefined ? [] : Array.isArray(s) ? s : [s];
  return list.map((x) => new URL(x.listenurl).pathname).sort();
}

const output = (id, label, mount, extra = {}) => ({
  id, output_type: 'icecast', label, enabled: true, host: '127.0.0.1', port: icecastPort,
  mount, password: sourcePassword, ...extra,
});
const config = (outputs) => ({
  config: {
    encoder: { encoder_type: 'mp3', bitrate_kbps: 128, quality: 3, bits_per_sample: 16, bit_depth: 16 },
    outputs, webhook_url: null,
  },
});

async function openPage() {
  if (browser) await browser.context.close();
  browser = await openBrowser(home);
  page = await openStudioPage(browser, studio);
  await page.locator('.deck-strip').first().waitFor();
}

const button = (id) => page.locator(`.output-button[data-output-id="${id}"]`);
const look = async (id) => ({ tone: await button(id).getAttribute('data-tone'), title: await button(id).getAttribute('title') });

await run('live_outputs', [
  ['icecast2 and the program start', async () => {
    icecastPort = Number(execFileSync('bash', [peerScript, 'start', home.root], { encoding: 'utf8' }).trim());
    const env = readFileSync(join(home.root, 'icecast', 'peer.env'), 'utf8');
    sourcePassword = /^SOURCE_PASSWORD=(.*)$/m.exec(env)[1];
    studio = await startStudio(buildDir, home, await freePort());
  }],
  ['an enabled icecast output is a grey button that goes live with a click', async () => {
    const r = await tool(studio, 'configure_broadcast', config([
      output('main', 'Main Stream', '/live.mp3'),
      output('opus', 'Opus Stream', '/x.opus', { enabled: false }),
    ]));
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await openPage();
    await button('main').waitFor();
    assert.deepEqual(await look('main'), { tone: 'idle', title: 'Go live: Main Stream' });
    await harness.clearTrace(studio);
    await button('main').click();
    await until('the live button', async () =>
      JSON.stringify(await look('main')) === JSON.stringify({ tone: 'live', title: 'Stop Main Stream' }));
    const t = await pageTrace();
    // The status poll runs on its own timer, so it may fall between the two.
    const sw = only(t, 'configure_broadcast', 'start_broadcast_output');
    const start = sw.findIndex((e) => e.cmd === 'start_broadcast_output');
    assert.ok(start > 0 && sw[start - 1].cmd === 'configure_broadcast', JSON.stringify(sw.map((e) => e.cmd)));
    assert.deepEqual(sw[start].args, { outputId: 'main' });
    assert.ok(t.some((e) => e.cmd === 'get_broadcast_status' && e.seq > sw[start].seq));
    await until('the mount on icecast', async () => (await mounts()).includes('/live.mp3'));
  }],
  ['an output of another codec is refused while the mp3 broadcast runs', async () => {
    await harness.clearTrace(studio);
    await button('opus').click();
    const notice = page.getByTestId('broadcast-error');
    await notice.waitFor();
    assert.equal(await notice.locator('.topbar-error-text').textContent(),
      '"Opus Stream" needs OPUS but the running broadcast encodes MP3. Take the other outputs off air first.');
    await page.waitForTimeout(300); // hang bound: not a bound, the window in which nothing may be sent
    const sent = only(await pageTrace(), 'configure_broadcast', 'start_broadcast_output', 'stop_broadcast_output');
    assert.deepEqual(sent, []);
    assert.deepEqual(await mounts(), ['/live.mp3']);
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);
  }],
  ['a second click takes it off air: the mount leaves, the button greys after a poll', async () => {
    await harness.clearTrace(studio);
    await button('main').click();
    await until('the mount gone', async () => !(await mounts()).includes('/live.mp3'));
    await until('the grey button', async () =>
      JSON.stringify(await look('main')) === JSON.stringify({ tone: 'idle', title: 'Go live: Main Stream' }));
    const stops = only(await pageTrace(), 'stop_broadcast_output');
    assert.deepEqual(stops.map((e) => e.args), [{ outputId: 'main' }]);
  }],
  ['a wrong password shows what the status gives', async () => {
    const r = await tool(studio, 'configure_broadcast', config([
      output('main', 'Main Stream', '/live.mp3', { password: 'not-the-password' }),
    ]));
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await openPage();
    await button('main').click();
    // Settles on failed (red, with the back end's error) or reconnecting (amber).
    const seen = await until('a failed or reconnecting button', async () => {
      const l = await look('main');
      return (l.tone === 'failed' || l.tone === 'reconnecting') && l;
      // hang bound: the peer's end is seen at the encoder's next write, a second or two quiet.
    }, 120000);
    const status = (await tool(studio, 'get_broadcast_status')).body;
    const entry = status.outputs.find((o) => o.id === 'main');
    assert.ok(entry, JSON.stringify(status));
    // The server refused the source: the status says why, without the password.
    assert.ok(entry.last_error, JSON.stringify(entry));
    assert.ok(!JSON.stringify(status).includes('not-the-password'), 'the password is not shown');
    if (seen.tone === 'failed') {
      assert.match(seen.title, /^Connection failed: Main Stream \(.+\) \(Click to stop\)$/);
      assert.ok(seen.title.includes(entry.last_error), `${seen.title} vs ${entry.last_error}`);
    } else {
      assert.equal(seen.title, 'Stop Main Stream');
    }
    await button('main').click();
    await until('the grey button', async () => (await look('main')).tone === 'idle');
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
