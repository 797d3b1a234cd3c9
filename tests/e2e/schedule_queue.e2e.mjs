// Scheduled slots and the page: a block that falls due while the page plays joins the Live queue
// under the studio's own slot id, outlives the operator's edits around it, airs in its turn, and
// a later one survives a page reload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { freePort, makeHome, startStudio, openBrowser, run, tool, until } from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('schedule-queue');
let studio, browser, page;
const media = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fixtures() {
  const tone = (name, secs, freq) => {
    const path = join(home.root, `${name}.wav`);
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', path, 'synth', String(secs),
      'sine', String(freq), 'vol', '0.5']);
    media[name] = path;
  };
  tone('one', 10, 440);
  tone('two', 10, 550);
  tone('three', 10, 660);
  tone('news', 14, 330);
}

const get = (name) => page.evaluate((n) => window.__zorviTest.get(n), name);
const pageQueue = async () => (await get('queue')).items.map((i) => ({ id: i.id, title: i.title }));
const titles = async () => (await pageQueue()).map((i) => i.title);
const studioQueue = async () => (await tool(studio, 'queue_snapshot')).body
  .map((s) => ({ id: s.slotId, title: s.entry.title }));
const playout = async (title) => (await tool(studio, 'get_playout_log', { limit: 100 })).body
  .filter((row) => row.title === title);

async function openPage() {
  const p = await browser.context.newPage();
  await p.goto(studio.url);
  // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
  await p.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null,
    { timeout: 120000, polling: 100 });
  await p.getByTestId('queue-panel').waitFor();
  return p;
}

// A file block due now in the studio's zone (UTC), as the page's Programming view would add it.
async function dueBlock(id, label) {
  while (new Date().getUTCHours() === 23 && new Date().getUTCMinutes() >= 58) await sleep(5000);
  const now = new Date();
  const block = {
    id, date: now.toISOString().slice(0, 10), label, blockType: 'file',
    startMinute: now.getUTCHours() * 60 + now.getUTCMinutes(), durationMinutes: 30,
    locked: false, path: media.news, interrupt: false,
  };
  const r = await tool(studio, 'add_schedule_block', { block });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

await run('schedule_queue', [
  ['fixtures and program', async () => {
    fixtures();
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await openPage();
  }],

  ['three tracks queued from the page and started; the second waits on deck B', async () => {
    const items = ['one', 'two', 'three'].map((n) => ({ title: n, duration: 10, url: media[n] }));
    await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
    await page.getByTestId('queue-count').filter({ hasText: '3 Track' }).waitFor();
    await page.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
    await until('A playing, B holding two', async () => {
      const v = await get('live');
      return v.decks.A.playing && v.decks.B.item?.title === 'two';
    });
    assert.deepEqual(await titles(), ['three']);
    await until('the studio mirrors the page', async () =>
      JSON.stringify(await studioQueue()) === JSON.stringify(await pageQueue()));
  }],

  ['a due block reaches the Live queue ahead of the third, under the studio slot id', async () => {
    await dueBlock('k1', 'News');
    // hang bound: the scheduler's next check and the page's mirror, about a second when quiet;
    // the state lasts while 'one' plays.
    await until('News in the Live queue', async () =>
      JSON.stringify(await titles()) === JSON.stringify(['News', 'three']), 30000);
    const news = (await pageQueue())[0];
    assert.deepEqual((await studioQueue()).find((s) => s.title === 'News'), news);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('zorvi-live-queue')));
    assert.equal(stored[0].id, news.id);
  }],

  ['the operator removes the third; the studio keeps News', async () => {
    const row = page.locator('.track-row', { hasText: 'three' });
    await row.hover();
    await row.getByRole('button', { name: 'Remove' }).click();
    await until('three gone from the studio', async () =>
      JSON.stringify((await studioQueue()).map((s) => s.title)) === JSON.stringify(['News']));
    await sleep(500);
    assert.deepEqual(await titles(), ['News']);
  }],

  ['News airs after the second track', async () => {
    const [news] = await until('a playout row for News', async () => {
      const rows = await playout('News');
      return rows.length > 0 ? rows : null;
      // hang bound: 'one' and 'two' play first, 20 s in real time.
    }, 120000);
    const [two] = await playout('two');
    assert.ok(two, 'two aired');
    assert.ok(two.timestamp_utc < news.timestamp_utc, `${two.timestamp_utc} < ${news.timestamp_utc}`);
    assert.deepEqual(await titles(), []);
  }],

  ['a later scheduled slot survives a page reload', async () => {
    // The other deck holds the next track, so the slot waits in the queue.
    const items = ['three', 'one'].map((n) => ({ title: n, duration: 10, url: media[n] }));
    await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
    await until('three on the idle deck', async () => {
      const v = await get('live');
      return [v.decks.A.item?.title, v.decks.B.item?.title].includes('three');
    });
    await dueBlock('k2', 'Weather');
    // hang bound: the scheduler's next check and the page's mirror, about a second when quiet.
    await until('Weather ahead of one', async () =>
      JSON.stringify(await titles()) === JSON.stringify(['Weather', 'one']), 30000);
    const queued = await pageQueue();
    assert.deepEqual(await studioQueue(), queued);
    await page.reload();
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null,
      { timeout: 120000, polling: 100 });
    // The reloaded page restores the studio's queue (Weather counting as adopted): the slot
    // stays queued ahead of one, and both lists stay one.
    await until('Weather still queued, the queue shared', async () => {
      const list = await pageQueue();
      return list[0]?.id === queued[0].id &&
        JSON.stringify(list) === JSON.stringify(await studioQueue());
    }).catch(async (e) => {
      throw new Error(`${e.message}; page ${JSON.stringify(await pageQueue())}, studio ${JSON.stringify(await studioQueue())}, expected first ${queued[0].id}`);
    });
    const v = await get('live');
    const onDecks = [v.decks.A.item?.title, v.decks.B.item?.title];
    assert.ok(!onDecks.includes('Weather'), `Weather not on a deck: ${onDecks}`);
    assert.ok(onDecks.includes('three'), `the cued deck keeps three: ${onDecks}`);
    assert.deepEqual(browser.problems, []);
  }],
], async (failed) => {
  if (failed && studio) console.log(studio.stderr());
  if (browser) await browser.context.close().catch(() => {});
  if (studio) await studio.stop();
  if (!failed) home.remove();
  else console.log(`kept ${home.root}`);
});
