// The embedded page against the real program: served without inline script, authenticates,
// frame and workspaces, and no console error, CSP violation or page dialog throughout.
import assert from 'node:assert/strict';
import { freePort, makeHome, startStudio, openBrowser, run, openStudioPage, finishRun } from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('page');
let studio, browser, page;

await run('page', [
  ['program starts and prints its address', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    assert.match(studio.url, /^http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]+$/);
  }],
  ['the embedded page is the built one, with no inline script', async () => {
    const r = await fetch(`http://127.0.0.1:${studio.port}/`);
    assert.equal(r.status, 200);
    assert.match(r.headers.get('content-security-policy') ?? '', /default-src 'self'/);
    const html = await r.text();
    const scripts = html.match(/<script[^>]*>/g) ?? [];
    assert.ok(scripts.length > 0, 'page has a script');
    assert.deepEqual(scripts.filter((s) => !/\bsrc=/.test(s)), []);
  }],
  ['page loads, authenticates and strips the token', async () => {
    browser = await openBrowser(home);
    // A damaged persisted store must be replaced by its defaults at once.
    await browser.context.addInitScript(() => {
      if (location.protocol === 'http:' && !sessionStorage.getItem('e2e-seeded')) {
        sessionStorage.setItem('e2e-seeded', '1');
        localStorage.setItem('zorvi-track-tags', '{bad');
      }
    });
    page = await openStudioPage(browser, studio);
    assert.equal(await page.title(), 'zorvi - Professional Radio Broadcasting');
    assert.ok(!page.url().includes('#t='), `token left in ${page.url()}`);
    const bar = await page.getByTestId('topbar').boundingBox();
    assert.equal(bar.height, 38);
    assert.equal(await page.evaluate(() => window.__zorviTest.get('currentWorkspace')), 'broadcast');
    assert.equal(await page.evaluate(() => localStorage.getItem('zorvi-track-tags')), '{}');
  }],
  ['Live stays mounted; other workspaces are created on selection', async () => {
    await page.getByTestId('live-root').evaluate((el) => { el.__marker = 'same'; });
    const tab = (name) => page.locator('.topbar-tab', { hasText: name });
    for (const [name, id] of [['Programming', 'schedule'], ['Library', 'library'], ['Programming', 'schedule']]) {
      await tab(name).click();
      await page.getByTestId(`workspace-${id}`).waitFor();
      const live = await page.getByTestId('live-root').evaluate((el) => ({
        marker: el.__marker, hidden: el.hidden, inert: el.inert }));
      assert.deepEqual(live, { marker: 'same', hidden: true, inert: true }, `on ${name}`);
      assert.equal(await page.locator('.topbar-tab.current').count(), 1);
    }
    const counts = await page.evaluate(() => window.__zorviTest.mountCounts());
    assert.equal(counts.schedule, 2);
    assert.equal(counts.library, 1);
    await page.evaluate(() => window.__zorviTest.setWorkspace('broadcast'));
    await page.getByTestId('workspace-schedule').waitFor({ state: 'detached' });
    const live = await page.getByTestId('live-root').evaluate((el) => ({
      marker: el.__marker, hidden: el.hidden, inert: el.inert }));
    assert.deepEqual(live, { marker: 'same', hidden: false, inert: false });
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
