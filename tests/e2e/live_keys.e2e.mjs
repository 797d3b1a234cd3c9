// Keys on a focused control against the real program, with deck A on air: Space and Enter act
// only as the focused control's own press (a pad fires, a queue row is picked up and dropped,
// Add Pad opens its editor, the deck's own button pauses it), never also as the play/pause
// shortcut; a digit fires its pad everywhere but in a text field, where it is typed; with focus
// on the page body, Space toggles the deck on air. Sent commands are read from the studio's trace.
// The master fader takes no keyboard focus, so it has no row here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, openStudioPage, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('live-keys');
const NAMES = ['one', 'two', 'three', 'four'];
const media = {};
const TRANSPORT = new Set(['play_deck', 'pause_deck', 'stop_deck']);
const PAD = new Set(['trigger_pad', 'stop_pad']);
let studio, browser, page;

const live = () => page.evaluate(() => window.__zorviTest.get('live'));
const lastSeq = async () => (await harness.readTrace(studio)).at(-1)?.seq ?? 0;
const wall = () => page.getByTestId('cart-wall');
const firstPadId = () => wall().getByTestId('cart-pad').first().getAttribute('data-pad-id');

/**
 * The page's transport and pad commands since `from`, once a call sent after the key has been
 * answered: the bridge sends in order, so anything the key sent reached the studio before it.
 */
async function sentSince(from) {
  await page.evaluate(() => window.__zorviTest.invoke('get_mixer_state'));
  const calls = (await harness.readTrace(studio, from)).filter((e) => e.client === 'page');
  return {
    transport: calls.filter((e) => TRANSPORT.has(e.cmd)).map((e) => [e.cmd, e.args.deck]),
    pads: calls.filter((e) => PAD.has(e.cmd)).map((e) => e.args.padId),
  };
}

async function assertOnAir(what) {
  assert.equal((await live()).decks.A.playing, true, `${what}: deck A shown playing`);
  // hang bound: the meter follows the programme within a pump cycle.
  await until(`${what}: deck A's meter lit`, async () => (await tool(studio, 'get_meter')).body.deck_a_l > 0.05);
}

/**
 * A paused deck played again: play_deck and nothing else. A report of the pause that was on its
 * way when the play was sent gets the play repeated, so it may come twice.
 */
function assertPlayedAgain(transport, what) {
  assert.ok(transport.length >= 1 && transport.every(([cmd, deck]) => cmd === 'play_deck' && deck === 'A'),
    `${what}: ${JSON.stringify(transport)}`);
}

// Each control: how to focus it, what its own press of Space or Enter sends (besides nothing
// else), how to check and undo that press.
const CONTROLS = {
  'cart pad': {
    focus: () => wall().getByTestId('cart-pad').first().focus(),
    press: async (key, sent) => assert.deepEqual(sent.pads, [await firstPadId()], key),
  },
  'queue row': {
    row: () => page.getByTestId('queue-rows').locator('[aria-roledescription="sortable"]').first(),
    focus() { return this.row().focus(); },
    // The press picks the row up; the same key drops it.
    async press(key, sent) {
      assert.deepEqual(sent.pads, []);
      assert.equal(await this.row().getAttribute('aria-pressed'), 'true', `${key} picked the row up`);
      const from = await lastSeq();
      await page.keyboard.press(key);
      await until('the row dropped', async () => (await this.row().getAttribute('aria-pressed')) !== 'true');
      assert.deepEqual((await sentSince(from)).transport, [], `${key} dropping the row`);
    },
  },
  'Add Pad': {
    focus: () => wall().locator('.cart-add', { hasText: 'Add Pad' }).focus(),
    async press(key, sent) {
      assert.deepEqual(sent.pads, []);
      const cancel = page.getByRole('button', { name: 'Cancel' });
      await cancel.waitFor();
      await cancel.click();
    },
  },
  'deck Play button': {
    focus: () => page.locator('.deck-play').first().focus(),
    // Its own press is the transport: the deck pauses, once; the same key plays it again.
    transport: [['pause_deck', 'A']],
    async press(key, sent) {
      assert.deepEqual(sent.pads, []);
      await until('A paused', async () => !(await live()).decks.A.playing);
      const from = await lastSeq();
      await page.keyboard.press(key);
      await until('A playing again', async () => (await live()).decks.A.playing);
      assertPlayedAgain((await sentSince(from)).transport, `${key} again`);
    },
  },
  'text field': {
    field: () => page.getByPlaceholder('Search broadcast queue...'),
    focus() { return this.field().focus(); },
    text: true,
    async press(key, sent) {
      assert.deepEqual(sent.pads, []);
      assert.equal(await this.field().inputValue(), key === 'Space' ? ' ' : '');
      await this.field().fill('');
    },
  },
};

const KEYS = ['Space', 'Enter', '1'];

await run('live_keys', [
  ['the program, deck A on air from the queue and two rows left in it', async () => {
    for (const [i, name] of NAMES.entries()) {
      media[name] = join(home.root, `${name}.wav`);
      // Long tones, so no segue comes in the test's way.
      execFileSync('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', media[name], 'synth', '900',
        'sine', String(330 + 110 * i), 'vol', '0.5']);
    }
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home, { viewport: { width: 1600, height: 1000 } });
    page = await openStudioPage(browser, studio);
    // The queue is used once the start-up has read the studio's own.
    // hang bound: a page start-up on a slow, busy machine, far above its usual second.
    await page.waitForFunction(() => window.__zorviTest.get('isInitialized') === true, null,
      { timeout: 120000, polling: 100 });
    const items = NAMES.map((title) => ({ title, duration: 900, url: media[title] }));
    await page.evaluate((list) => window.__zorviTest.queueTracksForLive(list), items);
    await page.getByTestId('queue-count').filter({ hasText: '4 Track' }).waitFor();
    await page.getByTestId('queue-panel').getByRole('button', { name: 'Start', exact: true }).first().click();
    await until('one on air, two reserved', async () => {
      const s = await live();
      return s.decks.A.playing && s.decks.B.item?.title === 'two';
    });
    await page.getByTestId('queue-count').filter({ hasText: '2 Track' }).waitFor();
    await wall().getByTestId('cart-pad').first().waitFor();
    // Add Pad shows on the wall's last page.
    const next = wall().getByRole('button', { name: 'Next page' });
    while ((await wall().locator('.cart-add').count()) === 0 && (await next.isEnabled())) await next.click();
    await wall().locator('.cart-add').waitFor();
    await assertOnAir('at the start');
  }],

  ...Object.entries(CONTROLS).flatMap(([name, c]) => KEYS.map((key) => [`${key} on a focused ${name}`, async () => {
    const from = await lastSeq();
    await c.focus();
    await page.keyboard.press(key);
    const sent = await sentSince(from);
    if (key === '1') {
      // The digit is the pad shortcut, or typed text.
      assert.deepEqual(sent.transport, []);
      if (c.text) {
        assert.deepEqual(sent.pads, []);
        assert.equal(await c.field().inputValue(), '1');
        await c.field().fill('');
      } else {
        assert.deepEqual(sent.pads, [await firstPadId()]);
      }
    } else {
      assert.deepEqual(sent.transport, c.transport ?? []);
      await c.press(key, sent);
    }
    await assertOnAir(`${key} on a ${name}`);
  }])),

  ['Space with focus on the page body pauses the deck on air, and plays it again', async () => {
    await page.evaluate(() => document.activeElement?.blur());
    let from = await lastSeq();
    await page.keyboard.press('Space');
    assert.deepEqual((await sentSince(from)).transport, [['pause_deck', 'A']]);
    await until('A paused', async () => !(await live()).decks.A.playing);
    from = await lastSeq();
    await page.keyboard.press('Space');
    assertPlayedAgain((await sentSince(from)).transport, 'the second Space');
    await until('A playing', async () => (await live()).decks.A.playing);
    await assertOnAir('after the body Space');
  }],

  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
