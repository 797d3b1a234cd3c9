// The Live workspace's script panel, segment timer, studio clock and programme session against
// the real program: pages that survive a new browser profile, keys that act over another
// workspace, refused and failed saves, the timer's countdown and window events, the scheduled
// show detection at the page clock, and a recorded session.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-panels');
const DB = join(home.data, 'zorvi', 'zorvi.db');
let studio, browser, page;
let recordingPath = '';

const pageTrace = async () => (await harness.readTrace(studio)).filter((e) => e.client === 'page');
const only = (entries, ...cmds) => entries.filter((e) => cmds.includes(e.cmd));
const hook = (name) => page.evaluate((n) => window.__zorviTest.get(n), name);
const storedPages = () =>
  execFileSync('sqlite3', [DB, "select value from settings where key='script_pages'"]).toString().replace(/\n$/, '');
// Expected failures leave their console line; anything else still fails the last check.
const dropProblems = (text) =>
  browser.problems.splice(0, browser.problems.length, ...browser.problems.filter((p) => !p.includes(text)));

async function openPage(b) {
  const p = await b.context.newPage();
  await p.goto(studio.url);
  // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
  await p.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 120000, polling: 100 });
  return p;
}

const panel = () => page.getByTestId('script-panel');
const tabs = () => panel().locator('.script-tab > span').allInnerTexts();
const position = () => panel().getByTestId('script-position').innerText();
const centre = () => page.getByTestId('live-centre');
const countdown = () => page.getByTestId('segment-countdown');
// Every state the countdown and the TIMER button show from now on, recorded in the page: the
// short timer's states last a second or so each, however slowly the test reads them.
const recordTimer = () => page.evaluate(() => {
  const seen = [];
  let last = '';
  const read = () => {
    const c = document.querySelector('[data-testid="segment-countdown"]');
    const b = document.querySelector('[data-testid="live-centre"] button[title$=" timer"]');
    const s = { text: c ? c.innerText : null, urgent: c ? c.getAttribute('data-urgent') : null, title: b ? b.title : null };
    if (JSON.stringify(s) !== last) seen.push(s), (last = JSON.stringify(s));
  };
  read();
  new MutationObserver(read).observe(document.body,
    { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-urgent', 'title'] });
  window.__timerStates = seen;
});
const timerStates = () => page.evaluate(() => window.__timerStates);
// Whether `states` has a state for each test, in that order.
const inOrder = (states, ...tests) => {
  let i = 0;
  for (const s of states) if (i < tests.length && tests[i](s)) i++;
  return i === tests.length;
};

await run('live_panels', [
  ['the program starts and the page is ready', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await openPage(browser);
  }],

  ['script: the first start shows Page 1; two pages added and saved with Ctrl+S', async () => {
    await centre().getByRole('button', { name: 'SCRIPT' }).click();
    await panel().waitFor();
    await until('Page 1', async () => JSON.stringify(await tabs()) === '["Page 1"]');
    await harness.clearTrace(studio);
    await panel().getByRole('button', { name: 'Add page' }).click();
    await panel().getByRole('button', { name: 'Add page' }).click();
    await panel().getByRole('textbox', { name: 'Script page' }).fill('Cue: guest intro');
    assert.equal(await panel().getByTestId('script-changed').count(), 1);
    await page.keyboard.press('Control+s');
    await until('saved', async () => (await panel().getByTestId('script-changed').count()) === 0);
    const saves = only(await pageTrace(), 'save_script');
    assert.equal(saves.length, 1);
    const pages = JSON.parse(saves[0].args.json);
    assert.deepEqual(pages.map((p) => p.name), ['Page 1', 'Page 2', 'Page 3']);
    assert.equal(pages[2].content, 'Cue: guest intro');
    assert.equal(storedPages(), saves[0].args.json);
  }],

  ['script: PageDown stays on the last page; closed it does nothing; open over the Library it turns', async () => {
    assert.equal(await position(), '3 / 3');
    await page.keyboard.press('PageDown');
    assert.equal(await position(), '3 / 3');
    await panel().getByRole('button', { name: 'Close' }).click();
    await page.keyboard.press('PageUp');
    await centre().getByRole('button', { name: 'SCRIPT' }).click();
    assert.equal(await position(), '3 / 3');
    await page.evaluate(() => window.__zorviTest.setWorkspace('library'));
    await page.keyboard.press('PageUp');
    assert.equal(await position(), '2 / 3');
    await page.evaluate(() => window.__zorviTest.setWorkspace('broadcast'));
  }],

  ['script: a new browser profile shows the three pages', async () => {
    const other = { ...home, profile: join(home.root, 'profile-2') };
    execFileSync('mkdir', ['-p', other.profile]);
    const b2 = await openBrowser(other);
    try {
      const p2 = await openPage(b2);
      await p2.getByTestId('live-centre').getByRole('button', { name: 'SCRIPT' }).click();
      await until('three pages', async () =>
        JSON.stringify(await p2.getByTestId('script-panel').locator('.script-tab > span').allInnerTexts()) ===
        '["Page 1","Page 2","Page 3"]');
      assert.deepEqual(b2.problems, []);
    } finally {
      await b2.context.close();
    }
    // The other page took the studio's one page session: this one starts again.
    await page.close();
    page = await openPage(browser);
  }],

  ['script: a refused text and a failed save leave what is stored', async () => {
    const before = storedPages();
    const r = await tool(studio, 'save_script', { json: '{bad' });
    assert.equal(r.status, 400);
    assert.match(r.body, /^Invalid script pages: /);
    const shape = await tool(studio, 'save_script', { json: '[{"id":1}]' });
    assert.equal(shape.body, 'Invalid script pages: expected a list of pages with text id, name and content');
    assert.equal(storedPages(), before);
    await centre().getByRole('button', { name: 'SCRIPT' }).click();
    await until('loaded', async () => (await tabs()).length === 3);
    await panel().getByRole('textbox', { name: 'Script page' }).fill('changed');
    await harness.failNext(studio, 'save_script', 'disk full');
    await panel().getByRole('button', { name: 'Save' }).click();
    await panel().getByTestId('script-error').filter({ hasText: 'disk full' }).waitFor();
    assert.equal(await panel().getByTestId('script-changed').count(), 1);
    assert.equal(storedPages(), before);
    dropProblems('save_script:');
    await panel().getByRole('button', { name: 'Close' }).click();
  }],

  ['timer: two seconds count down, show red 00:00, then clear with the TIMER title back', async () => {
    const timer = centre().getByRole('button', { name: 'TIMER' });
    assert.equal(await timer.getAttribute('title'), 'Set segment timer');
    await timer.click();
    const dialog = page.getByTestId('timer-dialog');
    await dialog.getByText('Segment Timer').waitFor();
    await dialog.getByRole('textbox', { name: 'Seconds' }).fill('2');
    await recordTimer();
    await dialog.getByRole('textbox', { name: 'Seconds' }).press('Enter');
    assert.equal(await dialog.count(), 0);
    const counting = (s) => ['00:02', '00:01'].includes(s.text) && s.title === 'Click to reset active timer';
    const red = (s) => s.text === '00:00' && s.urgent === 'true';
    const plain = (s) => s.urgent === null && s.title === 'Set segment timer';
    await until('counting, red 00:00, then plain', async () => {
      const states = await timerStates();
      return inOrder(states, counting, red, plain) && plain(states.at(-1));
      // hang bound: the two seconds run and the red 00:00 shows for 1.2 s, in real time.
    }, 60000);
    assert.equal((await hook('timer')).duration, 0);
  }],

  ['timer: the window events open, close and reset; nothing while the Library is current', async () => {
    const fire = (name) => page.evaluate((n) => window.__zorviTest.dispatchAppEvent(n), name);
    const open = async () => (await hook('timer')).dialogOpen;
    await fire('zorvi:toggle-timer');
    assert.equal(await open(), true);
    await fire('zorvi:escape');
    assert.equal(await open(), false);
    await fire('zorvi:toggle-timer');
    await page.getByTestId('timer-dialog').getByRole('textbox', { name: 'Minutes' }).fill('75');
    assert.equal(await page.getByTestId('timer-dialog').getByRole('textbox', { name: 'Minutes' }).inputValue(), '60');
    await page.getByTestId('timer-dialog').getByRole('textbox', { name: 'Minutes' }).fill('5');
    await page.getByTestId('timer-dialog').getByRole('button', { name: 'Set Timer' }).click();
    assert.equal((await hook('timer')).duration, 300);
    await page.getByTestId('segment-arc').waitFor();
    await page.evaluate(() => window.__zorviTest.setWorkspace('library'));
    await fire('zorvi:toggle-timer');
    assert.equal((await hook('timer')).duration, 300);
    await page.evaluate(() => window.__zorviTest.setWorkspace('broadcast'));
    await fire('zorvi:toggle-timer');
    assert.deepEqual([(await hook('timer')).duration, await open()], [0, false]);
  }],

  ['session: a scheduled show is detected at the page clock and kept as the selection', async () => {
    const program = (id, title, host, autoRecord) => ({
      id, title, slug: id, description: '', host_name: host, category: 'Talk', color: '#22c55e',
      default_duration_mins: 60, auto_record: autoRecord,
    });
    for (const p of [program('morning', 'Morning Show', 'Host One', true), program('late', 'Late', '', false)]) {
      const r = await tool(studio, 'save_program', { program: p });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    // The page clock's date; the studio and the page both run in UTC here.
    const day = new Date();
    day.setUTCHours(9, 59, 30, 0);
    const date = day.toISOString().slice(0, 10);
    const block = {
      id: 'b1', date, label: 'Morning', blockType: 'live', startMinute: 540, durationMinutes: 60,
      locked: false, programId: 'morning',
    };
    const r = await tool(studio, 'add_schedule_block', { block });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await page.clock.setSystemTime(day);
    const show = centre().getByRole('button', { name: 'SHOW' });
    assert.equal(await show.getAttribute('title'), 'Start Live Program / Show');
    await show.click();
    const dialog = page.getByTestId('session-dialog');
    await dialog.getByTestId('scheduled-show').filter({ hasText: 'Scheduled Show Detected' }).waitFor();
    await dialog.getByText('Morning Show is scheduled in the station timetable right now.').waitFor();
    assert.equal(await dialog.getByRole('combobox', { name: 'Select Station Program' }).inputValue(), 'morning');
    assert.equal(await dialog.getByRole('switch').isChecked(), true);
    await dialog.getByText('Default (Program Setting)').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    day.setUTCHours(10, 0, 0, 0);
    await page.clock.setSystemTime(day);
    await harness.clearTrace(studio);
    await show.click();
    await dialog.getByText('Select Station Program *').waitFor();
    // The dialog keeps the last opening's lists until this opening's reads are answered.
    await until('schedule read', async () =>
      only(await pageTrace(), 'list_schedule_blocks').some((e) => e.answered_ms !== null));
    await until('no show detected at 10:00', async () => (await dialog.getByTestId('scheduled-show').count()) === 0);
    assert.equal(await dialog.getByRole('combobox', { name: 'Select Station Program' }).inputValue(), 'morning');
  }],

  ['session: a started programme records, the bar counts and Wrap Program concludes it', async () => {
    const dialog = page.getByTestId('session-dialog');
    await dialog.getByPlaceholder('e.g. Special Guest Interview or Episode #42').fill('  Guest  ');
    await harness.clearTrace(studio);
    await dialog.getByRole('button', { name: 'Start Program' }).click();
    const bar = page.getByTestId('session-bar');
    await bar.locator('.rec-badge', { hasText: 'REC' }).waitFor();
    const starts = only(await pageTrace(), 'start_program_recording');
    assert.deepEqual(starts.map((e) => e.args), [
      { programId: 'morning', title: 'Morning Show', hostName: 'Host One', subtitle: 'Guest', artworkUrl: null },
    ]);
    await until('00:01', async () => (await bar.getByTestId('session-elapsed').innerText()) === '00:01');
    await until('00:02', async () => (await bar.getByTestId('session-elapsed').innerText()) === '00:02');
    const status = (await tool(studio, 'get_master_recorder_status')).body;
    assert.equal(status.programRecordingActive, true);
    recordingPath = status.programFilePath;
    assert.ok(recordingPath, JSON.stringify(status));
    await bar.getByRole('button', { name: 'Wrap Program' }).click();
    const modal = page.locator('.modal-message', {
      hasText: 'Are you sure you want to conclude the current program show session? Transmission will continue uninterrupted.',
    });
    await modal.waitFor();
    await page.getByRole('button', { name: 'Conclude' }).click();
    await until('the bar gone', async () => (await bar.count()) === 0);
    const stop = only(await pageTrace(), 'stop_program_recording');
    assert.equal(stop.length, 1);
    assert.ok(stop[0].ok, JSON.stringify(stop[0]));
    const recorded = (await harness.readTrace(studio)).filter((e) => e.cmd === 'stop_program_recording' && e.ok);
    assert.equal(recorded.length, 1);
  }],

  ['session: the recorded file is a recording of at least a second', async () => {
    const file = recordingPath.replace(/\.part$/, '');
    const secs = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration',
      '-of', 'csv=p=0', file]).toString());
    assert.ok(secs >= 1, `${file} lasts ${secs} s`);
  }],

  ['session: a failed recording start keeps the session without REC and shows its text', async () => {
    await centre().getByRole('button', { name: 'SHOW' }).click();
    const dialog = page.getByTestId('session-dialog');
    await dialog.getByRole('button', { name: 'Start Program' }).waitFor();
    await until('programmes listed', async () => (await hook('session')).programs.length === 2);
    await harness.failNext(studio, 'start_program_recording', 'Failed to send StartProgram: x');
    await dialog.getByRole('button', { name: 'Start Program' }).click();
    const bar = page.getByTestId('session-bar');
    await bar.getByTestId('session-error').filter({ hasText: 'Failed to send StartProgram: x' }).waitFor();
    assert.equal(await bar.locator('.rec-badge').count(), 0);
    assert.equal((await hook('session')).active, true);
    await harness.clearTrace(studio);
    await bar.getByRole('button', { name: 'Wrap Program' }).click();
    await page.getByRole('button', { name: 'Conclude' }).click();
    await until('the stop sent', async () => only(await pageTrace(), 'stop_program_recording').length === 1);
    dropProblems('Program session recording error:');
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
