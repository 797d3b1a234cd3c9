// The application menu in a browser tab (the strip in the top bar), its items reaching the
// views, the menu model the shell keeps, the about and legal dialogs and the key handler.
import assert from 'node:assert/strict';
import {
  freePort, makeHome, startStudio, openBrowser, tool, run, readTrace, until, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('menu');
let studio, browser, page;

const t = (fn, arg) => page.evaluate(fn, arg);
const hook = async (cmd, args = {}) => {
  const r = await tool(studio, `plugin:test|${cmd}`, args);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};
const strip = () => page.getByTestId('menu-strip');
const openMenu = async (title) => {
  await strip().getByRole('menuitem', { name: title, exact: true }).click();
  return page.getByRole('menu', { name: title });
};
const heard = () => t(() => window.__heard.splice(0));
const legalTab = () => page.getByTestId('legal-dialog').locator('[role="tab"][aria-selected="true"]').textContent();

await run('menu', [
  ['the page hands its menu to the shell', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
    await until('the page set its menu', async () =>
      (await readTrace(studio)).some((e) => e.client === 'page' && e.cmd === 'plugin:menu|set_as_app_menu' && e.ok));
    assert.deepEqual(await hook('window'),
      { mode: 'browser', page: 'browser', menuBar: ['File', 'Edit', 'View', 'Help'] });
    await t(() => {
      window.__heard = [];
      for (const name of ['zorvi:playlist-new', 'zorvi:import-tracks', 'zorvi:focus-search', 'zorvi:escape'])
        window.addEventListener(name, () => window.__heard.push(name));
    });
  }],
  ['a bad model is refused and the old menu stays', async () => {
    const menus = Array.from({ length: 9 }, (_, i) => ({ text: `M${i}`, items: [] }));
    const r = await tool(studio, 'plugin:menu|set_as_app_menu', { menus });
    assert.deepEqual(r, { status: 400, body: 'Invalid menu: more than 8 menus' });
    assert.deepEqual((await hook('window')).menuBar, ['File', 'Edit', 'View', 'Help']);
  }],
  ['File › New Playlist… from the library opens the playlists and their create dialog', async () => {
    await t(() => window.__zorviTest.setWorkspace('library'));
    const file = await openMenu('File');
    assert.equal(await file.getByRole('menuitem', { name: /^Quit/ }).isDisabled(), true);
    await file.getByRole('menuitem', { name: /^New Playlist…/ }).click();
    assert.equal(await t(() => window.__zorviTest.get('currentWorkspace')), 'playlists');
    await until('zorvi:playlist-new', async () => (await t(() => window.__heard)).includes('zorvi:playlist-new'));
    assert.deepEqual(await heard(), ['zorvi:playlist-new']);
    // The Playlists workspace answers the event with its create dialog.
    const create = page.getByRole('dialog', { name: 'New Playlist' });
    await create.waitFor();
    await create.getByRole('button', { name: 'Cancel' }).click();
    await create.waitFor({ state: 'detached' });
    const edit = await openMenu('Edit');
    assert.equal(await edit.getByRole('menuitem', { name: /^Paste/ }).isDisabled(), true);
    assert.equal(await edit.getByRole('menuitem', { name: /^Copy/ }).isDisabled(), false);
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);
  }],
  ['About shows the version the shell answers', async () => {
    const help = await openMenu('Help');
    await help.getByRole('menuitem', { name: /^About zorvi/ }).click();
    const version = page.getByTestId('about-version');
    await until('the version', async () => (await version.textContent()) === 'v0.21.1');
    await page.keyboard.press('Escape');
    await page.getByTestId('about-dialog').waitFor({ state: 'detached' });
  }],
  ['"menu:open-legal" opens the tab it names, "Terms & EULA" without one', async () => {
    const emit = (payload) => tool(studio, 'plugin:event|emit', { event: 'menu:open-legal', payload });
    await emit({ tab: 'third-party' });
    await page.getByTestId('legal-dialog').waitFor();
    assert.equal(await legalTab(), 'Third-Party Notices');
    assert.match(await page.getByTestId('legal-body').textContent(), /libsodium — ISC/);
    await page.getByTestId('legal-dialog').getByText('Close', { exact: true }).click();
    await page.getByTestId('legal-dialog').waitFor({ state: 'detached' });
    await emit(null);
    await page.getByTestId('legal-dialog').waitFor();
    assert.equal(await legalTab(), 'Terms & EULA');
    assert.match(await page.getByTestId('legal-body').textContent(), /6\. Governing law/);
    // The terms item of the menu after the notices: the terms again.
    await page.getByTestId('legal-dialog').locator('[role="tab"]', { hasText: 'Third-Party Notices' }).click();
    await page.keyboard.press('Escape');
    await page.getByTestId('legal-dialog').waitFor({ state: 'detached' });
    const help = await openMenu('Help');
    await help.getByRole('menuitem', { name: /^Terms of Service/ }).click();
    await page.getByTestId('legal-dialog').waitFor();
    assert.equal(await legalTab(), 'Terms & EULA');
    await page.keyboard.press('Escape');
  }],
  ['a native menu activation reaches the page by id', async () => {
    await heard();
    assert.equal(await hook('menu_activate', { id: 'help-shortcuts' }), null);
    await page.getByTestId('shortcuts-dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcuts-dialog').waitFor({ state: 'detached' });
    assert.deepEqual(await heard(), [], 'the Escape that closed the dialog went on to the views');
  }],
  ['keys: ? opens the map, Escape closes it first; Ctrl+N in Live is the menu\'s', async () => {
    await t(() => window.__zorviTest.setWorkspace('broadcast'));
    await heard();
    await page.locator('body').click({ position: { x: 5, y: 300 } });
    await page.keyboard.press('Shift+?');
    await page.getByTestId('shortcuts-dialog').waitFor();
    const search = page.getByPlaceholder('Search shortcuts…');
    await search.fill('quick mic');
    assert.equal(await page.locator('.shortcut-row').count(), 1);
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcuts-dialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await until('zorvi:escape', async () => (await t(() => window.__heard)).includes('zorvi:escape'));
    // Opened again, the dialog still has its search.
    await page.keyboard.press('Control+/');
    assert.equal(await page.getByPlaceholder('Search shortcuts…').inputValue(), 'quick mic');
    await page.getByTestId('shortcuts-dialog').getByRole('button', { name: 'Close' }).first().click();
    await heard();
    await page.keyboard.press('Control+n');
    assert.equal(await t(() => window.__zorviTest.get('currentWorkspace')), 'playlists');
    await until('zorvi:playlist-new', async () => (await t(() => window.__heard)).includes('zorvi:playlist-new'));
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
