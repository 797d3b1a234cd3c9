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
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, makeHome, startStudio, openBrowser, tool, until } from '../tests/e2e/harness.mjs';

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
async function waitListed(m, want, t0) {
  for (;;) {
    if (await listed(m, want)) return performance.now() - t0;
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
let ffmpeg;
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
    await until('switch settled', async () => (await sw.isEnabled()));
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

  // Nine outputs live, the editor open.
  const outputs = [
    ice('i1', '/a.mp3'), ice('i2', '/b.mp3'), ice('i3', '/c.mp3'),
    { ...ice('sc', '1', { output_type: 'shoutcast', port: scPort, stream_name: 'bench' }) },
    { id: 'f1', output_type: 'file', label: 'f1', enabled: false, output_dir: home.root, file_path: 'f1.mp3', codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'h1', output_type: 'hls', label: 'h1', enabled: false, output_dir: join(home.root, 'hls'), segment_secs: 2, max_segments: 5, file_extension: 'mp3', codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'r1', output_type: 'rtp', label: 'r1', enabled: false, rtp_host: '127.0.0.1', rtp_port: 2 * Math.floor((await freePort()) / 2), rtp_payload_type: 14, codec: 'mp3', codec_bitrate_kbps: 128 },
    { id: 'w1', output_type: 'wav_recorder', label: 'w1', enabled: false, output_dir: home.root, file_path: 'w1.wav', wav_bit_depth: 16 },
    { id: 'l1', output_type: 'local_device', label: 'l1', enabled: false, device_name: 'zorvi-virtual-mon' },
  ];
  await tool(studio, 'configure_broadcast', { config: { encoder, outputs } });
  for (const o of outputs) await tool(studio, 'start_broadcast_output', { outputId: o.id });
  await page.locator('.settings-section-button[data-section="about"]').click();
  await page.locator('.settings-section-button[data-section="broadcast"]').click();
  await until('nine rows live', async () => (await page.locator('[data-testid="output-row"] [role="switch"][aria-checked="true"]').count()) === 9, 20000);
  const figures = await page.evaluate(async () => {
    const t = window.__zorviTest;
    // A zero-delay task: React has committed the store change by the time it runs.
    const nextTask = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
    const poll = [];
    const bare = [];
    const only = [];
    const task = [];
    const bareTask = [];
    for (let i = 0; i < 23; i++) {
      let t0 = performance.now();
      await t.invoke('get_broadcast_status');
      if (i >= 3) bare.push(performance.now() - t0);
      await nextTask();
      t0 = performance.now();
      await t.refreshBroadcastStatus();
      const t1 = performance.now();
      await nextTask();
      if (i >= 3) { poll.push(performance.now() - t0); only.push(t1 - t0); }
      t0 = performance.now();
      await nextTask();
      if (i >= 3) task.push(performance.now() - t0);
      // The bare invoke waited for the same task boundary: what the page's other work costs
      // after an answer, with nothing of the poll applied.
      t0 = performance.now();
      await t.invoke('get_broadcast_status');
      await nextTask();
      if (i >= 3) bareTask.push(performance.now() - t0);
      await nextTask();
    }
    return { poll, bare, only, task, bareTask };
  });
  console.log(`status poll → rows committed: median ${median(figures.poll).toFixed(2)} ms (${spread(figures.poll)})`);
  console.log(`bare get_broadcast_status:    median ${median(figures.bare).toFixed(2)} ms (${spread(figures.bare)})`);
  console.log(`ratio ${(median(figures.poll) / median(figures.bare)).toFixed(2)} (goal ≤ 1.3)`);
  console.log(`(refresh alone: median ${median(figures.only).toFixed(2)} ms; an empty task, which the poll's figure includes and the bare one does not: median ${median(figures.task).toFixed(2)} ms;`);
  console.log(` bare invoke then one task: median ${median(figures.bareTask).toFixed(2)} ms, ratio ${(median(figures.poll) / median(figures.bareTask)).toFixed(2)})`);
} finally {
  if (ffmpeg) ffmpeg.kill('SIGKILL');
  await browser.context.close();
  await studio.stop().catch((e) => console.error(`${e}`));
  execFileSync('bash', [peer, 'stop', home.root]);
  home.remove();
}
