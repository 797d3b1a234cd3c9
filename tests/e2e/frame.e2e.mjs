// The page frame against the real program: theme following the system scheme, the debounced
// settings save on a controlled clock, the top bar's window handling and the update badge.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run,
  readTrace, clearTrace, scriptDialog, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('frame');
let studio, browser, page;

const t = (fn, arg) => page.evaluate(fn, arg);
// Everything the page sent before this returns is in the trace: one socket keeps call order.
const pageSync = async () => {
  await scriptDialog(studio, null);
  assert.equal(await t(() => window.__zorviTest.openDialog({})), null);
};
const pageCalls = async (cmd) =>
  (await readTrace(studio)).filter((e) => e.client === 'page' && e.cmd === cmd);
const storedSettings = () => {
  const out = execFileSync('sqlite3', [join(home.data, 'zorvi', 'zorvi.db'),
    "select value from settings where key='app_settings'"], { encoding: 'utf8' });
  return JSON.parse(out);
};
const theme = () => t(() => document.documentElement.dataset.theme);

await run('frame', [
  ['program starts with a stored record; the page loads on a controlled clock', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    const saved = await tool(studio, 'save_settings', { s: {
      themeMode: '', theme: 'light', colorTheme: 'neon', nowPlayingWebhookUrl: 'http://127.0.0.1:9/h' } });
    assert.deepEqual(saved, { status: 200, body: null });
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    await page.clock.install();
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await t(() => document.documentElement.hasAttribute('data-color-theme')), false);
    // Asked while the socket was still opening: queued, never refused for that.
    const loads = await pageCalls('get_settings');
    assert.equal(loads.length, 1);
    assert.equal(loads[0].ok, true, JSON.stringify(loads[0]));
  }],
  ['"system" follows the colour scheme without a reload', async () => {
    await t(() => { window.__reloadMarker = 1; });
    // From here on the page's time moves only when the test moves it.
    // A margin a loaded machine cannot use up before the pause is set (a past time is refused).
    await page.clock.pauseAt((await t(() => Date.now())) + 2000);
    await t(() => window.__zorviTest.updateSettings({ themeMode: 'system' }));
    for (const scheme of ['dark', 'light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    }
    assert.equal(await t(() => window.__reloadMarker), 1, 'the page was reloaded');
    // Let the theme change's own save go out before the counted run.
    await page.clock.runFor(1000);
    for (let i = 0; i < 100 && (await pageCalls('save_settings')).every((e) => e.ok === null); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await pageSync();
    assert.equal((await pageCalls('save_settings')).length, 1);
  }],
  ['ten changes 100 ms apart are saved once, 1000 ms after the last, whole', async () => {
    await clearTrace(studio);
    for (let k = 1; k <= 10; k++) {
      await t((v) => window.__zorviTest.updateSettings({ masterVolume: v }), k / 10);
      if (k < 10) await page.clock.runFor(100);
    }
    // The store holds the latest value before anything is saved.
    assert.equal(await t(() => window.__zorviTest.get('settings').masterVolume), 1);
    await page.clock.runFor(999);
    await pageSync();
    assert.deepEqual(await pageCalls('save_settings'), [], 'saved before the delay ran out');
    await page.clock.runFor(1);
    let saves = [];
    for (let i = 0; i < 200; i++) {
      saves = await pageCalls('save_settings');
      if (saves.length && saves[0].ok !== null) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    await pageSync();
    saves = await pageCalls('save_settings');
    assert.equal(saves.length, 1, JSON.stringify(saves));
    assert.equal(saves[0].ok, true, JSON.stringify(saves[0]));
    assert.equal(Object.keys(saves[0].args.s).length, 35);
    assert.equal(saves[0].args.s.masterVolume, 1);
    const stored = storedSettings();
    assert.deepEqual([stored.masterVolume, stored.nowPlayingWebhookUrl], [1, 'http://127.0.0.1:9/h']);
    assert.equal(stored.themeMode, 'system');
  }],
  ['the bar drags on a press, maximises on a double-click, tabs do neither', async () => {
    // A point of the bar that belongs to no control.
    const spot = await t(() => {
      const bar = document.querySelector('[data-testid="topbar"]').getBoundingClientRect();
      const y = bar.top + bar.height / 2;
      for (let x = bar.left + 2; x < bar.right; x += 4) {
        const el = document.elementFromPoint(x, y);
        if (el && el.closest('[data-testid="topbar"]') &&
            !el.closest('button, input, select, textarea, a, [role="button"], .topbar-tabs')) {
          return { x, y };
        }
      }
      return null;
    });
    assert.ok(spot, 'no empty spot on the bar');
    const windowCalls = async () => (await readTrace(studio))
      .filter((e) => e.client === 'page' && e.cmd.startsWith('plugin:window|')).map((e) => e.cmd);

    await clearTrace(studio);
    await page.mouse.click(spot.x, spot.y);
    await pageSync();
    assert.deepEqual(await windowCalls(), ['plugin:window|start_dragging']);

    await clearTrace(studio);
    await page.mouse.dblclick(spot.x, spot.y);
    await page.clock.runFor(10);
    await pageSync();
    const calls = await windowCalls();
    // Browser mode answers "not maximised", so the toggle maximises.
    assert.deepEqual(calls.filter((c) => c !== 'plugin:window|start_dragging'),
      ['plugin:window|is_maximized', 'plugin:window|maximize'], JSON.stringify(calls));

    await clearTrace(studio);
    await page.locator('.topbar-tab', { hasText: 'Library' }).dblclick();
    await page.getByTestId('workspace-library').waitFor();
    await pageSync();
    assert.equal(await t(() => window.__zorviTest.get('currentWorkspace')), 'library');
    assert.deepEqual(await windowCalls(), []);
  }],
  ['an available update shows the badge, which opens the update dialog', async () => {
    assert.equal(await page.locator('.update-badge').count(), 0);
    await t(() => window.__zorviTest.setUpdateState({ available: true, isReadyToRestart: false }));
    const badge = page.locator('.update-badge');
    await badge.waitFor();
    assert.equal((await badge.textContent()).trim(), 'Update');
    assert.equal(await badge.getAttribute('title'), 'Update available — Click to view options');
    await badge.click();
    assert.equal(await t(() => window.__zorviTest.get('updaterModalOpen')), true);
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
    assert.deepEqual(browser.warnings.filter((w) => w.includes('[settings]')), []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
