#!/usr/bin/env node
// The broadcast outputs editor in the studio's page (Chromium) against a real icecast2 on
// loopback, each figure against a reference in the same run:
//  - a click on an Icecast row switch until icecast2 lists the mount, vs spawning ffmpeg as
//    an Icecast source until the same listing shows its mount (median of 5; goal: at most 1.0x);
//  - with nine outputs live and the editor open: one status poll answered and the rows
//    committed, vs a bare `get_broadcast_status` invoked from the page (median of 20; goal:
//    at most 1.3x).
// Usage: node bench/outputs_page.mjs BUILD_DIR   (a release build is what the goals mean)
import { execFileSync, spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, makeHome, startStudio, openBrowser, tool, until } from '../tests/e2e/harness.mjs';
import { installAnswerClock } from './page_timing.mjs';

const buildDir = process.argv[2];
if (!buildDir) {
  console.error('usage: node bench/outputs_page.mjs BUILD_DIR');
  process.exit(2);
}
const home = makeHome('bench-outputs');
const peer = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'support', 'icecast-peer.sh');
const port = Number(execFileSync('bash', [peer, 'start', home.root], { encoding: 'utf8' }).trim());
const env = readFileSync(join(home.root, 'icecast', 'peer.env'), 'utf8');
const password = /^SOURCE_PASSWORD=(.*)$/m.exec(env)[1];
const scPort = Number(/^SHOUTCAST_PORT=(.*)$/m.exec(env)[1]);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)} ms`;

async function mounts() {
  const r = await fetch(`http://127.0.0.1:${port}/status-json.xsl`);
  const s = (await r.json()).icestats.source;
  const list = s === undefined ? [] : Array.isArray(s) ? s : [s];
  return list.filter((x) => x.listenurl).map((x) => new URL(x.listenurl).pathname);
}
const listed = async (m, want) => (await mounts()).includes(m) === want;
// Bounded, so a switch that did not do what was asked ends the run with a message, not a hang.
async function waitListed(m, want, t0) {
  for (;;) {
    if (await listed(m, want)) return performance.now() - t0;
    if (performance.now() - t0 > 30000) throw new Error(`${m} still ${want ? 'not listed' : 'listed'} after 30 s`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

const ice = (id, mount, extra = {}) => ({
  id, output_type: 'icecast', label: id, enabled: false, host: '127.0.0.1', port, mount,
  password, codec: 'mp3', codec_bitrate_kbps: 128, stream_bitrate_kbps: 128, ...extra,
});
const encoder = { encoder_type: 'mp3', bitrate_kbps: 128, quality: 3, bits_per_sample: 16, bit_depth: 16 };

const studio = await startStudio(buildDir, home, await freePort());
const browser = await openBrowser(home);
await installAnswerClock(browser.context);
let ffmpeg;
let rtpSink;
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(studio.url);
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 15000 });
  await tool(studio, 'configure_broadcast', { config: { encoder, outputs: [ice('bench', '/bench.mp3')] } });
  await page.locator('.topbar-settings').click();
  const sw = page.locator('[data-output-id="bench"] [role="switch"]');
  await sw.waitFor();

  const click = [];
  const ref = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    await sw.click();
    click.push(await waitListed('/bench.mp3', true, t0));
    await until('switch settled on', async () => (await sw.isEnabled()) && (await sw.getAttribute('aria-checked')) === 'true');
    await sw.click();
    await waitListed('/bench.mp3', false, performance.now());
    await until('switch settled', async () => (await sw.isEnabled()) && (await sw.getAttribute('aria-checked')) === 'false');

    const r0 = performance.now();
    ffmpeg = spawn('ffmpeg', ['-loglevel', 'error', '-re', '-f', 'lavfi', '-i', 'sine=f=1000:r=48000', '-ac', '2',
      '-c:a', 'libmp3lame', '-b:a', '128k', '-content_type', 'audio/mpeg', '-f', 'mp3',
      `icecast://source:${password}@127.0.0.1:${port}/ref.mp3`], { stdio: 'ignore' });
    ref.push(await waitListed('/ref.mp3', true, r0));
    ffmpeg.kill('SIGTERM');
    await new Promise((r) => ffmpeg.on('exit', r));
    ffmpeg = undefined;
    await waitListed('/ref.mp3', false, performance.now());
  }
  console.log(`switch click → mount listed: median ${median(click).toFixed(1)} ms (${spread(click)})`);
  console.log(`ffmpeg spawn → mount listed: median ${median(ref).toFixed(1)} ms (${spread(ref)})`);
  console.log(`ratio ${(median(click) / median(ref)).toFixed(2)} (goal ≤ 1.0)`);

  // Nine outputs live, the editor open. The RTP output gets a receiver: with nobody on its port
  // every send is refused, the output keeps falling to "reconnecting" and each poll redraws its
  // row, which is that failure's cost and not a routine poll's.
  // RTP ports are even by convention.
  for (;;) {
    rtpSink = createSocket('udp4');
    await new Promise((resolve, reject) => { rtpSink.once('error', reject); rtpSink.bind(0, '127.0.0.1', resolve); });
    if (rtpSink.address().port % 2 === 0) break;
    rtpSink.close();
  }
  const rtpPort = rtpSink.address().port;
  const outputs = [
    ice('i1', '/a.mp3'), ice('i2', '/b.mp3'), ice('i3', '/c.mp3'),
    { ...ice('sc', '1', { output_type: 'shoutcast', port: scPort, stream_name: 'bench' }) },
    { id: 'f1', output_type: 'file', label: 'f1', enabled: false, output_dir: home.root, file_path: 'f1.mp3', codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'h1', output_type: 'hls', label: 'h1', enabled: false, output_dir: join(home.root, 'hls'), segment_secs: 2, max_segments: 5, file_extension: 'mp3', codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'r1', output_type: 'rtp', label: 'r1', enabled: false, rtp_host: '127.0.0.1', rtp_port: rtpPort, rtp_payload_type: 14, codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'w1', output_type: 'wav_recorder', label: 'w1', enabled: false, output_dir: home.root, file_path: 'w1.wav', wav_bit_depth: 16 },
    { id: 'l1', output_type: 'local_device', label: 'l1', enabled: false, device_name: 'zorvi-virtual-mon' },
  ];
  await tool(studio, 'configure_broadcast', { config: { encoder, outputs } });
  for (const o of outputs) await tool(studio, 'start_broadcast_output', { outputId: o.id });
  await until('nine outputs on air', async () => {
    const st = (await tool(studio, 'get_broadcast_status')).body;
    return st.outputs.length === 9 && st.outputs.every((o) => o.state === 'on_air');
  }, 20000);
  await page.locator('.settings-section-button[data-section="about"]').click();
  await page.locator('.settings-section-button[data-section="broadcast"]').click();
  await until('nine rows live', async () => (await page.locator('[data-testid="output-row"] [role="switch"][aria-checked="true"]').count()) === 9, 20000);
  const figures = await page.evaluate(async () => {
    const t = window.__zorviTest;
    const nextTask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
    const rows = document.querySelector('[data-testid="outputs-editor"]');
    // The poll ends when the page is done with its answer: when the refresh has resolved, or at
    // the editor's last change if React committed one later. The task after the answer is only
    // waited for to see such a late commit; whatever else runs in it is not the poll's.
    const poll = async () => {
      let last = 0;
      let changes = 0;
      const mo = new MutationObserver((records) => { last = performance.now(); changes += records.length; });
      mo.observe(rows, { childList: true, subtree: true, attributes: true, characterData: true });
      const t0 = performance.now();
      await t.refreshBroadcastStatus();
      const t1 = performance.now();
      await nextTask();
      const t2 = performance.now();
      if (mo.takeRecords().length > 0) { last = performance.now(); changes += 1; }
      mo.disconnect();
      const arrived = window.__answerClock.arrival('get_broadcast_status', t0);
      return { committed: Math.max(t1, last) - t0, nextTask: t2 - t0, changed: changes > 0, after: Math.max(t1, last) - arrived };
    };
    const bare = async () => {
      const t0 = performance.now();
      await t.invoke('get_broadcast_status');
      const t1 = performance.now();
      return { total: t1 - t0, after: t1 - window.__answerClock.arrival('get_broadcast_status', t0) };
    };
    const out = { poll: [], bare: [], nextTask: [], changed: 0, pollAfter: [], bareAfter: [] };
    for (let i = 0; i < 23; i++) {
      // Alternated, so neither side always follows the other's leftovers.
      const order = i % 2 === 0 ? ['bare', 'poll'] : ['poll', 'bare'];
      for (const which of order) {
        if (which === 'bare') {
          const b = await bare();
          if (i >= 3) { out.bare.push(b.total); out.bareAfter.push(b.after); }
        } else {
          const p = await poll();
          if (i >= 3) { out.poll.push(p.committed); out.nextTask.push(p.nextTask); out.changed += p.changed ? 1 : 0; out.pollAfter.push(p.after); }
        }
        await nextTask();
      }
    }
    return out;
  });
  console.log(`status poll → rows committed: median ${median(figures.poll).toFixed(2)} ms (${spread(figures.poll)}; ${figures.changed} of ${figures.poll.length} changed the editor)`);
  console.log(`bare get_broadcast_status:    median ${median(figures.bare).toFixed(2)} ms (${spread(figures.bare)})`);
  console.log(`ratio ${(median(figures.poll) / median(figures.bare)).toFixed(2)} (goal ≤ 1.3)`);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  console.log(`(the page's work after the answer arrived, mean: poll ${mean(figures.pollAfter).toFixed(2)} ms, bare ${mean(figures.bareAfter).toFixed(2)} ms;`);
  console.log(` until the next task after the answer instead: median ${median(figures.nextTask).toFixed(2)} ms, ratio ${(median(figures.nextTask) / median(figures.bare)).toFixed(2)})`);
} finally {
  if (ffmpeg) ffmpeg.kill('SIGKILL');
  rtpSink?.close();
  await browser.context.close();
  await studio.stop().catch((e) => console.error(`${e}`));
  execFileSync('bash', [peer, 'stop', home.root]);
  home.remove();
}
