// Studio Settings' frame and its two log views over a playout log of 100,000 rows: bounded
// loads, UTC day bounds, cell texts, a byte-exact CSV download, clearing, the automation log's
// in-page filters and refresh timer, and every failure shown where it belongs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  clearTrace, failNext, finishRun, freePort, makeHome, openBrowser, readTrace, run, startStudio, tool, until,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('log-views');
const port = await freePort();
const DB = join(home.data, 'zorvi', 'zorvi.db');
const sql = (q) => execFileSync('sqlite3', [DB, q]).toString().trim();
let studio, browser, page;

const Y = new Date().getUTCFullYear() + 1;
const D = `${Y}-12-14`;
const t = (fn, arg) => page.evaluate(fn, arg);
const pageCalls = async (cmd) =>
  (await readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === cmd);
const answered = (cmd, n = 1) => until(`${cmd} answered`, async () => {
  const calls = await pageCalls(cmd);
  return calls.length >= n && calls.every((c) => c.answered_ms !== null) ? calls : null;
});
const section = (label) => page.locator('.settings-section-button', { hasText: label });
const view = () => page.getByTestId('playout-log-view');
const auto = () => page.getByTestId('automation-log-view');
const rows = (v) => v.locator('tbody tr');
// The tables draw only the rows in view; the row count (with the head's row) says what they hold.
// hang bound: one read of a poll that `until` repeats.
const holds = async (v, n) => (await v.locator('table').getAttribute('aria-rowcount', { timeout: 1000 }).catch(() => null)) === String(n + 1) &&
  (await rows(v).count()) > 0;
// Scrolled to its end, a table draws its last row; back at the top, its first.
async function scrollsThrough(v, n) {
  const content = page.locator('.settings-content');
  await content.evaluate((c) => { c.scrollTop = c.scrollHeight; });
  await v.locator(`tbody tr[aria-rowindex="${n + 1}"]`).waitFor();
  await content.evaluate((c) => { c.scrollTop = 0; });
  await v.locator('tbody tr[aria-rowindex="2"]').waitFor();
}
const EXPECTED = [
  'Failed to load playout compliance logs', 'Failed to export CSV report', 'Failed to clear playout log',
  'Failed to load automation execution logs', 'Failed to clear automation log',
];

// Newest last: the special rows sit on top of the 100,000 bulk rows.
const SPECIAL = [
  ['Rounded', 59.6, 'smart-loop', `${D}T08:00:00.000Z`],
  ['Negative', -3, '', `${D}T08:00:01.000Z`],
  ['Mic', 10, 'mic', `${D}T08:00:02.000Z`],
  ['Second', 10, 'Deck B', `${D}T08:00:03.000Z`],
  ['Odd', 10, 'xyz', `${D}T08:00:04.000Z`],
  ['=SUM(A1)', 10, 'loop', `${D}T09:00:00.000Z`],
];

await run('log views', [
  ['a playout log of 100,000 rows and 160 automation events', async () => {
    studio = await startStudio(buildDir, home, port);
    await studio.stop();
    const special = SPECIAL.map(([title, secs, deck, ts], i) =>
      `('s${i}','${ts}','${title}','Artist','Album',${secs},'${deck}','/m/${i}.wav',0)`).join(',');
    sql(`with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
      insert into playout_log (entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, played_at_unix_secs)
      select 'b' || i, printf('${Y}-12-%02dT%02d:%02d:00.000Z', 10 + i % 5, i % 24, i % 60), 'Bulk ' || i, 'Band', '', 180, 'smart-loop', '/m/b.wav', 0 from n;
      insert into playout_log (entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, played_at_unix_secs) values ${special};`);
    assert.equal(sql('select count(*) from playout_log'), '100006');
    studio = await startStudio(buildDir, home, port);
    for (let i = 0; i < 160; i++) {
      const kind = i % 4;
      const args = [
        { ruleId: `blk-${i}`, triggerType: 'schedule', actionType: 'play_file', result: `Fired ${i}`, success: true },
        { ruleId: `blk-${i}`, triggerType: 'schedule', actionType: 'skip', result: 'Queue not empty', success: true },
        { ruleId: `s-${i}`, triggerType: 'manual', actionType: 'script', result: 'Error at line 2', success: false },
        { ruleId: `x-${i}`, triggerType: 'foo', actionType: 'bar', result: 'odd', success: true },
      ][kind];
      assert.equal((await tool(studio, 'append_automation_log', { ...args, stationId: 'local' })).status, 200);
    }
    browser = await openBrowser(home, { timezoneId: 'Europe/Berlin', viewport: { width: 1440, height: 900 } });
    page = await browser.context.newPage();
    await page.clock.install({ time: new Date(`${D}T09:00:00Z`) });
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 120000, polling: 100 });
    await page.clock.pauseAt(new Date(`${D}T09:02:30Z`));
  }],

  ['the settings frame lists the eight sections and opens on "broadcast" at every visit', async () => {
    await t(() => window.__zorviTest.setWorkspace('system'));
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    await nav.getByRole('heading', { name: 'Settings' }).waitFor();
    await nav.getByText('Studio Configuration').waitFor();
    await nav.getByText('Engine Online').waitFor();
    const words = await page.locator('.settings-section-button').evaluateAll((bs) =>
      bs.map((b) => `${b.querySelector('.settings-section-label').textContent}|${b.querySelector('.settings-section-caption').textContent}`));
    assert.deepEqual(words, [
      'Broadcast|Engine & Outputs', 'Recording & Logger|Program & Compliance', 'Playout Log|Royalty & Compliance',
      'Automation Logs|Execution History', 'Audio Monitoring|MON & PFL Routing', 'Crossfade|Automation',
      'Appearance|Theme & Colors', 'About & Legal|License & Notices',
    ]);
    assert.equal(await section('Broadcast').getAttribute('aria-current'), 'page');
    await section('Automation Logs').click();
    await t(() => window.__zorviTest.setWorkspace('library'));
    await t(() => window.__zorviTest.setWorkspace('system'));
    assert.equal(await section('Broadcast').getAttribute('aria-current'), 'page');
  }],

  ['the playout log loads 200 rows; search waits for Enter; dates become UTC day bounds', async () => {
    await clearTrace(studio);
    await section('Playout Log').click();
    await page.getByRole('heading', { name: 'Playout Log & Compliance' }).waitFor();
    const [first] = await answered('get_playout_log');
    assert.deepEqual(first.args, { stationId: 'local', limit: 200 });
    await until('200 rows', () => holds(view(), 200)); // hang bound: not a bound, 200 is the rows held
    assert.equal(await view().locator('.log-foot span').first().textContent(), 'Showing 200 compliance playout logs');
    await scrollsThrough(view(), 200);
    const row = (title) => rows(view()).filter({ hasText: title }).first().locator('td');
    assert.deepEqual((await row('Rounded').allTextContents()).slice(3), ['1:00', 'Smart Loop']);
    assert.deepEqual((await row('Negative').allTextContents()).slice(3), ['0:00', 'Auto-DJ']);
    assert.equal(await row('Mic').nth(4).textContent(), 'Live Host');
    assert.equal(await row('Second').nth(4).textContent(), 'Deck B');
    assert.equal(await row('Odd').nth(4).textContent(), 'xyz');
    assert.match(await row('=SUM(A1)').first().textContent(), / 10:00:00$/);

    const search = view().getByPlaceholder('Filter by song title, artist, or album...');
    await search.fill('Bulk 99');
    assert.equal((await pageCalls('get_playout_log')).length, 1);
    await search.press('Enter');
    const calls = await answered('get_playout_log', 2);
    assert.equal(calls[1].args.query, 'Bulk 99');
    await view().getByLabel('From').fill(D);
    await view().getByLabel('To').fill(D);
    const bounded = await answered('get_playout_log', 4);
    assert.deepEqual(bounded[3].args, { stationId: 'local', limit: 200, query: 'Bulk 99', startDate: `${D}T00:00:00.000Z`, endDate: `${D}T23:59:59.999Z` });
    await view().getByLabel('To').fill(`${Y}-12-13`);
    await view().getByText('No Playout Records Recorded').waitFor();
    assert.equal(await view().getByRole('button', { name: 'Export Compliance CSV' }).isDisabled(), true);
    await view().getByLabel('To').fill(D);
    await until('bounded rows', async () => (await rows(view()).count()) > 0);
  }],

  ['the export is the command\'s text byte for byte, under the station\'s file name', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      view().getByRole('button', { name: 'Export Compliance CSV' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), `playout_compliance_Local_Studio_${D}.csv`);
    const got = readFileSync(await download.path());
    const want = (await tool(studio, 'export_playout_log_csv', { stationId: 'local', startDate: `${D}T00:00:00.000Z`, endDate: `${D}T23:59:59.999Z` })).body;
    assert.ok(Buffer.from(want, 'utf8').equals(got), 'download differs from the command\'s text');
    assert.ok(want.split('\n').length > 200);
    assert.ok(want.includes('=SUM(A1)'));
  }],

  ['failures show their banner and change nothing stored', async () => {
    const shown = rows(view());
    const before = await shown.count();
    await failNext(studio, 'export_playout_log_csv', 'disk full');
    let downloads = 0;
    page.on('download', () => downloads++);
    await view().getByRole('button', { name: 'Export Compliance CSV' }).click();
    await view().getByText('Failed to export CSV report').waitFor();
    assert.equal(await shown.count(), before);
    await view().getByRole('button', { name: 'Dismiss error' }).click();
    await failNext(studio, 'clear_playout_log', 'locked');
    await view().getByRole('button', { name: 'Clear' }).click();
    await view().getByRole('button', { name: 'Confirm' }).click();
    await view().getByText('Failed to clear playout log').waitFor();
    await view().getByRole('button', { name: 'Confirm' }).waitFor();
    assert.equal(sql('select count(*) from playout_log'), '100006');
    await view().getByRole('button', { name: 'Cancel' }).click();
    await failNext(studio, 'get_playout_log', 'gone');
    await view().getByRole('button', { name: 'Refresh' }).click();
    await view().getByText('Failed to load playout compliance logs').waitFor();
    await view().getByText('No Playout Records Recorded').waitFor();
    assert.equal(downloads, 0);
  }],

  ['a confirmed clear empties the playout log', async () => {
    await view().getByRole('button', { name: 'Reset' }).click();
    await until('rows again', () => holds(view(), 200)); // hang bound: not a bound, 200 is the rows held
    await view().getByRole('button', { name: 'Clear' }).click();
    await view().getByRole('button', { name: 'Confirm' }).click();
    await view().getByText('No Playout Records Recorded').waitFor();
    assert.equal(sql('select count(*) from playout_log'), '0');
  }],

  ['the automation log loads 150 rows, filters on the page, refreshes every 15 s unless off', async () => {
    await clearTrace(studio);
    await section('Automation Logs').click();
    const [first] = await answered('get_automation_log');
    assert.deepEqual(first.args, { stationId: 'local', limit: 150 });
    await until('150 rows', () => holds(auto(), 150)); // hang bound: not a bound, 150 is the rows held
    await scrollsThrough(auto(), 150);
    for (const text of ['Scheduled Switch', 'Condition Skip', 'foo', 'zorvi Script'])
      await rows(auto()).filter({ hasText: text }).first().waitFor();
    const foot = auto().locator('.log-foot span').first();
    await auto().getByPlaceholder('Filter logs by trigger, action, or output...').fill('skip');
    assert.match(await foot.textContent(), /^Showing (\d+) of 150 recorded events$/);
    assert.equal(await rows(auto()).filter({ hasNotText: 'Condition Skip' }).count(), 0);
    await auto().getByLabel('Status').selectOption({ label: 'Failed Only' });
    await auto().getByText('No matching logs found').waitFor();
    await auto().getByRole('button', { name: 'Reset Filters' }).click();
    await auto().getByLabel('Status').selectOption({ label: 'Failed Only' });
    assert.equal(await rows(auto()).filter({ hasNotText: 'Failed' }).count(), 0);
    assert.equal((await pageCalls('get_automation_log')).length, 1);
    await page.clock.fastForward(15000);
    await answered('get_automation_log', 2);
    await auto().getByRole('button', { name: 'Auto-refresh On' }).click();
    await auto().getByRole('button', { name: 'Auto-refresh Off' }).waitFor();
    await page.clock.fastForward(30000);
    assert.equal((await pageCalls('get_automation_log')).length, 2);
  }],

  ['automation failures show their banner; a confirmed clear empties the log', async () => {
    await failNext(studio, 'clear_automation_log', 'locked');
    await auto().getByRole('button', { name: 'Clear' }).click();
    await auto().getByRole('button', { name: 'Confirm' }).click();
    await auto().getByText('Failed to clear automation log').waitFor();
    assert.equal(sql('select count(*) from automation_log'), '160');
    await auto().getByRole('button', { name: 'Confirm' }).click();
    await until('emptied', async () => sql('select count(*) from automation_log') === '0');
    await failNext(studio, 'get_automation_log', 'gone');
    await auto().getByRole('button', { name: 'Refresh', exact: true }).click();
    await auto().getByText('Failed to load automation execution logs').waitFor();
  }],

  ['a log view visited again starts afresh; the automation refresh runs only while it is shown', async () => {
    const autoSearch = () => auto().getByPlaceholder('Filter logs by trigger, action, or output...');
    const playSearch = () => view().getByPlaceholder('Filter by song title, artist, or album...');
    await autoSearch().fill('skip');
    await section('Playout Log').click();
    await playSearch().fill('Bulk');
    await clearTrace(studio);
    await section('Automation Logs').click();
    await answered('get_automation_log');
    // Both views stay in the page: read the automation one once its section is the one shown,
    // which is when the page has taken the answer (the studio's record of it comes first).
    await page.getByTestId('settings-section-automation').waitFor();
    assert.equal(await autoSearch().inputValue(), '');
    assert.equal(await auto().getByLabel('Status').inputValue(), 'all');
    await auto().getByRole('button', { name: 'Auto-refresh On' }).waitFor();
    assert.equal(await auto().getByText('Failed to load automation execution logs').count(), 0);
    await page.clock.fastForward(15000);
    await answered('get_automation_log', 2);
    await section('Playout Log').click();
    await page.getByTestId('settings-section-playout').waitFor();
    assert.equal(await playSearch().inputValue(), '');
    await view().getByText('No Playout Records Recorded').waitFor();
    await page.clock.fastForward(45000);
    assert.equal((await pageCalls('get_automation_log')).length, 2);
    const unexpected = browser.problems.filter((p) => !EXPECTED.some((e) => p.includes(e)));
    assert.deepEqual(unexpected, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
