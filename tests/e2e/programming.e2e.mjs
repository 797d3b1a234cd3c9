// The Programming workspace on a page whose clock stands at 10:02:30 on 14 December of next
// year in Berlin: bounded block lists, Quick Add, pointer moves and resizes, conflicts, the
// dialogs, recurring occurrences and station programmes, each checked in the studio's answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  clearTrace, failNext, finishRun, freePort, makeHome, openBrowser, readTrace, run, startStudio, tool, until,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('programming');
const sqlite = (db, q) => execFileSync('sqlite3', [db, q]).toString().trim();
const sql = (q) => sqlite(join(home.data, 'zorvi', 'zorvi.db'), q);
const port = await freePort();
let studio, browser, page;

const Y = new Date().getUTCFullYear() + 1;
const key = (n) => {
  const d = new Date(Date.UTC(Y, 11, 14 + n));
  return d.toISOString().slice(0, 10);
};
const D = key(0);
const M = join(home.root, 'music');
mkdirSync(M);
const tone = (name, secs) => {
  const path = join(M, `${name}.wav`);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=f=440:d=${secs}`, '-metadata', `title=${name}`, path]);
  return path;
};
const media = { Short: tone('Short', 59.4), Long: tone('Long', 3), 'Night Song': tone('Night Song', 2) };

const t = (fn, arg) => page.evaluate(fn, arg);
const get = (name) => t((n) => window.__zorviTest.get(n), name);
const pageCalls = async (cmd) =>
  (await readTrace(studio)).filter((c) => c.client === 'page' && c.cmd === cmd);
const answered = (cmd, n = 1) => until(`${cmd} answered`, async () => {
  const calls = await pageCalls(cmd);
  return calls.length >= n && calls.every((c) => c.answered_ms !== null) ? calls : null;
});
const seed = async (block) => {
  const r = await tool(studio, 'add_schedule_block', { block: { locked: false, interrupt: false, playMode: 'next', ...block } });
  assert.equal(r.status, 200, JSON.stringify(r.body));
};
const box = (id) => page.locator(`[data-block-id="${id}"]`).first();
const tick = () => page.clock.runFor(100);
const refresh = async () => {
  const before = (await pageCalls('list_schedule_blocks')).length;
  await page.clock.fastForward(5000);
  await answered('list_schedule_blocks', before + 1);
  await tick();
};

// A press at the box's centre, a move by (dx, dy) in steps, a release.
async function drag(loc, dx, dy, { hold } = {}) {
  await loc.scrollIntoViewIfNeeded();
  const b = await loc.boundingBox();
  const x = b.x + Math.min(b.width / 2, 20);
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 5 });
  if (hold) await hold();
  await page.mouse.up();
  await tick();
}

async function lastUpdate(n = 1) {
  const calls = await answered('update_schedule_block', n);
  return calls.at(-1).args.block;
}

async function listed(range = { startDate: `${Y}-12-01`, endDate: `${Y}-12-31` }) {
  return (await tool(studio, 'list_schedule_blocks', range)).body;
}

await run('programming', [
  ['a scanned library, a playlist, a script, a programme and seeded blocks', async () => {
    studio = await startStudio(buildDir, home, port);
    await tool(studio, 'scan_paths', { paths: [M] });
    // hang bound: a scan of three short files.
    await until('three tracks', async () => (await tool(studio, 'get_library_stats')).body.trackCount === 3, 120000);
    const pl = await tool(studio, 'create_playlist', { name: 'Drive Mix', description: '', scope: 'local' });
    assert.equal(pl.status, 200, JSON.stringify(pl.body));
    const add = await tool(studio, 'add_tracks_to_playlist', { id: pl.body.id, entries: ['Long', 'Night Song'].map((n) => ({
      path: media[n], title: n, artist: 'Tester', durationSecs: 3, softScore: 0 })) });
    assert.equal(add.status, 200, JSON.stringify(add.body));
    const sc = await tool(studio, 'create_automation_script', { name: 'Top of Hour', description: '', source: 'log("x")' });
    assert.equal(sc.status, 200, JSON.stringify(sc.body));
    const now = new Date().toISOString();
    const prog = await tool(studio, 'save_program', { program: {
      id: 'prog-1', title: 'Afternoon', slug: 'afternoon', description: '', host_name: 'Kai', category: 'Drive Time',
      color: '#10b981', default_duration_mins: 45, auto_record: false, created_at: now, updated_at: now } });
    assert.equal(prog.status, 200, JSON.stringify(prog.body));
    const f = { blockType: 'file', path: media.Short, durationMinutes: 60 };
    await seed({ ...f, id: 'mv', date: key(1), label: 'Mover', startMinute: 660 });
    await seed({ ...f, id: 'left', date: D, label: 'Lefty', startMinute: 660 });
    await seed({ ...f, id: 'late', date: key(3), label: 'Late', startMinute: 1380, durationMinutes: 120 });
    await seed({ ...f, id: 'done', date: key(2), label: 'Done', startMinute: 300, lastExecutedAt: `${Y}-12-16T05:00:00Z` });
    await seed({ ...f, id: 'lock', date: key(2), label: 'Locked', startMinute: 1000, locked: true });
    await seed({ id: 'lv', date: key(5), label: 'Live One', blockType: 'live', startMinute: 600, durationMinutes: 60 });
    await seed({ id: 'lv2', date: key(6), label: 'Live Two', blockType: 'live', startMinute: 1430, durationMinutes: 10 });
    for (const [id, s, d] of [['c1', 600, 60], ['c2', 630, 60], ['c3', 650, 50], ['c4', 700, 60]])
      await seed({ ...f, id, date: key(4), label: id.toUpperCase(), startMinute: s, durationMinutes: d });
    await seed({ ...f, id: 'cfg', date: key(9), label: 'Configured', startMinute: 600 });
    await seed({ id: 'pl', date: key(10), label: 'Drive Mix', blockType: 'playlist', playlistId: pl.body.id, startMinute: 600, durationMinutes: 60 });
    browser = await openBrowser(home, { timezoneId: 'Europe/Berlin', viewport: { width: 1440, height: 900 } });
    page = await browser.context.newPage();
    await page.clock.install({ time: new Date(`${D}T09:00:00Z`) });
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null, { timeout: 120000, polling: 100 });
    await page.clock.pauseAt(new Date(`${D}T09:02:30Z`));
  }],

  ['opening asks for the shown month and the programmes, then every 5 s while shown', async () => {
    await clearTrace(studio);
    await t(() => window.__zorviTest.setWorkspace('schedule'));
    await page.getByRole('heading', { name: `December ${Y}` }).waitFor();
    const calls = await answered('list_schedule_blocks');
    assert.deepEqual(calls[0].args, { startDate: `${Y}-12-01`, endDate: `${Y}-12-31` });
    await answered('list_programs');
    assert.equal(await page.locator('[data-timeline-row]').count(), 31);
    await page.clock.fastForward(5000);
    await answered('list_schedule_blocks', 2);
    await t(() => window.__zorviTest.setWorkspace('library'));
    await page.clock.fastForward(10000);
    assert.equal((await pageCalls('list_schedule_blocks')).length, 2);
    await t(() => window.__zorviTest.setWorkspace('schedule'));
    await page.getByRole('heading', { name: `December ${Y}` }).waitFor();
    await answered('list_schedule_blocks', 3);
    await clearTrace(studio);
    await page.getByRole('button', { name: 'Next month' }).click();
    await page.getByRole('heading', { name: `January ${Y + 1}` }).waitFor();
    const next = await answered('list_schedule_blocks');
    assert.deepEqual(next[0].args, { startDate: D, endDate: `${Y + 1}-01-31` });
    await page.getByRole('button', { name: 'This Month' }).click();
    await page.getByRole('heading', { name: `December ${Y}` }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'This Month' }).count(), 0);
    await box('mv').waitFor();
    // Two steps before the first answer: the second counts from the first, and the month drawn
    // is the one asked for last.
    await clearTrace(studio);
    await page.getByRole('button', { name: 'Next month' }).evaluate((b) => { b.click(); b.click(); });
    await page.getByRole('heading', { name: `February ${Y + 1}` }).waitFor();
    const two = await answered('list_schedule_blocks', 2);
    const feb = new Date(Y + 1, 2, 0).getDate();
    assert.deepEqual(two.map((c) => c.args.endDate), [`${Y + 1}-01-31`, `${Y + 1}-02-${feb}`]);
    await page.getByRole('button', { name: 'This Month' }).click();
    await page.getByRole('heading', { name: `December ${Y}` }).waitFor();
    await box('mv').waitFor();
  }],

  ['"Now" comes back to this month and brings the air time and today\'s row into view', async () => {
    const scroller = page.getByTestId('schedule-timeline');
    await scroller.evaluate((s) => s.scrollTo(0, 0));
    await page.getByRole('button', { name: 'Next month' }).click();
    await page.getByRole('heading', { name: `January ${Y + 1}` }).waitFor();
    await page.getByRole('button', { name: 'Now', exact: true }).click();
    await page.getByRole('heading', { name: `December ${Y}` }).waitFor();
    await page.clock.runFor(100);
    // Once the smooth scroll settles: the 10:02 mark about a third into the visible hours, the
    // 14th's row wholly in view below the hour axis.
    await until('scrolled to now', async () => t((k) => {
      const s = document.querySelector('[data-testid="schedule-timeline"]').getBoundingClientRect();
      const mark = document.querySelector('.tl-now-marker').getBoundingClientRect();
      const row = document.querySelector(`[data-day-key="${k}"]`).getBoundingClientRect();
      const hours = document.querySelector('.tl-axis').getBoundingClientRect();
      const visible = document.querySelector('[data-testid="schedule-timeline"]').clientWidth - 88;
      const at = (mark.left + mark.width / 2 - (s.left + 88)) / visible;
      return Math.abs(at - 0.35) < 0.02 && row.top >= hours.bottom && row.bottom <= s.bottom ? at : null;
    }, D));
  }],

  ['Quick Add proposes 10:10 for 30 minutes today, refuses the past and bad lengths, adds a file block', async () => {
    await page.getByRole('button', { name: 'Add Block', exact: true }).click();
    const d = page.getByTestId('quick-add-dialog');
    const start = d.getByLabel('Start');
    assert.equal(await start.inputValue(), '10:10');
    assert.equal(await d.getByLabel('Duration').inputValue(), '30');
    assert.equal(await d.getByLabel('Date').inputValue(), D);
    const addBtn = d.getByRole('button', { name: 'Add Block' });
    assert.equal(await addBtn.isDisabled(), true);
    await d.getByRole('button', { name: /^Short/ }).click();
    assert.equal(await d.getByLabel('Duration').inputValue(), '1');
    for (const v of ['0', '1441', '12.5']) {
      await d.getByLabel('Duration').fill(v);
      assert.equal(await addBtn.isDisabled(), true, `duration ${v}`);
    }
    await d.getByLabel('Duration').fill('1');
    await start.fill('09:00');
    await d.getByText('Cannot schedule in the past. Please select a future time.').waitFor();
    assert.equal(await addBtn.isDisabled(), true);
    await start.fill('10:10');
    await clearTrace(studio);
    await addBtn.click();
    await d.waitFor({ state: 'detached' });
    const [call] = await answered('add_schedule_block');
    const b = call.args.block;
    assert.match(b.id, /^blk-[0-9]{13}$/);
    const track = (await tool(studio, 'get_library_tracks', { filter: {} })).body.find((x) => x.title === 'Short');
    assert.deepEqual({ ...b, id: 'x' }, {
      id: 'x', date: D, label: 'Short', blockType: 'file', startMinute: 610, durationMinutes: 1, locked: false,
      path: track.path, fileId: track.id, timezone: 'Europe/Berlin', tzOffsetMinutes: 60, interrupt: false, playMode: 'next',
    });
    await page.getByTestId('block-inspector').getByText('Short').first().waitFor();
    await page.getByRole('button', { name: 'Deselect block' }).click();

    await page.getByRole('button', { name: 'Add Block', exact: true }).click();
    await d.getByRole('radio', { name: 'Live' }).click();
    assert.equal(await d.getByLabel('Broadcast Title / Episode').inputValue(), 'Afternoon');
    assert.equal(await d.getByLabel('Duration').inputValue(), '45');
    await clearTrace(studio);
    await d.getByRole('button', { name: 'Add Block' }).click();
    const [live] = await answered('add_schedule_block');
    assert.equal(live.args.block.artist, 'Kai');
    assert.equal(live.args.block.color, '#10b981');
    assert.equal(live.args.block.programId, 'prog-1');
    await page.getByRole('button', { name: 'Deselect block' }).click();
  }],

  ['pointer moves snap, change rows, clamp and obey the past; the release click selects nothing', async () => {
    await clearTrace(studio);
    await drag(box('mv'), 35, 0);
    let u = await lastUpdate();
    assert.deepEqual([u.id, u.date, u.startMinute], ['mv', key(1), 680]);
    assert.equal((await pageCalls('update_schedule_block')).length, 1);
    await drag(box('mv'), 0, 26);
    await until('second update', async () => (await pageCalls('update_schedule_block')).length === 2);
    u = await lastUpdate();
    assert.deepEqual([u.date, u.startMinute], [key(2), 680]);
    assert.equal(await page.getByTestId('block-inspector').count(), 0);
    await drag(box('mv'), 0, -52 * 3);
    await until('third update', async () => (await pageCalls('update_schedule_block')).length === 3);
    u = await lastUpdate();
    assert.deepEqual([u.date, u.startMinute], [D, 680]);
    await drag(box('left'), -200, 0);
    await until('fourth update', async () => (await pageCalls('update_schedule_block')).length === 4);
    assert.equal((await lastUpdate()).startMinute, 602);
    await drag(box('late'), 1, 0);
    await until('fifth update', async () => (await pageCalls('update_schedule_block')).length === 5);
    assert.equal((await lastUpdate()).startMinute, 1320);
    await drag(box('done'), 80, 0);
    await box('done').click();
    const inspector = page.getByTestId('block-inspector');
    await inspector.getByText('Done', { exact: true }).waitFor();
    await inspector.getByRole('button', { name: 'Config' }).click();
    const details = page.getByTestId('block-details-dialog');
    await details.getByText('Executed', { exact: true }).waitFor();
    await details.getByText('This block has already executed. Rescheduling is disabled.').waitFor();
    await t(() => window.dispatchEvent(new CustomEvent('zorvi:escape')));
    await details.waitFor({ state: 'detached' });
    await drag(box('lock'), 80, 0);
    assert.equal((await pageCalls('update_schedule_block')).length, 5);
  }],

  ['live blocks resize by their handle; file blocks have none', async () => {
    await clearTrace(studio);
    assert.equal(await box('mv').getByTestId('resize-handle').count(), 0);
    await drag(box('lv').getByTestId('resize-handle'), 61, 0);
    assert.equal((await lastUpdate()).durationMinutes, 90);
    await page.getByRole('button', { name: '5m' }).click();
    await page.getByRole('button', { name: '15m' }).click();
    await drag(box('lv2').getByTestId('resize-handle'), -100, 0);
    await until('second resize', async () => (await pageCalls('update_schedule_block')).length === 2);
    assert.equal((await lastUpdate()).durationMinutes, 30);
    await page.getByRole('button', { name: '30m' }).click();
    await page.getByRole('button', { name: '1m' }).click();
    await page.getByRole('button', { name: '5m', exact: true }).waitFor();
  }],

  ['a refresh during a drag leaves the box where the pointer has it', async () => {
    await clearTrace(studio);
    const loc = box('mv');
    await loc.scrollIntoViewIfNeeded();
    const before = await loc.boundingBox();
    await drag(loc, 60, 0, {
      hold: async () => {
        await page.clock.fastForward(5000);
        await answered('list_schedule_blocks');
        const during = await loc.boundingBox();
        assert.ok(Math.abs(during.x - (before.x + 60)) <= 1, `box at ${during.x}, wanted ${before.x + 60}`);
        assert.equal(await page.locator('.tl-hover').count(), 0, 'no hover card while dragging');
      },
    });
    assert.equal((await lastUpdate()).startMinute, 710);
  }],

  ['only the earlier of overlapping blocks is outlined; the day overview counts the day', async () => {
    const outlined = async (id) => (await box(id).getAttribute('class')).includes('conflict');
    assert.deepEqual(await Promise.all(['c1', 'c2', 'c3', 'c4'].map(outlined)), [true, true, false, false]);
    await box('c4').hover();
    const card = page.locator('.tl-hover');
    await card.waitFor();
    assert.deepEqual(await card.locator('strong, .muted, .tl-hover-cells span').allTextContents(),
      ['C4', 'Audio File', 'Start', '11:40', 'End', '12:40', 'Dur', '1h']);
    await page.mouse.move(5, 5);
    await card.waitFor({ state: 'detached' });
    await page.locator(`.tl-row:has([data-day-key="${key(4)}"]) .tl-day`).click();
    const o = page.getByTestId('day-overview-dialog');
    const cell = (n) => o.locator(`[data-stat="${n}"] .stat-value`).textContent();
    assert.deepEqual([await cell('Blocks'), await cell('Scheduled'), await cell('Available')], ['4', '3.8h', '20.2h']);
    await t(() => window.dispatchEvent(new CustomEvent('zorvi:escape')));
    await o.waitFor({ state: 'detached' });
  }],

  ['Block Details sets recurrence, trigger and condition; loads the deck; queues the playlist', async () => {
    await page.getByRole('button', { name: /^Programs/ }).click();
    await clearTrace(studio);
    await box('cfg').scrollIntoViewIfNeeded();
    await box('cfg').click();
    const d = page.getByTestId('block-details-dialog');
    await d.waitFor();
    await answered('list_automation_scripts');
    // Each change sends one update; the one after `act` is read once it is answered.
    const sent = async (act) => {
      const n = (await pageCalls('update_schedule_block')).length;
      await act();
      return (await answered('update_schedule_block', n + 1))[n].args.block;
    };
    assert.deepEqual((await sent(() => d.getByLabel('Recurring').check())).recurring, { frequency: 'weekly' });
    await sent(() => d.getByLabel('Trigger').check());
    await sent(() => d.getByLabel('Action').selectOption({ label: 'Run Script' }));
    const scriptId = (await tool(studio, 'list_automation_scripts')).body.find((s) => s.name === 'Top of Hour').id;
    const withScript = await sent(() => d.getByLabel('Script').selectOption({ label: 'Top of Hour' }));
    assert.deepEqual(withScript.trigger, { triggerType: 'runScript', scriptId });
    const empty = await sent(() => d.getByLabel('Fire when').selectOption({ label: 'Queue is empty' }));
    assert.deepEqual(empty.condition, { conditionType: 'queueEmpty' });
    const always = await sent(() => d.getByLabel('Fire when').selectOption({ label: 'Always' }));
    assert.equal('condition' in always, false);
    await until('no condition stored', async () =>
      sql("select count(*) from schedule_blocks where id = 'cfg' and condition_json is null") === '1');
    await d.getByRole('button', { name: 'Load to Deck' }).click();
    await d.waitFor({ state: 'detached' });
    const [load] = await answered('load_track');
    assert.deepEqual(load.args, { deck: 'A', path: media.Short });

    await box('cfg').click();
    await d.waitFor();
    const selected = async () => (await box('cfg').getAttribute('class')).includes('selected');
    await t(() => window.dispatchEvent(new CustomEvent('zorvi:escape')));
    await d.waitFor({ state: 'detached' });
    assert.equal(await selected(), true);
    await box('cfg').click();
    await d.waitFor();
    await d.getByLabel('Fire when').press('Escape');
    await d.waitFor({ state: 'detached' });
    assert.equal(await selected(), false);

    await box('pl').scrollIntoViewIfNeeded();
    await box('pl').click();
    await d.getByRole('button', { name: 'Queue Playlist' }).click();
    await d.waitFor({ state: 'detached' });
    await until('playlist queued', async () => {
      const titles = (await get('queue')).items.map((i) => i.title);
      return titles.includes('Long') && titles.includes('Night Song');
    });
    await page.getByRole('button', { name: 'Expand station programs' }).click();
    await page.getByTestId('block-inspector').getByText('Drive Mix').waitFor();
    await page.getByRole('button', { name: 'Deselect block' }).click();
  }],

  ['an occurrence moved or deleted acts on its series', async () => {
    await seed({ id: 'daily', date: key(5), label: 'Daily', blockType: 'file', path: media.Short, startMinute: 1200, durationMinutes: 30,
      recurring: { frequency: 'daily' } });
    await refresh();
    // Boxes are drawn for the days in view: the month's end is brought into view to count them,
    // and the grid goes back to where it was.
    const grid = page.getByTestId('schedule-timeline');
    const top = await grid.evaluate((s) => { const was = s.scrollTop; s.scrollTop = s.scrollHeight; return was; });
    await until('occurrences to the 31st', async () => (await page.locator('[data-block-id^="daily"]').count()) === 31 - 18);
    await page.locator(`[data-block-id="daily_r_${Y}-12-31"]`).waitFor();
    await grid.evaluate((s, t) => { s.scrollTop = t; }, top);
    await clearTrace(studio);
    await drag(box(`daily_r_${key(7)}`), 10, 0);
    const u = await lastUpdate();
    assert.equal(u.id, `daily_r_${key(7)}`);
    await refresh();
    await until('series starts at the occurrence', async () => {
      const dates = (await listed()).filter((b) => String(b.id).startsWith('daily')).map((b) => b.date);
      return dates[0] === key(7) ? dates : null;
    });
    const occ = box(`daily_r_${key(9)}`);
    await occ.scrollIntoViewIfNeeded();
    await occ.click();
    const stored = Number(sql('select count(*) from schedule_blocks'));
    await page.getByRole('button', { name: 'Delete block' }).click();
    assert.equal(await page.locator(`[data-block-id="daily_r_${key(9)}"]`).count(), 0);
    await answered('delete_schedule_block');
    assert.equal(Number(sql('select count(*) from schedule_blocks')), stored - 1);
    await refresh();
    assert.equal(await page.locator('[data-block-id^="daily"]').count(), 0);
  }],

  ['a later occurrence of an aired weekly series drags and shows its series\' recurrence', async () => {
    // Begun before the month and aired on its first day: the stamp belongs to that day only.
    const first = `${Y}-11-30`;
    await seed({ id: 'wk', date: first, label: 'Weekly', blockType: 'file', path: media.Short, startMinute: 1200, durationMinutes: 30,
      recurring: { frequency: 'weekly', until: `${Y + 1}-02-01` }, lastExecutedAt: `${first}T20:00:02+01:00` });
    await clearTrace(studio);
    await refresh();
    const occ = box(`wk_r_${key(7)}`);
    await occ.scrollIntoViewIfNeeded();
    assert.ok(!(await occ.getAttribute('class')).includes('executed'));
    await occ.click();
    await page.getByTestId('block-inspector').getByRole('button', { name: 'Config' }).click();
    const d = page.getByTestId('block-details-dialog');
    await d.waitFor();
    await until('the series rule shown', async () => d.getByLabel('Recurring').isChecked());
    assert.equal(await d.getByLabel('Frequency').inputValue(), 'weekly');
    assert.equal(await d.getByLabel('Until').inputValue(), `${Y + 1}-02-01`);
    assert.equal(await d.getByText('This block has already executed. Rescheduling is disabled.').count(), 0);
    await d.getByLabel('Frequency').press('Escape');
    await d.waitFor({ state: 'detached' });
    await drag(box(`wk_r_${key(7)}`), 10, 0);
    assert.equal((await lastUpdate()).id, `wk_r_${key(7)}`);
    assert.equal((await tool(studio, 'delete_schedule_block', { id: 'wk' })).status, 200);
    await refresh();
  }],

  ['programmes: the editor saves a record, a dragged card lands as a live block, "Cue" places it today', async () => {
    await clearTrace(studio);
    await page.getByRole('button', { name: 'New', exact: true }).click();
    const e = page.getByTestId('program-editor-dialog');
    await e.getByLabel('Program Title *').fill('  Drive Time!!  ');
    await e.getByLabel('Host / RJ Name').fill('Host One');
    await e.getByLabel('Default Duration (Minutes)').fill('90');
    await e.getByRole('button', { name: 'Create Program' }).click();
    await e.waitFor({ state: 'detached' });
    const [save] = await answered('save_program');
    const p = save.args.program;
    assert.match(p.id, /^prog-[0-9]{13}$/);
    assert.deepEqual([p.slug, p.category, p.color, p.default_duration_mins, 'artwork_url' in p], ['drive-time', 'Music', '#f97316', 90, false]);
    const card = page.getByRole('group', { name: 'Drive Time!!' });
    await card.waitFor();

    await t(() => { const s = document.querySelector('[data-testid="schedule-timeline"]'); s.scrollLeft = s.scrollWidth; });
    const at = async (day, minute) => t(([k, m]) => {
      const r = document.querySelector(`[data-day-key="${k}"]`).getBoundingClientRect();
      return { x: r.left + m * 2, y: r.top + r.height / 2 };
    }, [day, minute]);
    const cb = await card.boundingBox();
    const from = { x: cb.x + 30, y: cb.y + cb.height / 2 };
    const press = async () => { await page.mouse.move(from.x, from.y); await page.mouse.down(); };

    await clearTrace(studio);
    const ghost = page.locator('.pb-ghost');
    await press();
    await page.mouse.move(from.x + 4, from.y);
    assert.equal(await ghost.count(), 0, 'no ghost card within 5 px');
    await page.mouse.up();
    await tick();
    const target = await at(key(1), 1410);
    await press();
    await page.mouse.move(target.x, target.y, { steps: 8 });
    await page.getByText('Drop to Schedule (90m)').waitFor();
    await ghost.waitFor();
    // The ghost card follows the pointer with the programme's title, host, length and category.
    assert.deepEqual(await ghost.locator('.pb-title, .muted, .pb-meta span').allTextContents(),
      ['Drive Time!!', 'Host One', '90m', 'Music']);
    const g = await ghost.boundingBox();
    assert.ok(Math.abs(g.x - (target.x + 18)) <= 1 && Math.abs(g.y - (target.y + 18)) <= 1, `ghost at ${g.x},${g.y}`);
    await page.mouse.up();
    await tick();
    await ghost.waitFor({ state: 'detached' });
    const [drop] = await answered('add_schedule_block');
    assert.deepEqual(
      [drop.args.block.blockType, drop.args.block.startMinute, drop.args.block.durationMinutes, drop.args.block.programId, drop.args.block.artist],
      ['live', 1350, 90, p.id, 'Host One']);
    const past = await at(key(-1), 700);
    await press();
    await page.mouse.move(past.x, past.y, { steps: 8 });
    await page.mouse.up();
    await tick();
    assert.equal((await pageCalls('add_schedule_block')).length, 1);

    await card.hover();
    await card.getByRole('button', { name: 'Cue' }).click();
    await answered('add_schedule_block', 2);
    const cue = (await pageCalls('add_schedule_block'))[1].args.block;
    assert.deepEqual([cue.date, cue.startMinute], [D, 610]);

    await page.getByPlaceholder('Search programs by name or host...').fill('drive');
    await page.getByRole('group', { name: 'Afternoon' }).waitFor();
  }],

  ['screenshot of the month with a conflict and the inspector', async () => {
    await page.getByPlaceholder('Search programs by name or host...').fill('');
    await box('c1').scrollIntoViewIfNeeded();
    await box('c1').click({ position: { x: 10, y: 10 } });
    await page.getByTestId('block-inspector').waitFor();
    await page.mouse.move(5, 5);
    mkdirSync(join(buildDir, 'e2e-shots'), { recursive: true });
    await page.screenshot({ path: join(buildDir, 'e2e-shots', 'programming.png') });
    assert.deepEqual(browser.problems, []);
  }],

  ['artwork is stored inline, a large image is refused, an edit keeps id and creation time', async () => {
    const png = join(home.root, 'cover.png');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=96x96', '-frames:v', '1', png]);
    const original = (await tool(studio, 'list_programs')).body.find((p) => p.title === 'Drive Time!!');
    const card = page.getByRole('group', { name: 'Drive Time!!' });
    await card.hover();
    await card.getByRole('button', { name: 'Edit program definition' }).click();
    const e = page.getByTestId('program-editor-dialog');
    await e.getByText('Edit Station Program').waitFor();
    // From a file, not a buffer: a 9 MB buffer crosses to the browser as text and can take
    // longer than the action's wait on a loaded machine.
    const big = join(home.root, 'big.png');
    writeFileSync(big, Buffer.alloc(9 * 1024 * 1024));
    await e.getByTestId('artwork-file').setInputFiles(big);
    await e.getByText('Image is too large (max 8MB)').waitFor();
    assert.equal(await e.getByText('Cover Image Attached').count(), 0);
    await e.getByTestId('artwork-file').setInputFiles(png);
    await e.getByText('(Attached Local Image)').waitFor();
    await clearTrace(studio);
    await e.getByRole('button', { name: 'Save Changes' }).click();
    await e.waitFor({ state: 'detached' });
    const [save] = await answered('save_program');
    const stored = (await tool(studio, 'list_programs')).body.find((p) => p.title === 'Drive Time!!');
    assert.deepEqual([save.args.program.id, stored.id, stored.created_at], [original.id, original.id, original.created_at]);
    assert.match(stored.artwork_url, /^data:image\/png;base64,/);
    assert.equal(stored.artwork_url, save.args.program.artwork_url);

    // The card drags by its picture too.
    const art = card.locator('img.pb-art');
    await art.waitFor();
    await t(() => { const s = document.querySelector('[data-testid="schedule-timeline"]'); s.scrollLeft = s.scrollWidth; });
    const target = await t((k) => {
      const r = document.querySelector(`[data-day-key="${k}"]`).getBoundingClientRect();
      return { x: r.left + 1250 * 2, y: r.top + r.height / 2 };
    }, key(2));
    const a = await art.boundingBox();
    await clearTrace(studio);
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x, target.y, { steps: 8 });
    await page.mouse.up();
    await tick();
    const [drop] = await answered('add_schedule_block');
    assert.deepEqual([drop.args.block.date, drop.args.block.programId], [key(2), original.id]);
  }],

  ['refused commands: lists and blocks are kept, dialogs keep their inputs', async () => {
    const mark = browser.problems.length;
    await failNext(studio, 'list_schedule_blocks', 'busy');
    await refresh();
    await box('c4').waitFor();

    await page.getByRole('button', { name: 'Add Block', exact: true }).click();
    const q = page.getByTestId('quick-add-dialog');
    await q.getByRole('button', { name: /^Long/ }).click();
    await failNext(studio, 'add_schedule_block', 'disk full');
    await clearTrace(studio);
    await q.getByRole('button', { name: 'Add Block' }).click();
    await answered('add_schedule_block');
    assert.equal(await q.locator('.qa-picked').textContent(), 'Long');
    await q.getByRole('button', { name: 'Cancel' }).click();
    const notice = page.getByTestId('programming-notice');
    assert.equal(await notice.locator('span').textContent(), 'Add block failed: disk full');
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);

    const loc = box('c4');
    await loc.scrollIntoViewIfNeeded();
    const at = await loc.boundingBox();
    await failNext(studio, 'update_schedule_block', 'disk full');
    await drag(loc, 100, 0);
    await until('block back after the reload', async () => {
      const b = await box('c4').boundingBox();
      return Math.abs(b.x - at.x) <= 1;
    });
    assert.equal(await notice.locator('span').textContent(), 'Update block failed: disk full');
    await notice.getByRole('button', { name: 'Dismiss' }).click();

    // A refused delete hides the block at once; the next refresh brings it back.
    await box('c4').click();
    await failNext(studio, 'delete_schedule_block', 'database is locked');
    await clearTrace(studio);
    await page.getByRole('button', { name: 'Delete block' }).click();
    assert.equal(await page.locator('[data-block-id="c4"]').count(), 0);
    await answered('delete_schedule_block');
    await refresh();
    await box('c4').waitFor();
    assert.equal(sql("select count(*) from schedule_blocks where id = 'c4'"), '1');

    // The library's track table renamed by another program: none of the three lists is used.
    const lib = join(home.data, 'zorvi', 'library.db');
    sqlite(lib, 'alter table tracks rename to tracks_away');
    try {
      await clearTrace(studio);
      await page.getByRole('button', { name: 'Add Block', exact: true }).click();
      const [tracks] = await answered('get_library_tracks');
      assert.equal(tracks.ok, false, JSON.stringify(tracks));
      await q.getByText('Library empty').waitFor();
      await q.getByRole('radio', { name: 'Playlist' }).click();
      await q.getByText('No playlists found').waitFor();
      await q.getByRole('radio', { name: 'Live' }).click();
      assert.equal(await q.getByLabel('Session Label').inputValue(), 'Live Broadcast');
      await q.getByRole('button', { name: 'Cancel' }).click();
    } finally {
      sqlite(lib, 'alter table tracks_away rename to tracks');
    }

    await page.getByRole('button', { name: 'New', exact: true }).click();
    const e = page.getByTestId('program-editor-dialog');
    await clearTrace(studio);
    await e.getByRole('button', { name: 'Create Program' }).click();
    await e.getByText('Program title is required.').waitFor();
    assert.equal((await pageCalls('save_program')).length, 0);
    await e.getByLabel('Program Title *').fill('Half');
    await e.getByLabel('Default Duration (Minutes)').fill('22.5');
    await e.getByRole('button', { name: 'Create Program' }).click();
    await e.getByText('Failed to save program').waitFor();
    assert.equal(await e.getByLabel('Program Title *').inputValue(), 'Half');
    assert.equal((await tool(studio, 'list_programs')).body.some((p) => p.title === 'Half'), false);
    await e.getByRole('button', { name: 'Cancel' }).click();
    const expected = ['Failed to fetch blocks', 'Failed to add block', 'Update failed', 'Failed to delete block',
      'QuickAdd: failed to load library', 'Failed to save program'];
    const extra = browser.problems.slice(mark).filter((p) => !expected.some((x) => p.includes(x)));
    assert.deepEqual(extra, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
