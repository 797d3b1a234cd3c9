// The studio opened in a second tab while the first is busy (a long track just loaded, its
// waveform being made): the first page shows only its overlay, logs nothing, opens no new
// connection and sends nothing more; the second page carries on alone, and every page call the
// studio hears after the takeover is one the second page sent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-takeover');
const TAKEN = 'The studio is open in another window';
let studio, browser, page, first;
let tone;

// Every socket the page opens, every command it sends and every control message it receives,
// in order. Installed before any page script, so the bridge's socket is the wrapped one.
function socketLog() {
  const log = [];
  window.__socketLog = log;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      log.push({ kind: 'open' });
      this.addEventListener('message', (e) => {
        try {
          const m = JSON.parse(e.data);
          if (typeof m.control === 'string') log.push({ kind: 'control', control: m.control });
        } catch { /* binary frames */ }
      });
      this.addEventListener('close', (e) => log.push({ kind: 'close', code: e.code }));
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        if (typeof m.cmd === 'string') log.push({ kind: 'send', cmd: m.cmd });
      } catch { /* binary frames */ }
      return super.send(data);
    }
  };
}

async function openPage() {
  const p = await browser.context.newPage();
  await p.addInitScript(socketLog);
  await p.goto(studio.url);
  // hang bound: a page start-up on a slow, busy machine, far above its usual second.
  await p.waitForFunction(() => window.__zorviTest?.get('isInitialized') === true, null,
    { timeout: 120000, polling: 100 });
  return p;
}

const sockLog = (p) => p.evaluate(() => window.__socketLog);

await run('live_takeover', [
  ['the program and a first page', async () => {
    tone = join(home.root, 'long.wav');
    // Long enough that its waveform is still being made when the second tab comes.
    execFileSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', tone, 'synth', '600', 'sine', '440', 'vol', '0.5']);
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    first = await openPage();
  }],

  ['a second tab while the first loads a track: the first shows only its overlay', async () => {
    await first.evaluate((url) => window.__zorviTest.loadToDeck({ title: 'long', duration: 600, url }, 'A', false), tone);
    await until('the waveform asked for', async () =>
      (await harness.readTrace(studio)).some((e) => e.client === 'page' && e.cmd === 'generate_waveform'));
    page = await openPage();
    await first.getByText(TAKEN).waitFor();
    const log = await sockLog(first);
    const notice = log.findIndex((e) => e.kind === 'control' && e.control === 'superseded');
    assert.ok(notice >= 0, `the first page was told: ${JSON.stringify(log.slice(-5))}`);
    assert.deepEqual(log.slice(notice + 1).filter((e) => e.kind !== 'close'), []);
  }],

  ['the first page stays quiet while the second works; every call the studio hears is the second\'s', async () => {
    // The second page's mark is taken first: a call it sends meanwhile counts for it, not against.
    const sentBefore = (await sockLog(page)).length;
    const from = (await harness.readTrace(studio)).at(-1)?.seq ?? 0;
    const before = (await sockLog(first)).length;
    // Work on the second page: a play and a stop of the loaded deck, each answered.
    await page.locator('.deck-play').first().click();
    await until('A playing', async () => (await page.evaluate(() => window.__zorviTest.get('live'))).decks.A.playing);
    assert.equal((await tool(studio, 'stop_deck', { deck: 'A' })).status, 200);
    // hang bound: not a bound, a span in which a reconnect or retry of the first page would show.
    await new Promise((r) => setTimeout(r, 3000));
    const after = (await sockLog(first)).slice(before);
    assert.deepEqual(after.filter((e) => e.kind !== 'close'), [], 'the first page opened or sent nothing');
    const calls = (await harness.readTrace(studio, from)).filter((e) => e.client === 'page');
    assert.ok(calls.some((e) => e.cmd === 'play_deck'), 'the second page was heard');
    const second = (await sockLog(page)).slice(sentBefore).filter((e) => e.kind === 'send');
    assert.ok(calls.length <= second.length,
      `the studio heard ${calls.length} page calls, the second page sent ${second.length}`);
    // Had the first page connected again, the second would have been taken over in turn.
    assert.equal(await page.getByText(TAKEN).count(), 0);
    assert.deepEqual((await sockLog(page)).filter((e) => e.kind === 'open').length, 1);
  }],

  ['no console error, CSP violation or page dialog in either tab', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
