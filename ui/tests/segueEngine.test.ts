import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_DEFAULTS, type Settings } from '../src/frame/settings';
import { valueStore } from '../src/frame/store';
import { LiveController } from '../src/live/liveController';
import { crossfadeDurationTowards } from '../src/live/segue';
import type { SegueQueueSource } from '../src/live/segue/queueSource';
import { SegueController } from '../src/live/segue/segueEngine';
import {
  autoSegueDue,
  gapThreshold,
  gapWindowSecs,
  gaplessConfig,
} from '../src/live/segue/segueRules';
import type { DeckId, LiveQueueItem } from '../src/live/types';
import { FakePort, settle } from './fakePort';

const cfg = (s: Settings = {}): Settings => ({ ...SETTINGS_DEFAULTS, ...s });

const item = (name: string, duration = 200, extra: Partial<LiveQueueItem> = {}): LiveQueueItem => ({
  id: `id-${name}`,
  title: name,
  duration,
  url: `/m/${name}.wav`,
  waveformPeaks: [1],
  ...extra,
});

describe('segue rules', () => {
  it.each([
    ['197.4 s of 200 s: 2.6 s left', {}, 200, 197.4, false],
    ['197.5 s of 200 s: the window opens', {}, 200, 197.5, true],
    ['199.9 s of 200 s', {}, 200, 199.9, true],
    ['exactly at the end', {}, 200, 200, false],
    ['inside the window but in the first 3 s', { crossfadeMinTrackSecs: 0 }, 4, 2.9, false],
    ['inside the window at 3 s', { crossfadeMinTrackSecs: 0 }, 4, 3, true],
    ['a 30 s jingle under a 35 s minimum', {}, 30, 28, false],
    ['crossfades off', { crossfadeEnabled: false }, 200, 198, false],
    ['unknown duration', {}, 0, 198, false],
  ])('auto segue towards B: %s', (_n, s, duration, position, due) => {
    expect(autoSegueDue(cfg(s), { duration, position }, 'B')).toBe(due);
  });

  it('never auto-segues a deck that holds nothing', () => {
    expect(autoSegueDue(cfg(), { duration: null, position: 199 }, 'B')).toBe(false);
  });

  it.each([
    [{ crossfadeDurationToBms: 0, crossfadeDurationMs: 3000 }, 'B', 3000],
    [{ crossfadeDurationToBms: 0, crossfadeDurationMs: 30 }, 'B', 50],
    [{ crossfadeDurationToBms: 0, crossfadeDurationMs: 20000 }, 'B', 12000],
    [{ crossfadeDurationToBms: 1234.6, crossfadeDurationMs: 3000 }, 'B', 1235],
    [
      { crossfadeDurationToAms: 4000, crossfadeDurationToBms: 0, crossfadeDurationMs: 9000 },
      'A',
      4000,
    ],
    [
      { crossfadeDurationToAms: 4000, crossfadeDurationToBms: 0, crossfadeDurationMs: 9000 },
      'B',
      9000,
    ],
  ])('duration from %o towards %s is %i ms', (s, deck, ms) => {
    expect(crossfadeDurationTowards(cfg(s), deck as DeckId)).toBe(ms);
  });

  it.each([
    [2500, 6],
    [4000, 6],
    [5000, 7],
    [12000, 14],
  ])('gap-killer window with a %i ms crossfade is %i s', (ms, secs) => {
    expect(gapWindowSecs(cfg({ crossfadeDurationToBms: ms }), 'B')).toBe(secs);
  });

  it('takes -28 dB as a linear amplitude of about 0.0398', () => {
    expect(gapThreshold(cfg())).toBeCloseTo(0.0398, 4);
  });

  it.each([
    [{}, '1:2500', { preDecodeAheadMs: 5000, overlapMs: 2500, curve: 1 }],
    [
      { crossfadeDurationMs: 4000.4, crossfadeCurve: 'linear' },
      '0:4000',
      { preDecodeAheadMs: 5000, overlapMs: 4000, curve: 0 },
    ],
    [
      { crossfadeEnabled: false, crossfadeDurationMs: 4000 },
      '1:0',
      { preDecodeAheadMs: 5000, overlapMs: 0, curve: 1 },
    ],
  ])('gapless configuration of %o', (s, key, config) => {
    expect(gaplessConfig(cfg(s))).toEqual({ key, config });
  });
});

class FakeQueue implements SegueQueueSource {
  items: LiveQueueItem[] = [];
  standby = false;
  refills = 0;
  disarmed = 0;
  constructor(private readonly port: FakePort) {}
  length = () => this.items.length;
  takeNext = async () => {
    const next = this.items.shift() ?? null;
    if (!next) return null;
    await this.port.invoke('queue_remove', { slotId: next.id }).catch(() => {});
    return next;
  };
  hasStandby = () => this.standby;
  standbyRefill = () => void this.refills++;
  disarmStandby = () => void this.disarmed++;
}

function studio(settings: Settings = {}, queued: LiveQueueItem[] = [], startedUp = true) {
  const port = new FakePort();
  const clock = { t: 1000 };
  const frames = new Set<(now: number) => void>();
  const onFrame = (fn: (now: number) => void) => {
    const own = (now: number) => fn(now);
    frames.add(own);
    return () => void frames.delete(own);
  };
  const settingsStore = valueStore<Settings>(cfg(settings));
  const ready = valueStore(false);
  const log = { error: vi.fn(), warn: vi.fn(), debug: vi.fn() };
  const ctl = new LiveController({
    invoke: port.invoke,
    listen: () => () => {},
    onFrame,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    settings: () => settingsStore.get(),
    isInitialized: ready,
    isBroadcastWorkspace: () => true,
    addWindowListener: () => () => {},
    log,
  });
  const queue = new FakeQueue(port);
  queue.items = [...queued];
  const engine = new SegueController({
    host: ctl,
    invoke: port.invoke,
    now: () => clock.t,
    onFrame,
    settings: settingsStore,
    ready,
    log,
    queue,
  });
  ctl.setSegueEngine(engine);
  if (startedUp) {
    ready.set(true);
    port.clear();
  }

  const frame = () => [...frames].forEach((f) => f(0));
  const deck = (
    x: DeckId,
    state: string,
    p: { at?: number; url?: string; duration?: number } = {},
  ) => {
    const current = ctl.snapshot.decks[x].item;
    ctl.onDeckEvent({
      deck: x,
      state,
      current_time: p.at ?? ctl.snapshot.decks[x].position,
      duration: p.duration ?? current?.duration ?? 0,
      track_path: p.url ?? current?.url ?? ctl.pendingLoad(x) ?? '',
      title: '',
      artist: '',
      album: '',
    });
    frame();
  };
  const meter = (x: DeckId, level: number) => {
    const l = x === 'A' ? { deck_a_l: level, deck_a_r: 0 } : { deck_b_l: level, deck_b_r: 0 };
    ctl.onMeterEvent({
      deck_a_l: 0,
      deck_a_r: 0,
      deck_b_l: 0,
      deck_b_r: 0,
      master_l: 0,
      master_r: 0,
      ...l,
    });
    frame();
  };
  const at = (ms: number) => {
    clock.t = ms;
    frame();
  };
  const s = () => ctl.snapshot;
  /** Every command after the first call of `cmd`, with its arguments. */
  const trail = () => port.calls.map((c) => [c.cmd, c.args]);
  return {
    port,
    clock,
    frames,
    settingsStore,
    ready,
    log,
    ctl,
    queue,
    engine,
    frame,
    deck,
    meter,
    at,
    s,
    trail,
  };
}

type Studio = ReturnType<typeof studio>;

/** Deck A plays `a` (position `at`), deck B holds `b` preloaded and paused; the rest queued. */
async function onAir(
  a: LiveQueueItem,
  b: LiveQueueItem | null,
  rest: LiveQueueItem[],
  at: number,
  settings: Settings = {},
) {
  const t = studio(settings, b ? [b, ...rest] : rest);
  await t.ctl.loadToDeck(a, 'A', true);
  t.deck('A', 'playing', { at: 10 });
  await settle();
  if (b) {
    expect(t.s().decks.B.item?.id).toBe(b.id);
    t.deck('B', 'paused', { at: 0 });
  }
  t.deck('A', 'playing', { at });
  await settle();
  t.port.clear();
  return t;
}

/** No two `set_crossfader` calls were open at the same time (checked when each one is sent). */
function assertOneInFlight(t: Studio) {
  const open = t.port.calls.filter((c) => c.cmd === 'set_crossfader' && !c.settled);
  expect(open.length).toBeLessThanOrEqual(1);
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('start from the queue', () => {
  it('plays the first item, shows the second on the other deck and loads it once the first plays', async () => {
    const t = studio({}, [
      item('one'),
      item('two', 200, { waveformPeaks: undefined }),
      item('three'),
    ]);
    t.engine.startFromQueue();
    await settle();
    expect(t.trail()).toEqual([
      ['set_crossfader', { position: 0, curve: 1 }],
      ['queue_remove', { slotId: 'id-one' }],
      ['load_track', { deck: 'A', path: '/m/one.wav', autoPlay: true }],
      ['queue_remove', { slotId: 'id-two' }],
    ]);
    expect(t.s().decks.B.item?.id).toBe('id-two');
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-three']);

    t.deck('A', 'loading', { at: 0 });
    await settle();
    expect(t.port.sent('load_track')).toHaveLength(1);

    t.port.clear();
    t.deck('A', 'playing', { at: 0.03 });
    await settle();
    expect(t.trail()).toEqual([['load_track', { deck: 'B', path: '/m/two.wav', autoPlay: false }]]);
    // Its waveform follows 500 ms later, not at the 300 ms of an ordinary load.
    vi.advanceTimersByTime(499);
    expect(t.port.sent('generate_waveform')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(t.port.sent('generate_waveform')).toEqual([{ filePath: '/m/two.wav', numBuckets: 200 }]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-three']);
  });

  it('the first item playing while the second is being taken leaves the third in the queue', async () => {
    const t = studio({}, [item('one'), item('two'), item('three')]);
    t.port.hold('queue_remove');
    t.engine.startFromQueue();
    await settle();
    t.port.answer('queue_remove');
    await settle();
    // One is loaded and the start is now taking two from the queue when one starts playing.
    t.deck('A', 'playing', { at: 0.02 });
    await settle();
    t.port.release('queue_remove');
    while (t.port.calls.some((c) => c.cmd === 'queue_remove' && !c.settled))
      t.port.answer('queue_remove');
    await settle();
    t.deck('A', 'playing', { at: 0.05 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([
      { deck: 'A', path: '/m/one.wav', autoPlay: true },
      { deck: 'B', path: '/m/two.wav', autoPlay: false },
    ]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-three']);
  });

  it('does nothing with an empty queue', async () => {
    const t = studio();
    t.engine.startFromQueue();
    await settle();
    expect(t.port.names()).toEqual([]);
  });
});

describe('auto segue', () => {
  it('ramps from the clock with one set_crossfader in flight, then completes the switch', async () => {
    const t = await onAir(item('a'), item('b'), [item('c')], 197.4);
    t.meter('A', 0.5);
    t.port.hold('set_crossfader');
    t.deck('A', 'playing', { at: 197.4 });
    expect(t.s().crossfading).toBe(false);

    t.clock.t = 5000;
    t.deck('A', 'playing', { at: 197.5 });
    await settle();
    expect(t.s()).toMatchObject({ crossfading: true, statusText: 'Auto Segue' });
    expect(t.port.names()).toEqual(['play_deck']);

    // This deck frame is also the ramp's first frame: position 0 at t0.
    t.deck('B', 'playing', { at: 0.01 });
    const positions = () => t.port.sent('set_crossfader').map((a) => a.position);
    expect(positions()).toEqual([0]);
    t.port.answer('set_crossfader');
    await settle();
    t.port.calls = t.port.calls.filter((c) => c.cmd !== 'set_crossfader');
    t.at(5000 + 250);
    assertOneInFlight(t);
    expect(positions()).toEqual([0.1]);
    // Frames without the clock moving change nothing; frames while a request is open send nothing.
    for (let i = 0; i < 20; i++) t.at(5000 + 500);
    expect(positions()).toEqual([0.1]);
    expect(t.s().crossfader).toBeCloseTo(0.2);
    t.port.answer('set_crossfader');
    await settle();
    t.at(5000 + 1000);
    assertOneInFlight(t);
    expect(positions()).toEqual([0.1, 0.4]);
    t.port.answer('set_crossfader');
    await settle();
    t.at(5000 + 1750);
    expect(positions()).toEqual([0.1, 0.4, 0.7]);

    // The end comes while a ramp request is still open: the final position goes out anyway.
    t.port.clear();
    t.at(5000 + 2600);
    await settle();
    expect(t.trail().slice(0, 3)).toEqual([
      ['stop_deck', { deck: 'A' }],
      ['unload_deck', { deck: 'A' }],
      ['set_crossfader', { position: 1, curve: 1 }],
    ]);
    // The old deck's stop and unload are sent before the preload touches that deck.
    expect(t.port.names().slice(3)).toEqual(['queue_remove', 'load_track']);
    expect(t.port.sent('load_track')).toEqual([{ deck: 'A', path: '/m/c.wav', autoPlay: false }]);
    expect(t.s()).toMatchObject({
      active: 'B',
      crossfader: 1,
      crossfading: false,
      statusText: 'Live',
    });
    expect(t.s().decks.A.item?.id).toBe('id-c');
    expect(t.frames.size).toBe(0);
  });

  it('late reports of the stopped old track do not bring it back onto its deck', async () => {
    const t = await onAir(item('a'), item('b'), [], 198);
    t.deck('B', 'playing', { at: 0.1 });
    t.at(1000 + 3000);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Live' });
    expect(t.s().decks.A.item).toBeNull();
    // What the back end sends for A after the switch: its end, then the stop's pause.
    t.deck('A', 'ended', { url: '/m/a.wav', at: 200, duration: 200 });
    t.deck('A', 'paused', { url: '/m/a.wav', at: 0, duration: 200 });
    expect(t.s().decks.A.item).toBeNull();
    t.port.clear();
    t.deck('B', 'playing', { at: 198 });
    await settle();
    expect(t.port.sent('play_deck')).toEqual([]);
    expect(t.s().crossfading).toBe(false);
  });

  it('a 30 s jingle under the 35 s minimum is neither segued nor gap-killed, and ends with a hard switch', async () => {
    const t = await onAir(item('jingle', 30), item('b'), [], 25);
    t.meter('A', 0);
    t.deck('A', 'playing', { at: 28 });
    t.at(60_000);
    t.meter('A', 0);
    expect(t.port.names()).toEqual([]);
    t.deck('A', 'ended', { at: 30 });
    await settle();
    expect(t.trail()).toEqual([
      ['play_deck', { deck: 'B' }],
      ['set_crossfader', { position: 1, curve: 1 }],
      ['stop_deck', { deck: 'A' }],
      ['unload_deck', { deck: 'A' }],
      ['set_crossfader', { position: 1, curve: 1 }],
    ]);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Live', crossfading: false });
    expect(t.frames.size).toBe(0);
  });

  it('an ended track with a next item ramps the incoming deck in ("Crossfading")', async () => {
    const t = await onAir(item('a'), item('b'), [], 150);
    t.deck('A', 'ended', { at: 200 });
    await settle();
    expect(t.s()).toMatchObject({ crossfading: true, statusText: 'Crossfading' });
    expect(t.port.sent('play_deck')).toEqual([{ deck: 'B' }]);
  });
});

describe('hard switch at the end of a short track', () => {
  const HARD_SWITCH = [
    ['play_deck', { deck: 'B' }],
    ['set_crossfader', { position: 1, curve: 1 }],
    ['stop_deck', { deck: 'A' }],
    ['unload_deck', { deck: 'A' }],
    ['set_crossfader', { position: 1, curve: 1 }],
  ];

  // Jingles of 30 s: the fixture's first report (at 10 s) must not already lie at the end.
  it('starts the loaded idle deck with play_deck when the clock reaches the end, not at "ended"', async () => {
    const t = await onAir(item('one', 30), item('two', 30), [], 20);
    t.clock.t = 5000;
    t.deck('A', 'playing', { at: 29.5 });
    t.at(5499);
    await settle();
    expect(t.port.names()).toEqual([]);
    t.at(5500);
    await settle();
    expect(t.trail()).toEqual(HARD_SWITCH);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Live', crossfading: false });
    // The outgoing deck's own reports come after the switch and change nothing.
    t.port.clear();
    t.deck('A', 'ended', { url: '/m/one.wav', at: 30, duration: 30 });
    t.deck('B', 'playing', { at: 0.05 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([]);
    expect(t.port.sent('play_deck')).toEqual([]);
  });

  it('a start from the queue plays each reserved item where it was loaded, never loading it twice', async () => {
    const t = studio({}, [item('one', 10), item('two', 10), item('three', 10)]);
    t.engine.startFromQueue();
    await settle();
    t.deck('A', 'playing', { at: 0.02 });
    await settle();
    t.deck('B', 'paused', { at: 0 });
    await settle();
    t.clock.t = 20_000;
    t.deck('A', 'playing', { at: 9.9 });
    t.at(20_100);
    await settle();
    t.deck('B', 'playing', { at: 0.05 });
    await settle();
    expect(t.port.sent('play_deck')).toEqual([{ deck: 'B' }]);
    expect(t.port.sent('load_track')).toEqual([
      { deck: 'A', path: '/m/one.wav', autoPlay: true },
      { deck: 'B', path: '/m/two.wav', autoPlay: false },
      { deck: 'A', path: '/m/three.wav', autoPlay: false },
    ]);
  });

  it.each([
    ['the operator pauses the deck on air', (t: Studio) => t.deck('A', 'paused', { at: 29.5 })],
    ['the idle deck was emptied', (t: Studio) => t.ctl.clearDeck('B')],
    [
      'the operator seeks back',
      (t: Studio) => {
        t.deck('A', 'playing', { at: 2 });
      },
    ],
  ])('no switch when %s', async (_n, change) => {
    const t = await onAir(item('one', 30), item('two', 30), [], 20);
    t.clock.t = 5000;
    t.deck('A', 'playing', { at: 29.5 });
    change(t);
    t.at(6000);
    await settle();
    expect(t.port.sent('play_deck')).toEqual([]);
    expect(t.port.sent('stop_deck')).toEqual([]);
  });

  it('a track long enough to crossfade is not hard-switched', async () => {
    const t = await onAir(item('a', 200), item('b'), [], 150, { crossfadeDurationToBms: 50 });
    t.meter('A', 0.5);
    t.clock.t = 5000;
    t.deck('A', 'playing', { at: 199.5 });
    t.at(5400);
    await settle();
    expect(t.port.sent('stop_deck')).toEqual([]);
  });
});

describe('gap killer', () => {
  it('cuts after 100 ms of silence near the end; a spike restarts the hold', async () => {
    const t = await onAir(item('a'), item('b'), [], 195);
    const level = (ms: number, v: number) => {
      t.clock.t = ms;
      t.meter('A', v);
    };
    level(1000, 0.03);
    level(1099, 0.0398);
    level(1090, 0.05);
    level(1100, 0.03);
    level(1199, 0.03);
    expect(t.s().crossfading).toBe(false);
    level(1200, 0.03);
    expect(t.s()).toMatchObject({ crossfading: true, statusText: 'Gap Killer Crossfade' });
  });

  it.each([
    ['outside the 6 s window', 193.9],
    ['in the first 3 s', 2],
  ])('stays quiet %s', async (_n, at) => {
    const t = await onAir(item('a'), item('b'), [], at);
    for (const ms of [1000, 1200, 1400]) {
      t.clock.t = ms;
      t.meter('A', 0);
    }
    expect(t.s().crossfading).toBe(false);
    expect(t.port.names()).toEqual([]);
  });

  it('waits for start-up: a deck found on air near its end with no level read yet', async () => {
    const t = studio({}, [], false);
    t.deck('A', 'playing', { at: 195, url: '/m/a.wav', duration: 200 });
    t.deck('B', 'paused', { at: 0, url: '/m/b.wav', duration: 200 });
    for (const ms of [1000, 1200, 1400]) {
      t.clock.t = ms;
      t.deck('A', 'playing', { at: 195 + (ms - 1000) / 1000 });
    }
    expect(t.s().crossfading).toBe(false);
    expect(t.port.sent('play_deck')).toEqual([]);
  });

  it('fires as a hard switch when crossfades are off', async () => {
    const t = await onAir(item('a'), item('b'), [], 196, { crossfadeEnabled: false });
    for (const ms of [1000, 1100]) {
      t.clock.t = ms;
      t.meter('A', 0);
    }
    await settle();
    expect(t.port.names()).toEqual([
      'play_deck',
      'set_crossfader',
      'stop_deck',
      'unload_deck',
      'set_crossfader',
    ]);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Live' });
  });
});

describe('skip and advance', () => {
  it('a skip during a ramp completes the switch at once and the ramp sends no more', async () => {
    const t = await onAir(item('a'), item('b'), [], 198);
    t.at(1000 + 500);
    expect(t.s().crossfading).toBe(true);
    t.port.clear();
    t.engine.skip();
    await settle();
    expect(t.trail()).toEqual([
      ['play_deck', { deck: 'B' }],
      ['stop_deck', { deck: 'A' }],
      ['unload_deck', { deck: 'A' }],
      ['set_crossfader', { position: 1, curve: 1 }],
    ]);
    expect(t.s()).toMatchObject({
      active: 'B',
      crossfader: 1,
      crossfading: false,
      statusText: 'Live',
    });
    t.port.clear();
    t.at(1000 + 1500);
    expect(t.port.sent('set_crossfader')).toEqual([]);
  });

  it('waits for a deck still loading before it plays it', async () => {
    const t = await onAir(item('a'), null, [item('b')], 20);
    expect(t.ctl.pendingLoad('B')).toBe('/m/b.wav');
    t.port.clear();
    t.engine.advance('A');
    await settle();
    expect(t.port.names()).toEqual([]);
    t.deck('B', 'paused', { at: 0 });
    await settle();
    expect(t.port.names()).toEqual(['play_deck', 'stop_deck', 'unload_deck', 'set_crossfader']);
  });

  it('dead air on air while the next item is still loading and then fails moves on to the one after', async () => {
    const t = await onAir(item('a'), null, [item('b'), item('c')], 20);
    expect(t.ctl.pendingLoad('B')).toBe('/m/b.wav');
    t.port.clear();
    t.deck('A', 'error');
    await settle();
    expect(t.port.sent('play_deck')).toEqual([]);
    t.deck('B', 'error');
    await settle();
    expect(t.port.sent('play_deck')).toEqual([]);
    expect(t.port.sent('load_track')).toEqual([{ deck: 'B', path: '/m/c.wav', autoPlay: false }]);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Loading' });
    expect(t.ctl.replayFlag('B')).toBe(true);
    expect(t.s().warning).toBe('Audio file not found or unreadable: "b" — skipped.');
  });

  it('takes the next item when the other deck is empty, and plays it once it has loaded', async () => {
    const t = studio();
    await t.ctl.loadToDeck(item('a'), 'A', true);
    t.deck('A', 'playing', { at: 50 });
    t.queue.items = [item('b')];
    t.engine.advance('A');
    await settle();
    expect(t.port.names().slice(1)).toEqual([
      'queue_remove',
      'stop_deck',
      'unload_deck',
      'set_crossfader',
      'load_track',
    ]);
    expect(t.port.sent('load_track')[1]).toEqual({ deck: 'B', path: '/m/b.wav', autoPlay: false });
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Loading' });
    t.port.clear();
    t.deck('B', 'paused', { at: 0 });
    await settle();
    expect(t.port.names()).toEqual(['play_deck']);
  });

  it.each([
    [
      'no standby: "No Next Track" and the deck is stopped',
      false,
      false,
      ['stop_deck', 'unload_deck'],
      0,
    ],
    ['standby known: the refill runs and the deck keeps playing', true, false, [], 1],
    ['standby known but the mic monitor is on', true, true, ['stop_deck', 'unload_deck'], 0],
  ])('with nothing next, %s', async (_n, standby, monitor, sent, refills) => {
    const t = await onAir(item('a'), null, [], 50);
    t.queue.standby = standby;
    t.ctl.update((s) => (s.monitor = monitor));
    t.engine.advance('A');
    await settle();
    expect(t.port.names()).toEqual(sent);
    expect(t.queue.refills).toBe(refills);
    if (!refills) expect(t.s().statusText).toBe('No Next Track');
  });
});

describe('end of track and dead air', () => {
  it('a refused command the engine sent by itself goes to the debug log, with no notice', async () => {
    const t = await onAir(item('jingle', 30), item('b'), [], 25);
    t.port.failNext('stop_deck', 'deck busy').failNext('set_crossfader', 'mixer gone');
    t.deck('A', 'ended', { at: 30 });
    await settle();
    expect(t.port.names()).toEqual([
      'play_deck',
      'set_crossfader',
      'stop_deck',
      'unload_deck',
      'set_crossfader',
    ]);
    expect(t.s()).toMatchObject({ active: 'B', statusText: 'Live', warning: null });
    expect(t.log.debug.mock.calls).toEqual([
      ['[segue] set_crossfader failed:', 'mixer gone'],
      ['[segue] stop_deck on deck A failed:', 'deck busy'],
    ]);
    expect(t.log.error).not.toHaveBeenCalled();
  });

  it('an active deck ending with nothing next is only unloaded', async () => {
    const t = await onAir(item('a'), null, [], 150);
    t.deck('A', 'ended', { at: 200 });
    await settle();
    expect(t.trail()).toEqual([['unload_deck', { deck: 'A' }]]);
    expect(t.s().decks.A.item).toBeNull();
  });

  it('an unreadable next item is skipped and the following one is preloaded', async () => {
    const t = await onAir(item('a'), null, [item('bad'), item('c')], 30);
    t.deck('B', 'error', { at: 0 });
    await settle();
    expect(t.log.warn).toHaveBeenCalledWith(
      '[DeadAirProtection] Deck B error on "bad". Advancing playback.',
    );
    expect(t.s().warning).toBe('Audio file not found or unreadable: "bad" — skipped.');
    expect(t.trail()).toEqual([
      ['unload_deck', { deck: 'B' }],
      ['queue_remove', { slotId: 'id-c' }],
      ['load_track', { deck: 'B', path: '/m/c.wav', autoPlay: false }],
    ]);
    expect(t.s().decks.B.item?.id).toBe('id-c');
  });

  it('an error on air with nothing next warns and reports "No Next Track"', async () => {
    const t = await onAir(item('a'), null, [], 30);
    t.deck('A', 'error');
    await settle();
    expect(t.s().warning).toBe('Audio file not found or unreadable: "a" — skipped.');
    expect(t.s().statusText).toBe('No Next Track');
  });

  it('an incoming deck failing during a ramp keeps the playing deck on air and brings in the next', async () => {
    const t = await onAir(item('a'), null, [item('bad'), item('c')], 100);
    t.meter('A', 0.5);
    t.deck('A', 'playing', { at: 198 });
    await settle();
    expect(t.s().crossfading).toBe(true);
    t.at(1000 + 1000);
    expect(t.s().crossfader).toBeCloseTo(0.4);
    t.port.clear();
    t.deck('B', 'error', { at: 0 });
    await settle();
    // Back to A at once; still in its end window, so a new ramp towards the next item starts.
    expect(t.trail().slice(0, 4)).toEqual([
      ['unload_deck', { deck: 'B' }],
      ['set_crossfader', { position: 0, curve: 1 }],
      ['queue_remove', { slotId: 'id-c' }],
      ['load_track', { deck: 'B', path: '/m/c.wav', autoPlay: false }],
    ]);
    expect(t.s()).toMatchObject({ active: 'A', crossfading: true, crossfader: 0 });
    expect(t.port.sent('play_deck')).toEqual([]);
    t.deck('B', 'paused', { at: 0 });
    await settle();
    expect(t.port.sent('play_deck')).toEqual([{ deck: 'B' }]);
    expect(t.port.sent('stop_deck')).toEqual([]);
  });
});

describe('preload guards', () => {
  it('preloads once per change of what the decks and queue hold', async () => {
    const t = studio();
    await t.ctl.loadToDeck(item('a'), 'A', true);
    t.port.hold('load_track');
    t.deck('A', 'playing', { at: 10 });
    t.queue.items = [item('b'), item('c')];
    for (let i = 0; i < 5; i++) t.meter('A', 0.5);
    await settle();
    expect(t.port.names().filter((n) => n === 'queue_remove')).toHaveLength(1);
    t.port.answer('load_track');
    await settle();
    for (let i = 0; i < 5; i++) t.deck('A', 'playing', { at: 11 + i });
    await settle();
    expect(t.port.sent('load_track').slice(1)).toEqual([
      { deck: 'B', path: '/m/b.wav', autoPlay: false },
    ]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-c']);
  });

  it('takes nothing while neither deck plays', async () => {
    const t = studio({}, [item('x'), item('y')]);
    await t.ctl.loadToDeck(item('a'), 'A');
    t.deck('A', 'paused', { at: 0 });
    t.meter('A', 0.5);
    t.engine.preloadIdle();
    await settle();
    expect(t.queue.items).toHaveLength(2);
  });

  it('takes nothing while an item is reserved, even with a deck playing', async () => {
    const t = studio({}, [item('x'), item('y'), item('z')]);
    t.engine.startFromQueue();
    await settle();
    expect(t.engine.reservedItem()?.deck).toBe('B');
    t.ctl.update((s) => (s.decks.A.playing = true));
    t.engine.preloadIdle();
    await settle();
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-z']);
    expect(t.port.sent('load_track')).toHaveLength(1);
  });

  it('a reloaded page takes nothing before start-up is answered, so a cued deck it hears of late is kept', async () => {
    // The studio's replay of both decks can land in two frames: on air first, the cued one after.
    const t = studio({}, [item('weather')], false);
    t.deck('A', 'playing', { at: 3, url: '/m/news.wav', duration: 14 });
    for (let i = 0; i < 3; i++) t.meter('A', 0.5);
    await settle();
    t.deck('B', 'paused', { at: 0, url: '/m/three.wav', duration: 10 });
    t.ready.set(true);
    t.deck('A', 'playing', { at: 3.1 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([]);
    expect(t.s().decks.B.item?.url).toBe('/m/three.wav');
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-weather']);
  });

  it('a replayed cued deck still waiting for its frame when start-up is answered is applied first', async () => {
    const t = studio({}, [item('weather')], false);
    t.deck('A', 'playing', { at: 3, url: '/m/news.wav', duration: 14 });
    await settle();
    // A meter frame is asked for ahead of the cued deck's replay; neither has run.
    t.ctl.onMeterEvent({
      deck_a_l: 0.5,
      deck_a_r: 0,
      deck_b_l: 0,
      deck_b_r: 0,
      master_l: 0,
      master_r: 0,
    });
    t.ctl.onDeckEvent({
      deck: 'B',
      state: 'paused',
      current_time: 0,
      duration: 10,
      track_path: '/m/three.wav',
      title: '',
      artist: '',
      album: '',
    });
    await t.ctl.startEngine();
    t.frame();
    await settle();
    expect(t.port.sent('load_track')).toEqual([]);
    expect(t.s().decks.B.item?.url).toBe('/m/three.wav');
  });

  it('an empty idle deck seen before start-up is preloaded once start-up is answered', async () => {
    const t = studio({}, [item('next')], false);
    t.deck('A', 'playing', { at: 3, url: '/m/news.wav', duration: 14 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([]);
    t.ready.set(true);
    t.deck('A', 'playing', { at: 3.1 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([
      { deck: 'B', path: '/m/next.wav', autoPlay: false },
    ]);
  });

  it('a reloaded page waits for the cued deck the studio is still loading and never loads over it', async () => {
    // The page before the reload sent the cued track; the studio is still decoding it, so its
    // replay reports the deck loading with no track yet.
    const t = studio({}, [item('four')], false);
    t.deck('B', 'playing', { at: 3, url: '/m/two.wav', duration: 10 });
    t.deck('A', 'loading', { at: 0, url: '', duration: 0 });
    await settle();
    const start = t.ctl.startEngine();
    await settle();
    t.deck('B', 'playing', { at: 3.1 });
    await settle();
    expect(t.ready.get()).toBe(false);
    expect(t.port.sent('load_track')).toEqual([]);
    t.deck('A', 'paused', { at: 0, url: '/m/three.wav', duration: 10 });
    await start;
    t.deck('B', 'playing', { at: 3.2 });
    await settle();
    expect(t.ready.get()).toBe(true);
    expect(t.s()).toMatchObject({ active: 'B', crossfader: 1 });
    expect(t.s().decks.A.item?.url).toBe('/m/three.wav');
    expect(t.port.sent('load_track')).toEqual([]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-four']);
  });

  it('a deck the studio still loads after the start-up wait is not loaded over either', async () => {
    const t = studio({}, [item('four')], false);
    t.deck('B', 'playing', { at: 3, url: '/m/two.wav', duration: 10 });
    t.deck('A', 'loading', { at: 0, url: '', duration: 0 });
    await settle();
    const start = t.ctl.startEngine();
    await settle();
    vi.advanceTimersByTime(10_000);
    await start;
    expect(t.ready.get()).toBe(true);
    t.deck('B', 'playing', { at: 3.2 });
    await settle();
    expect(t.port.sent('load_track')).toEqual([]);
    t.deck('A', 'paused', { at: 0, url: '/m/three.wav', duration: 10 });
    t.deck('B', 'playing', { at: 3.3 });
    await settle();
    expect(t.s().decks.A.item?.url).toBe('/m/three.wav');
    expect(t.port.sent('load_track')).toEqual([]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-four']);
  });

  it('takes nothing during a ramp', async () => {
    const t = await onAir(item('a'), null, [item('b'), item('c')], 198);
    expect(t.s().crossfading).toBe(true);
    t.port.clear();
    t.engine.preloadIdle();
    for (let i = 1; i < 5; i++) t.at(1000 + i * 100);
    await settle();
    expect(t.port.sent('queue_remove')).toEqual([]);
    expect(t.queue.items.map((i) => i.id)).toEqual(['id-c']);
  });
});

describe('gapless configuration', () => {
  it('is sent once per distinct key while ready, and again after a restart', async () => {
    const t = studio({}, [], false);
    const sent = () => t.port.sent('set_gapless_config').map((a) => a.config.overlapMs);
    t.settingsStore.set(cfg({ crossfadeDurationMs: 3000 }));
    expect(sent()).toEqual([]);
    t.ready.set(true);
    expect(t.port.sent('set_gapless_config')).toEqual([
      { config: { preDecodeAheadMs: 5000, overlapMs: 3000, curve: 1 } },
    ]);
    t.settingsStore.set(cfg({ crossfadeDurationMs: 4000 }));
    t.settingsStore.set(cfg({ crossfadeDurationMs: 4000, themeMode: 'dark' }));
    expect(sent()).toEqual([3000, 4000]);
    t.ready.set(false);
    t.ready.set(true);
    expect(sent()).toEqual([3000, 4000, 4000]);
  });
});
