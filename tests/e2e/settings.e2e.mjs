// The settings record through the real program and page: stored by the tool channel, applied by
// the page, a page change saved whole, a bad record refused, and all of it surviving a restart.
import assert from 'node:assert/strict';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run, openStudioPage, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('settings');
const port = await freePort();
let studio, browser, page;

const openPage = async () => {
  browser = await openBrowser(home);
  page = await openStudioPage(browser, studio);
};
const closePage = async () => {
  assert.deepEqual(browser.problems, []);
  assert.deepEqual(browser.warnings.filter((w) => w.includes('[settings]')), []);
  await browser.context.close();
  browser = undefined;
};

await run('settings', [
  ['a fresh station answers the defaults with both folders filled in', async () => {
    studio = await startStudio(buildDir, home, port);
    const r = await tool(studio, 'get_settings');
    assert.equal(r.status, 200);
    assert.equal(r.body.masterVolume, 1);
    assert.equal(Object.keys(r.body).length, 35);
    assert.match(r.body.programRecordingDir, /\/Music\/Zorvi\/Recordings$/);
    assert.match(r.body.complianceLoggerDir, /\/Music\/Zorvi\/Compliance$/);
  }],
  ['a stored record is applied by the page', async () => {
    const saved = await tool(studio, 'save_settings', { s: {
      themeMode: '', theme: 'light', colorTheme: 'neon', nowPlayingWebhookUrl: 'http://127.0.0.1:9/h' } });
    assert.deepEqual(saved, { status: 200, body: null });
    await openPage();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-color-theme')), false);
  }],
  ['bad records are refused and change nothing', async () => {
    const cases = [
      [{ s: 5 }, /struct AppSettings/],
      [{ s: { masterVolume: 'loud' } }, /masterVolume|f32|float/],
      [{}, /s/],
    ];
    for (const [args, text] of cases) {
      const r = await tool(studio, 'save_settings', args);
      assert.equal(r.status, 400, JSON.stringify(args));
      assert.match(r.body, text);
    }
    const now = await tool(studio, 'get_settings');
    assert.equal(now.body.theme, 'light');
    assert.equal(now.body.nowPlayingWebhookUrl, 'http://127.0.0.1:9/h');
  }],
  ['a page change saved right before SIGTERM survives a restart', async () => {
    assert.deepEqual(browser.warnings.filter((w) => w.includes('[settings]')), []);
    await page.evaluate(() => window.__zorviTest.setTrackTags('/music/a.flac', ['a']));
    await page.evaluate(() => window.__zorviTest.updateSettings({ masterVolume: 0.42 }));
    assert.equal(await page.evaluate(() => window.__zorviTest.get('settings').masterVolume), 0.42);
    // The close flush makes the page send its pending save before the program ends.
    await studio.stop();
    studio = await startStudio(buildDir, home, port);
    const r = await tool(studio, 'get_settings');
    assert.equal(r.body.masterVolume, 0.42);
    // The rest of the record came along with the page's save.
    assert.equal(r.body.theme, 'light');
    assert.equal(r.body.nowPlayingWebhookUrl, 'http://127.0.0.1:9/h');
    await browser.context.close();
    browser = undefined;
  }],
  ['after the restart the page starts from the stored record and its local state', async () => {
    await openPage();
    await page.waitForFunction(() => window.__zorviTest.get('settings').masterVolume === 0.42);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    // Local state lives in the browser profile, keyed by the stable address.
    assert.deepEqual(await page.evaluate(() => window.__zorviTest.get('allTags')), ['a']);
    await closePage();
  }],
], finishRun(home, () => ({ page, browser, studio })));
