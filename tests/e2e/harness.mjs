// Drives the real program in Debian's Chromium: start/stop `zorvi --headless` in a private
// temp home, open its printed address in a fresh browser profile, fail on page errors.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, chmodSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows',
];

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One test's folders: home, data, runtime (0700) and browser profile.
export function makeHome(name) {
  const root = mkdtempSync(join(tmpdir(), `zorvi-e2e-${name}-`));
  const dirs = { root, home: join(root, 'home'), data: join(root, 'data'),
                 runtime: join(root, 'run'), profile: join(root, 'profile') };
  for (const d of [dirs.home, dirs.data, dirs.runtime, dirs.profile]) mkdirSync(d);
  chmodSync(dirs.runtime, 0o700);
  return { ...dirs, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts the program; resolves once it printed its address.
export function startStudio(buildDir, home, port, { testHooks = true } = {}) {
  const args = ['--headless', '--audio-host', 'virtual', '--data-dir', home.data,
                '--port', String(port)];
  if (testHooks) args.push('--test-hooks');
  const env = { ...process.env, HOME: home.home, XDG_RUNTIME_DIR: home.runtime,
                XDG_CONFIG_HOME: join(home.home, '.config'),
                XDG_DATA_HOME: join(home.home, '.local', 'share'), TZ: 'UTC' };
  const child = spawn(join(buildDir, 'zorvi'), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = '';
    // hang bound: the start-up (a database restore and the default pads decoded) takes a few
    // seconds of an ASan build on a quiet machine and over 20 s with the machine's cores busy.
    const timer = setTimeout(() => reject(new Error(`no address printed within 120 s:\n${stderr}`)), 120000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /zorvi: studio at (\S+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      const url = m[1];
      const token = url.split('#t=')[1];
      resolve({
        url, token, port, child, stderr: () => stderr,
        // SIGTERM by pid; the program must end cleanly.
        stop: async () => {
          child.kill('SIGTERM');
          // The guard is cleared after the exit, or it keeps node running for its whole length.
          // hang bound: the close itself takes well under a second, but the kernel's teardown of
          // an ASan build's memory runs in the last thread to leave, a scan worker at nice 10
          // when a scan runs: seconds on a busy machine.
          let guard;
          const end = await Promise.race([exited,
            new Promise((r) => { guard = setTimeout(() => r(null), 120000); })]);
          clearTimeout(guard);
          if (!end) { child.kill('SIGKILL'); throw new Error('studio did not stop within 120 s'); }
          if (end.code !== 0) throw new Error(`studio exited with ${JSON.stringify(end)}:\n${stderr}`);
        },
      });
    });
    exited.then((e) => { clearTimeout(timer); reject(new Error(`studio ended early ${JSON.stringify(e)}:\n${stderr}`)); });
  });
}

// A command over the token-gated HTTP interface (what the tool channel uses).
export async function tool(studio, cmd, args = {}) {
  const r = await fetch(`http://127.0.0.1:${studio.port}/ipc/${cmd}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${studio.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
}

// The playout rows titled `title`, once there is at least one or `waitMs` has passed.
export async function playoutRows(studio, title, waitMs = 0) {
  const end = Date.now() + waitMs;
  for (;;) {
    const r = await tool(studio, 'get_playout_log', { limit: 100 });
    if (r.status !== 200) throw new Error(`get_playout_log answered ${r.status}: ${JSON.stringify(r.body)}`);
    const rows = r.body.filter((row) => row.title === title);
    if (rows.length > 0 || Date.now() >= end) return rows;
    await new Promise((done) => setTimeout(done, 100));
  }
}

// Test hooks of the shell (the program runs with --test-hooks). Each throws on a refusal.
async function hook(studio, cmd, args) {
  const r = await tool(studio, `plugin:test|${cmd}`, args);
  if (r.status !== 200) throw new Error(`plugin:test|${cmd} answered ${r.status}: ${JSON.stringify(r.body)}`);
  return r.body;
}

// The next call of `cmd` (from the page or a tool) is answered with `message` and not run.
export const failNext = (studio, cmd, message) => hook(studio, 'fail_next', { cmd, message });

// Every call since start or the last clear, in arrival order:
// [{seq, client: 'page'|'tool', cmd, args, received_ms, answered_ms, ok, error?}]
// (times in ms on one monotonic clock; answered_ms and ok are null while a call runs).
export const readTrace = (studio, since) =>
  hook(studio, 'trace', since === undefined ? {} : { since });

export const clearTrace = (studio) => hook(studio, 'clear_trace', {});

// The next `plugin:dialog|open` resolves with `answer` (absolute path, list of them, or null)
// instead of showing the in-page chooser. Several queue up in order.
export const scriptDialog = (studio, answer) => hook(studio, 'dialog_answer', { answer });

// A fresh browser on the profile; `problems` collects what must fail the test.
// `options` go to the browser context as they are (a time zone, a viewport).
export async function openBrowser(home, options = {}) {
  const context = await chromium.launchPersistentContext(home.profile, {
    executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS, headless: true, ...options,
  });
  const problems = [];
  const warnings = [];
  const watch = (page) => {
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
      else if (m.type() === 'warning') warnings.push(m.text());
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('dialog', (d) => { problems.push(`page dialog: ${d.message()}`); d.dismiss().catch(() => {}); });
  };
  context.on('page', watch);
  for (const p of context.pages()) watch(p);
  // hang bound: every action and wait of a page that states no length of its own; a page
  // answers a click or draws a studio answer within a second or two on a quiet machine.
  context.setDefaultTimeout(60000);
  // hang bound: a load of the page from an ASan studio, seconds on a quiet machine.
  context.setDefaultNavigationTimeout(120000);
  // Reported from inside the page, since CSP violations do not all reach the console.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return { context, problems, warnings };
}

// Runs named checks in order; prints each outcome, exits 1 on the first failure.
export async function run(name, checks, cleanup) {
  let failed = false;
  try {
    for (const [label, fn] of checks) {
      try {
        await fn();
        console.log(`ok   ${label}`);
      } catch (e) {
        console.log(`FAIL ${label}\n${e && e.stack ? e.stack : e}`);
        failed = true;
        break;
      }
    }
  } finally {
    try { await cleanup(failed); } catch (e) { console.log(`cleanup: ${e}`); failed = true; }
  }
  if (failed) { console.log(`${name}: failed`); process.exit(1); }
  console.log(`${name}: passed`);
}

// Retries `fn` every 100 ms until it answers something truthy and answers that; a throw counts
// as not yet. Fails after `ms` with the last answer or error.
// hang bound: the default is for a page's or the studio's answer, a second or two when quiet;
// scans and decodes state their own.
export async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      // An error's message is not one of its own JSON fields.
      const shown = last instanceof Error ? String(last) : JSON.stringify(last);
      throw new Error(`timed out waiting for ${what} (last: ${shown})`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A new tab of `browser` on the studio's page, once the page's test hooks are up.
export async function openStudioPage(browser, studio) {
  const page = await browser.context.newPage();
  await page.goto(studio.url);
  // hang bound: the page's start-up, a few seconds quiet, far more with the machine's cores busy.
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
  return page;
}

// The cleanup for run(): a screenshot after a failure, then the browser and the studio closed
// and the home folder removed (kept after a failure). `current` answers { page, browser, studio }
// as they stand at the end; `more(failed)` runs before the folder goes.
export function finishRun(home, current, more) {
  return async (failed) => {
    const { page, browser, studio } = current();
    // A page that failed its start-up was never handed back: the last one opened stands in.
    const shown = page ?? browser?.context.pages().at(-1);
    if (failed && shown) await shown.screenshot({ path: `${home.root}/failure.png` }).catch(() => {});
    // The page's last calls as the studio saw them (an unanswered one shows what it waits on).
    if (failed && studio) {
      const calls = await readTrace(studio).catch(() => []);
      const last = calls.filter((c) => c.client === 'page').slice(-15)
        .map((c) => `${c.seq} ${c.cmd} received ${c.received_ms} answered ${c.answered_ms} ${c.ok === false ? `refused: ${c.error}` : ''}`);
      if (last.length) console.log(`the page's last calls:\n${last.join('\n')}`);
    }
    if (browser) await browser.context.close();
    // A studio that does not stop fails the run, with its log kept like any failure's.
    let stopError = null;
    if (studio) await studio.stop().catch((e) => { stopError = e; });
    if (stopError) failed = true;
    if (more) await more(failed);
    if (!failed) {
      home.remove();
      return;
    }
    // The studio's log beside the screenshot, and its end here: a CI run keeps only this output.
    if (studio) {
      const log = studio.stderr();
      writeFileSync(`${home.root}/studio.log`, log);
      console.log(`studio log, last lines:\n${log.split('\n').slice(-25).join('\n')}`);
    }
    console.log(`kept ${home.root}`);
    if (stopError) throw stopError;
  };
}

// A 16-bit PCM WAV as { rate, channels, frames, at(frame, channel), dataOffset } (the byte
// where its samples begin).
export function readWav16(file) {
  const b = readFileSync(file);
  let at = 12;
  let fmt = null;
  let data = null;
  while (at + 8 <= b.length) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') fmt = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    // A recording cut short keeps its header's first guess at the size: the file holds the rest.
    if (id === 'data') data = { from: at + 8, to: Math.min(b.length, at + 8 + size) };
    at += 8 + size + (size & 1);
  }
  if (!fmt || !data || fmt.bits !== 16) throw new Error(`${file}: not a 16-bit PCM WAV`);
  const frame = 2 * fmt.channels;
  return {
    rate: fmt.rate, channels: fmt.channels, frames: Math.floor((data.to - data.from) / frame),
    at: (i, c) => b.readInt16LE(data.from + i * frame + 2 * c),
    dataOffset: data.from,
  };
}

// The runs of silence (every channel within ±16) between a WAV's first and last sound, longer
// than `minMs`: [{ atMs, ms }] from its first sound on. A tone's zero crossings are single frames.
export function silencesBetweenSounds(wav, minMs = 1) {
  const quiet = (i) => {
    for (let c = 0; c < wav.channels; c++) if (Math.abs(wav.at(i, c)) > 16) return false;
    return true;
  };
  let first = 0;
  while (first < wav.frames && quiet(first)) first++;
  let last = wav.frames - 1;
  while (last > first && quiet(last)) last--;
  if (first >= wav.frames) throw new Error('the recording is silent');
  const runs = [];
  let start = -1;
  for (let i = first; i <= last; i++) {
    if (quiet(i)) {
      if (start < 0) start = i;
      continue;
    }
    if (start >= 0) {
      const ms = ((i - start) * 1000) / wav.rate;
      if (ms > minMs) runs.push({ atMs: ((start - first) * 1000) / wav.rate, ms });
      start = -1;
    }
  }
  return { runs, soundMs: ((last - first + 1) * 1000) / wav.rate };
}

// Records the programme into DIR/prog.wav with a WAV recorder output, on air once this answers.
export async function recordProgramme(studio, dir) {
  mkdirSync(dir, { recursive: true });
  const config = {
    encoder: { encoder_type: 'mp3', bitrate_kbps: 128, quality: 3, bits_per_sample: 16, bit_depth: 16 },
    outputs: [{ id: 'prog', output_type: 'wav_recorder', label: 'Programme', enabled: true, output_dir: dir, file_path: 'prog.wav' }],
    webhook_url: null,
  };
  for (const [cmd, args] of [['configure_broadcast', { config }], ['start_broadcast', {}]]) {
    const r = await tool(studio, cmd, args);
    if (r.status !== 200) throw new Error(`${cmd} answered ${r.status}: ${JSON.stringify(r.body)}`);
  }
  await until('the recorder on air', async () =>
    (await tool(studio, 'get_broadcast_status')).body.outputs?.some((o) => o.id === 'prog' && o.state === 'on_air'));
}

// Stops the broadcast and answers the finished recording's path.
export async function finishRecording(studio, dir) {
  const r = await tool(studio, 'stop_broadcast');
  if (r.status !== 200) throw new Error(`stop_broadcast answered ${r.status}: ${JSON.stringify(r.body)}`);
  return until('the finished recording', () =>
    readdirSync(dir).filter((f) => f.endsWith('.wav')).map((f) => join(dir, f))[0]);
}
