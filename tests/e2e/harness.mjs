// Drives the real program in Debian's Chromium: start/stop `zorvi --headless` in a private
// temp home, open its printed address in a fresh browser profile, fail on page errors.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, chmodSync, rmSync, writeFileSync } from 'node:fs';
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
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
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
