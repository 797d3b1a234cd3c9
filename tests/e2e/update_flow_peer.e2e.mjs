// The update flow in a browser tab against the real program and one HTTPS peer
// (tests/peers/https_server.py), with a CA, a 127.0.0.1 certificate and a signing key made
// here. The studio runs from a copy, so the swap at restart replaces the copy; the "update" is
// a script that records its arguments and runs the real build.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  constants as fsConstants, chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync,
  readdirSync, statSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run, readTrace, until, finishRun, failNext,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('update-flow');
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'peers', 'https_server.py');
const pki = join(home.root, 'pki');
const www = join(home.root, 'www');
const bin = join(home.root, 'bin');
const argsFile = join(home.root, 'args');
const updates = join(home.data, 'zorvi', 'updates');
// Text only: markup in the notes must reach the operator as written.
const NOTES = 'Meters follow the master again.\n<b>Not bold</b>';
let studio, browser, page, peer, peerUrl, publicKey, signature;

const t = (fn, arg) => page.evaluate(fn, arg);
const sh = (cmd, args, opts = {}) =>
  execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', ...opts });
const sameFile = (a, b) => readFileSync(a).equals(readFileSync(b));
// The program is large: untouched means the same file, never rewritten (a swap is a rename).
const fingerprint = (f) => {
  const s = statSync(f);
  return { ino: s.ino, size: s.size, mtimeMs: s.mtimeMs };
};
let program;
const programUntouched = () =>
  assert.deepEqual(fingerprint(join(bin, 'zorvi')), program, 'the program changed');
const staged = () => (existsSync(updates) ? readdirSync(updates).sort() : []);

function makeKeysAndPackages() {
  for (const d of [pki, www, bin]) mkdirSync(d);
  const ssl = (...a) => sh('openssl', a);
  ssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=zorvi test CA', '-keyout', join(pki, 'ca.key'),
    '-out', join(pki, 'ca.pem'), '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=127.0.0.1', '-keyout', join(pki, 'leaf.key'), '-out', join(pki, 'leaf.csr'));
  writeFileSync(join(pki, 'leaf.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  ssl('x509', '-req', '-in', join(pki, 'leaf.csr'), '-CA', join(pki, 'ca.pem'),
    '-CAkey', join(pki, 'ca.key'), '-CAcreateserial', '-days', '2',
    '-extfile', join(pki, 'leaf.ext'), '-out', join(pki, 'leaf.pem'));
  sh('minisign', ['-G', '-W', '-p', join(pki, 'a.pub'), '-s', join(pki, 'a.key')]);
  publicKey = readFileSync(join(pki, 'a.pub')).toString('base64');
  assert.equal(publicKey.length, 152);

  const pkg = join(www, 'pkg');
  writeFileSync(pkg, ['#!/bin/sh', `printf '%s\\n' "$@" >'${argsFile}'`,
    `exec '${join(buildDir, 'zorvi')}' "$@"`, ''].join('\n'));
  sh('minisign', ['-S', '-s', join(pki, 'a.key'), '-m', pkg, '-x', join(www, 'pkg.sig'),
    '-t', 'zorvi-update 0.21.2 linux-x86_64']);
  signature = readFileSync(join(www, 'pkg.sig')).toString('base64');
  const flipped = Buffer.from(readFileSync(pkg));
  flipped[12] ^= 0x20;
  writeFileSync(join(www, 'flipped'), flipped);
}

// The manifest the peer serves from now on, its package at `path` of the peer.
const serve = (version, path) => writeFileSync(join(www, 'latest.json'), JSON.stringify({
  version, notes: NOTES, pub_date: '2025-01-01',
  platforms: { 'linux-x86_64': { url: `${peerUrl}/${path}`, signature } },
}));

async function startPeer() {
  const port = await freePort();
  peerUrl = `https://127.0.0.1:${port}`;
  peer = spawn('python3', [peerScript, String(port), join(pki, 'leaf.pem'), join(pki, 'leaf.key'),
    www, join(home.root, 'peer.log')], { stdio: 'ignore' });
  await until('the https peer', () => {
    try {
      sh('curl', ['-sf', '--cacert', join(pki, 'ca.pem'), '-o', '/dev/null', `${peerUrl}/ready`]);
      return true;
    } catch {
      return false;
    }
    // hang bound: the python peer's start, well under a second when quiet.
  }, 60000);
}

async function stopPeer() {
  if (!peer || peer.exitCode !== null || peer.signalCode !== null) return;
  const gone = new Promise((r) => peer.once('exit', r));
  peer.kill('SIGTERM');
  await gone;
}

// The test hook's configuration lives in the process: set again after a restart.
async function configure() {
  const r = await tool(studio, 'plugin:test|updater_config',
    { endpoint: peerUrl, publicKey, caFile: join(pki, 'ca.pem') });
  assert.deepEqual(r, { status: 200, body: null });
}

// A fresh page (no update known) whose clock is moved past the first background check.
async function loadPastFirstCheck() {
  if (!page) {
    page = await browser.context.newPage();
    await page.clock.install();
    await page.goto(studio.url);
  } else {
    await page.reload();
  }
  // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
  await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
  // A margin a loaded machine cannot use up before the pause is set (a past time is refused).
  await page.clock.pauseAt((await t(() => Date.now())) + 2000);
  await page.clock.runFor(5000);
  // Time flows again, for the socket's reconnect timer among others.
  await page.clock.resume();
}

const pageCalls = async (cmd) =>
  (await readTrace(studio)).filter((e) => e.client === 'page' && e.cmd === cmd);
const dialog = () => page.getByTestId('update-dialog');
const button = (name) => dialog().getByRole('button', { name, exact: true });
const openMenu = async (title) => {
  await page.getByTestId('menu-strip').getByRole('menuitem', { name: title, exact: true }).click();
  return page.getByRole('menu', { name: title });
};
async function checkFromMenu() {
  const help = await openMenu('Help');
  await help.getByRole('menuitem', { name: /^Check for Updates…/ }).click();
}

await run('update_flow_peer', [
  ['a newer release: the background check shows the badge, the dialog its notes as text', async () => {
    makeKeysAndPackages();
    await startPeer();
    copyFileSync(join(buildDir, 'zorvi'), join(bin, 'zorvi'), fsConstants.COPYFILE_FICLONE);
    chmodSync(join(bin, 'zorvi'), 0o755);
    program = fingerprint(join(bin, 'zorvi'));
    studio = await startStudio(bin, home, await freePort());
    await configure();
    serve('0.21.2', 'flipped');
    browser = await openBrowser(home);
    await loadPastFirstCheck();
    const badge = page.locator('.update-badge');
    await badge.waitFor();
    assert.equal((await badge.textContent()).trim(), 'Update');
    const checks = await pageCalls('plugin:updater|check');
    assert.equal(checks.length, 1, JSON.stringify(checks));
    assert.deepEqual(await t(() => window.__zorviTest.get('updateState')), {
      available: true, version: '0.21.2', currentVersion: '0.21.1', body: NOTES, date: '2025-01-01',
      isDownloading: false, downloadProgress: 0, isReadyToRestart: false, error: null,
    });
    assert.equal(await t(() => window.__zorviTest.get('updaterModalOpen')), false,
      'the background check opened the dialog');
    await badge.click();
    await dialog().waitFor();
    assert.match(await dialog().textContent(), /Software Update Available/);
    assert.match(await dialog().locator('.update-versions').textContent(), /v0\.21\.1 → v0\.21\.2$/);
    assert.equal(await dialog().locator('.update-notes h4').textContent(), 'Release Notes');
    const notes = dialog().locator('.update-notes-text');
    assert.equal(await notes.textContent(), NOTES);
    assert.equal(await notes.locator('b').count(), 0);
    assert.match(await dialog().getByTestId('update-status').textContent(), /^Safe Broadcast Staging/);
  }],
  ['"Install & Restart" with one byte flipped: refused in the warning panel, no restart', async () => {
    await button('Install & Restart').click();
    const error = dialog().locator('.update-error');
    await error.waitFor();
    assert.equal(await error.textContent(), 'Update refused: the signature does not verify');
    assert.equal(await button('Update on Next Restart').isEnabled(), true);
    assert.equal(await button('Install & Restart').isEnabled(), true);
    assert.match(await dialog().getByTestId('update-status').textContent(), /^Safe Broadcast Staging/);
    assert.deepEqual(staged(), []);
    programUntouched();
    assert.equal(existsSync(argsFile), false);
    await t(() => window.__zorviTest.invoke('plugin:app|version'));
    assert.deepEqual(await pageCalls('restart_app'), []);
  }],
  ['"Check for Updates…" finds the good package; its download shows progress and is staged', async () => {
    // The peer holds the second half back until the test releases it.
    serve('0.21.2', 'held/pkg');
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    await checkFromMenu();
    await dialog().waitFor();
    assert.equal(await dialog().locator('.update-error').count(), 0, 'the old error stayed');
    // Every percentage the dialog shows, in order.
    await t(() => {
      window.__percents = [];
      new MutationObserver(() => {
        const el = document.querySelector('.update-percent');
        const text = el ? el.textContent : null;
        if (text !== null && window.__percents.at(-1) !== text) window.__percents.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await button('Update on Next Restart').click();
    const size = statSync(join(www, 'pkg')).size;
    const half = `${Math.round((Math.floor(size / 2) / size) * 100)}%`;
    const status = dialog().getByTestId('update-status');
    await until('half of the package', async () =>
      (await status.locator('.update-percent').textContent()) === half);
    assert.equal(await status.textContent(), `Staging update in background…${half}` +
      'Live broadcast and playout continue uninterrupted.');
    assert.equal(await status.locator('.update-bar-fill').getAttribute('style'), `width: ${half};`);
    assert.match(await dialog().locator('.update-icon').textContent(), /⟳/);
    assert.equal(await button('Update on Next Restart').isDisabled(), true);
    assert.equal(await button('Install & Restart').isDisabled(), true);
    // Closing the dialog leaves the download running; the menu's check reopens it, checks nothing.
    await page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    assert.equal((await page.locator('.update-badge').textContent()).trim(), 'Update');
    const checks = (await pageCalls('plugin:updater|check')).length;
    await checkFromMenu();
    await dialog().waitFor();
    assert.equal(await status.locator('.update-percent').textContent(), half);
    // One socket keeps call order: a check sent by the menu item is in the trace after this.
    await t(() => window.__zorviTest.invoke('plugin:app|version'));
    assert.equal((await pageCalls('plugin:updater|check')).length, checks);
    writeFileSync(join(www, 'pkg.release'), '');
    await until('the staged panel', async () =>
      /^Staged for next launch/.test(await dialog().getByTestId('update-status').textContent()));
    assert.equal(await dialog().getByTestId('update-status').textContent(), 'Staged for next launch' +
      'v0.21.2 is ready and will apply automatically next time zorvi restarts, or you can restart now.');
    assert.match(await dialog().textContent(), /Update Ready to Install/);
    const percents = (await t(() => window.__percents)).map((p) => {
      assert.match(p, /^\d+%$/);
      return Number.parseInt(p, 10);
    });
    assert.deepEqual(percents.slice(0, 2), [0, Number.parseInt(half, 10)]);
    assert.ok(percents.slice(2).every((p) => p === 100), `after the half: ${percents}`);
    assert.equal((await t(() => window.__zorviTest.get('updateState'))).downloadProgress, 100);
    assert.equal(await button('Update on Next Restart').count(), 0);
    assert.equal(await button('Restart Now').isEnabled(), true);
    assert.equal((await page.locator('.update-badge').textContent()).trim(), '⟳');
    const file = join(updates, 'zorvi-0.21.2');
    assert.deepEqual(staged(), ['staged.json', 'zorvi-0.21.2']);
    assert.equal(statSync(file).mode & 0o777, 0o755);
    assert.ok(sameFile(file, join(www, 'pkg')), 'the staged file is not the package');
    programUntouched();
  }],
  ['a restart that fails leaves the dialog staged and the program alone', async () => {
    await failNext(studio, 'restart_app', 'Failed to restart zorvi: exec refused');
    const seen = browser.problems.length;
    await button('Restart Now').click();
    await until('the refused restart', async () =>
      (await pageCalls('restart_app')).some((e) => e.ok === false));
    await until('its report', () => browser.problems.length > seen);
    assert.deepEqual(browser.problems.splice(seen),
      ['console error: [updater] restart failed: Failed to restart zorvi: exec refused']);
    assert.match(await dialog().textContent(), /Update Ready to Install/);
    assert.equal(await button('Restart Now').isEnabled(), true);
    assert.deepEqual(staged(), ['staged.json', 'zorvi-0.21.2']);
    programUntouched();
  }],
  ['"Restart Now" swaps the update in; the same process answers the page again', async () => {
    const pid = studio.child.pid;
    const before = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    const seen = browser.problems.length;
    await t(() => { window.__beforeRestart = true; });
    await button('Restart Now').click();
    // hang bound: the studio closes and runs the staged installer, seconds when quiet.
    await until('the update ran', () => existsSync(argsFile) && readFileSync(argsFile, 'utf8'), 120000);
    assert.deepEqual(readFileSync(argsFile, 'utf8').split('\n').slice(0, -1), before);
    assert.ok(sameFile(join(bin, 'zorvi'), join(www, 'pkg')), 'the program was not replaced');
    assert.equal(studio.child.exitCode, null);
    assert.equal(studio.child.pid, pid);
    // hang bound: the restarted program's start-up, seconds quiet, far more with the cores busy.
    await until('the studio answers its old token', async () =>
      (await tool(studio, 'get_settings')).status === 200, 120000);
    // The page's socket comes back on the same port with the same token, and the tab loads
    // the page of the program that now runs: no restart is offered again.
    // hang bound: the page's reconnect and load, seconds quiet.
    await until('the page loaded again', () =>
      t(() => !window.__beforeRestart && '__zorviTest' in window), 120000);
    assert.equal(await t(() => window.__zorviTest.invoke('plugin:app|version')), '0.21.1');
    assert.equal(await t(() => window.__zorviTest.get('updateState')), null);
    assert.equal(await page.locator('.update-badge').count(), 0);
    assert.equal(await dialog().count(), 0);
    assert.deepEqual(staged(), []);
    // The browser reports each reconnect attempt made while the program was starting again.
    const refused = `WebSocket connection to 'ws://127.0.0.1:${studio.port}/ipc/ws' failed: ` +
      'Error in connection establishment: net::ERR_CONNECTION_REFUSED';
    const during = browser.problems.splice(seen);
    assert.deepEqual(during.filter((p) => p !== `console error: ${refused}`), []);
  }],
  ['"Check for Updates…" with the running version served: up to date', async () => {
    await configure();
    serve('0.21.1', 'pkg');
    await loadPastFirstCheck();
    await checkFromMenu();
    const box = page.getByRole('dialog', { name: 'Check for Updates' });
    await box.waitFor();
    assert.equal(await box.locator('.modal-message').textContent(),
      "You're up to date! zorvi v0.21.1 is currently the newest version.");
    assert.equal(await box.locator('.modal-body.info').count(), 1);
    await box.getByRole('button', { name: 'OK' }).click();
    await box.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.update-badge').count(), 0);
    assert.equal(await t(() => window.__zorviTest.get('updateState')), null);
  }],
  ['the peer down: one warning after the first check, no badge', async () => {
    await stopPeer();
    const seen = browser.warnings.length;
    await loadPastFirstCheck();
    const prefix = '[updater] background update check failed:';
    const failed = await until('the warning', () => {
      const w = browser.warnings.slice(seen).filter((x) => x.startsWith(prefix));
      return w.length ? w : null;
    });
    assert.equal(failed.length, 1, JSON.stringify(failed));
    assert.match(failed[0], /^\[updater\] background update check failed: Update check failed: \S/);
    assert.equal(await page.locator('.update-badge').count(), 0);
    assert.equal(await t(() => window.__zorviTest.get('updateState')), null);
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio }), stopPeer));
