// The shell's test hooks seen from the page and a tool, and the page's own file chooser over
// the studio's folder listing.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run,
  failNext, readTrace, clearTrace, scriptDialog, openStudioPage, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('hooks');
let studio, browser, page;
const audio = [{ name: 'Audio', extensions: ['wav'] }];

await run('hooks', [
  ['program and page start', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await openStudioPage(browser, studio);
  }],
  ['the trace holds page and tool calls in arrival order on one clock', async () => {
    await clearTrace(studio);
    await tool(studio, 'get_settings');
    await page.evaluate(() => { window.__zorviTest.openDialog({}); }); // shows the chooser
    await page.getByTestId('file-chooser').locator('.chooser-list li').first().waitFor();
    await scriptDialog(studio, null); // the next one is answered at once
    await page.evaluate(() => window.__zorviTest.openDialog({}));
    await tool(studio, 'save_settings', { s: { shoutcastPassword: 'hunter2' } });
    // The page polls broadcast status and loads its panels on its own clock; only the calls
    // made here are in the order check.
    const made = new Set(['get_settings', 'plugin:dialog|open', 'plugin:dialog|list_dir',
      'save_settings']);
    const trace = (await readTrace(studio)).filter((e) => made.has(e.cmd));
    const calls = trace.map((e) => [e.client, e.cmd]);
    assert.deepEqual(calls, [
      ['tool', 'get_settings'], ['page', 'plugin:dialog|open'], ['page', 'plugin:dialog|list_dir'],
      ['page', 'plugin:dialog|open'], ['tool', 'save_settings']], JSON.stringify(trace));
    for (let i = 0; i < trace.length; i++) {
      if (i) assert.ok(trace[i].received_ms >= trace[i - 1].received_ms);
      assert.ok(trace[i].answered_ms >= trace[i].received_ms);
      assert.equal(trace[i].ok, true, JSON.stringify(trace[i]));
    }
    assert.equal(trace[4].args.s.shoutcastPassword, '[REDACTED]');
    assert.ok(!JSON.stringify(trace).includes('hunter2'));
    // The first page dialog showed the in-page chooser: close it.
    await page.getByTestId('file-chooser').getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('file-chooser').waitFor({ state: 'detached' });
  }],
  ['a failure armed for a page call answers it once and does not run it', async () => {
    await scriptDialog(studio, '/m/kept.wav');
    await failNext(studio, 'plugin:dialog|open', 'Scripted refusal');
    const first = await page.evaluate(() =>
      window.__zorviTest.openDialog({}).then((v) => ({ v }), (e) => ({ e })));
    assert.deepEqual(first, { e: 'Scripted refusal' });
    // Not run: the scripted answer is still there for the next call.
    assert.equal(await page.evaluate(() => window.__zorviTest.openDialog({})), '/m/kept.wav');
    const trace = await readTrace(studio);
    const opens = trace.filter((e) => e.cmd === 'plugin:dialog|open').slice(-2);
    assert.deepEqual(opens.map((e) => [e.ok, e.error]), [[false, 'Scripted refusal'], [true, undefined]]);
  }],
  ['scripted answers resolve dialog.open in order', async () => {
    await scriptDialog(studio, ['/m/a.wav', '/m/b.wav']);
    await scriptDialog(studio, null);
    assert.deepEqual(await page.evaluate(() => window.__zorviTest.openDialog({ multiple: true })),
      ['/m/a.wav', '/m/b.wav']);
    assert.equal(await page.evaluate(() => window.__zorviTest.openDialog({})), null);
    const bad = await tool(studio, 'plugin:test|dialog_answer', { answer: 'relative.wav' });
    assert.equal(bad.status, 400);
  }],
  ['the in-page chooser starts at the Music folder and lists only the filtered files', async () => {
    const music = join(home.home, 'Music');
    const folder = join(music, 'fixture');
    mkdirSync(join(folder, 'inner'), { recursive: true });
    for (const f of ['b.wav', 'a.wav', 'notes.txt', 'c.mp3', 'UP.WAV']) writeFileSync(join(folder, f), 'x');
    const opened = page.evaluate((filters) =>
      window.__zorviTest.openDialog({ multiple: true, filters }), audio);
    const chooser = page.getByTestId('file-chooser');
    await chooser.waitFor();
    assert.equal(await chooser.getByLabel('Path').inputValue(), music);
    await chooser.getByRole('button', { name: 'fixture' }).click();
    await page.waitForFunction((p) =>
      document.querySelector('[data-testid="file-chooser"] input[aria-label="Path"]')?.value === p, folder);
    const files = await chooser.locator('.chooser-file').allTextContents();
    assert.deepEqual(files, ['UP.WAV', 'a.wav', 'b.wav']);
    assert.deepEqual(await chooser.locator('.chooser-dir').allTextContents(), ['📁 inner']);
    await chooser.getByRole('button', { name: 'a.wav' }).click();
    await chooser.getByRole('button', { name: 'b.wav' }).click();
    await chooser.getByRole('button', { name: 'Open' }).click();
    assert.deepEqual(await opened, [join(folder, 'a.wav'), join(folder, 'b.wav')]);
  }],
  ['the hooks are refused without the flag', async () => {
    await browser.context.close();
    browser = undefined;
    await studio.stop();
    studio = await startStudio(buildDir, home, await freePort(), { testHooks: false });
    for (const cmd of ['fail_next', 'trace', 'clear_trace', 'dialog_answer']) {
      const r = await tool(studio, `plugin:test|${cmd}`, { cmd: 'x', message: 'y', answer: null });
      assert.deepEqual(r, { status: 400, body: `Plugin command plugin:test|${cmd} is not allowed` });
    }
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser?.problems ?? [], []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
