import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { valueStore } from '../src/frame/store';
import { pushCoalesced } from '../src/live/coalesce';
import { failureMessage } from '../src/frame/commandFailure';
import { LiveController, type LiveState } from '../src/live/liveController';
import type { SegueEngine } from '../src/live/segue';
import type { DeckStatePayload, LiveQueueItem } from '../src/live/types';
import { LIVE_WINDOW_EVENTS } from '../src/live/windowEvents';
import { FakePort, settle } from './fakePort';

const START = [
  'list_audio_devices',
  'get_meter',
  'set_master_volume',
  'set_mon_enabled',
  'set_crossfader',
  'set_deck_volume',
  'set_deck_volume',
];

function setup(settings: Record<string, unknown> = {}) {
  const port = new FakePort();
  const events = new Map<string, ((p: unknown) => void)[]>();
  const frames = new Set<() => void>();
  const windowEvents = new Map<string, () => void>();
  const segueCalls: string[] = [];
  const rec =
    (name: string) =>
    (...a: unknown[]) =>
      void segueCalls.push([name, ...a].join(' '));
  const segue: SegueEngine = {
    check: rec('check'),
    endOfTrack: rec('endOfTrack'),
    deadAir: rec('deadAir'),
    advance: rec('advance'),
    skip: rec('skip'),
    standbyRefill: rec('standbyRefill'),
    deckStopping: rec('deckStopping'),
    takeReservation: () => null,
    preloadIdle: rec('preloadIdle'),
    startFromQueue: rec('startFromQueue'),
  };
  const env = {
    workspace: 'broadcast',
    listens: 0,
  };
  const log = { error: vi.fn(), warn: vi.fn(), debug: vi.fn() };
  const isInitialized = valueStore(false);
  const ctl = new LiveController({
    invoke: port.invoke,
    listen: (name, fn) => {
      env.listens++;
      events.set(name, [...(events.get(name) ?? []), fn]);
      return () =>
        events.set(
          name,
          (events.get(name) ?? []).filter((f) => f !== fn),
        );
    },
    onFrame: (fn) => {
      const own = () => fn(0);
      frames.add(own);
      return () => frames.delete(own);
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    settings: () => settings,
    isInitialized,
    isBroadcastWorkspace: () => env.workspace === 'broadcast',
    addWindowListener: (name, fn) => {
      windowEvents.set(name, fn);
      return () => windowEvents.delete(name);
    },
    log,
    segue,
  });
  const deck = (p: Partial<DeckStatePayload>) =>
    (events.get('deck-state-changed') ?? []).forEach((f) =>
      f({
        deck: 'A',
        state: 'playing',
        current_time: 0,
        duration: 0,
        track_path: '',
        title: '',
        artist: '',
        album: '',
        ...p,
      }),
    );
  const meter = (p: Record<string, number>) =>
    (events.get('meter-update') ?? []).forEach((f) => f(p));
  const mixer = (p: Record<string, unknown>) =>
    (events.get('mixer-state-changed') ?? []).forEach((f) => f(p));
  const frame = () => [...frames].forEach((f) => f());
  const fire = (name: string) => windowEvents.get(name)?.();
  const s = (): LiveState => ctl.snapshot;
  return { port, ctl, deck, meter, mixer, frame, fire, s, env, log, isInitialized, segueCalls };
}

async function started(settings: Record<string, unknown> = {}) {
  const t = setup(settings);
  t.ctl.create();
  await settle();
  expect(t.s().ready).toBe(true);
  t.port.clear();
  t.segueCalls.length = 0;
  return t;
}

const item = (url: string, extra: Partial<LiveQueueItem> = {}): LiveQueueItem => ({
  id: `id-${url}`,
  title: 'T',
  duration: 180,
  url,
  ...extra,
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('engine start-up', () => {
  it.each([
    ['equal power', {}, 1],
    ['linear', { crossfadeCurve: 'linear' }, 0],
  ])('sends each step after the previous answer (%s curve)', async (_n, settings, curve) => {
    const t = setup(settings);
    t.port.hold(...START);
    t.ctl.create();
    for (let i = 0; i < START.length; i++) {
      await settle();
      expect(t.port.names()).toEqual(START.slice(0, i + 1));
      expect(t.s().starting).toBe(true);
      t.port.answer(START[i]);
    }
    await settle();
    expect(t.port.calls.map((c) => c.args)).toEqual([
      {},
      {},
      { value: 0.8 },
      { enabled: false },
      { position: 0, curve },
      { deck: 'A', value: 0.8 },
      { deck: 'B', value: 0.8 },
    ]);
    expect(t.s()).toMatchObject({ ready: true, starting: false, startError: null });
    expect(t.isInitialized.get()).toBe(true);
  });

  it.each([
    ['an error object', new Error('enumeration failed'), 'enumeration failed'],
    ['a plain text', 'enumeration failed', 'enumeration failed'],
    ['an object with a message', { message: 'm' }, 'm'],
    ['anything else', { code: 7 }, '{"code":7}'],
  ])('shows %s as its failure text', (_n, e, text) => {
    expect(failureMessage(e)).toBe(text);
  });

  it('shows the failure, and a retry runs the whole sequence again on the same subscriptions', async () => {
    const t = setup();
    t.port.failNext('list_audio_devices', 'enumeration failed');
    t.ctl.create();
    await settle();
    expect(t.s()).toMatchObject({
      ready: false,
      starting: false,
      startError: 'enumeration failed',
    });
    expect(t.port.names()).toEqual(['list_audio_devices']);
    t.port.failNext('set_mon_enabled', 'no');
    await t.ctl.startEngine();
    expect(t.s().startError).toBe('no');
    expect(t.isInitialized.get()).toBe(false);
    t.port.clear();
    await t.ctl.startEngine();
    expect(t.port.names()).toEqual(START);
    expect(t.s()).toMatchObject({ ready: true, startError: null });
    expect(t.env.listens).toBe(3);
  });

  it('is ignored while starting or ready', async () => {
    const t = setup();
    t.port.hold('list_audio_devices');
    t.ctl.create();
    await t.ctl.startEngine();
    expect(t.port.names()).toEqual(['list_audio_devices']);
    t.port.answer('list_audio_devices');
    await settle();
    await t.ctl.startEngine();
    expect(t.port.names()).toEqual(START);
  });
});

describe('start-up against a running studio', () => {
  const replay = (deck: string, state: string, current_time = 0, track_path = `/m/${deck}.wav`) =>
    ({ deck, state, current_time, track_path, duration: 60 }) as Partial<DeckStatePayload>;
  it.each([
    ['B on air, A cued', [replay('A', 'paused'), replay('B', 'playing', 20)], 'B', ['B']],
    ['A on air, B cued', [replay('A', 'playing', 20), replay('B', 'paused')], 'A', ['A']],
    ['A on air, B empty', [replay('A', 'playing', 20)], 'A', ['A']],
    [
      'a crossfade cut short: the deck that started last',
      [replay('A', 'playing', 58), replay('B', 'playing', 1)],
      'B',
      ['A', 'B'],
    ],
    ['only B holds a paused track', [replay('B', 'paused', 5)], 'B', []],
    [
      'both paused (a restored session)',
      [replay('A', 'paused', 5), replay('B', 'paused', 9)],
      'A',
      [],
    ],
  ])('%s: adopts the decks, sends no mixer default', async (_n, payloads, active, aired) => {
    const t = setup();
    const airedDecks: string[] = [];
    t.ctl.setDeckWatcher({
      placed() {},
      cleared() {},
      frame() {},
      aired: (x) => void airedDecks.push(x),
    });
    t.port.hold('get_meter');
    t.ctl.create();
    await settle();
    // The shell replays both decks to the new listener before it answers the read.
    payloads.forEach((p) => t.deck(p));
    t.port.answer('get_meter', {
      deck_a_l: 0.2,
      deck_a_r: 0.1,
      deck_b_l: 0.3,
      deck_b_r: 0.4,
      master_l: 0.5,
      master_r: 0.4,
    });
    await settle();
    expect(t.port.names().filter((n) => n !== 'generate_waveform')).toEqual([
      'list_audio_devices',
      'get_meter',
      'get_mixer_state',
    ]);
    expect([t.s().decks.A.level, t.s().decks.B.level, t.s().masterLevel]).toEqual([0.2, 0.4, 0.5]);
    expect(t.s()).toMatchObject({ ready: true, active, crossfader: active === 'B' ? 1 : 0 });
    for (const p of payloads) expect(t.s().decks[p.deck as 'A' | 'B'].item?.url).toBe(p.track_path);
    expect(airedDecks).toEqual(aired);
    expect(t.isInitialized.get()).toBe(true);
  });

  it('a cued deck the studio is still loading is waited for, then adopted like the others', async () => {
    const t = setup();
    t.port.hold('get_meter');
    t.ctl.create();
    await settle();
    t.deck(replay('A', 'loading', 0, ''));
    t.deck(replay('B', 'playing', 20));
    t.port.answer('get_meter', { master_l: 0.5 });
    await settle();
    expect(t.s().ready).toBe(false);
    t.deck(replay('B', 'playing', 20.1));
    t.frame();
    await settle();
    expect(t.s().ready).toBe(false);
    t.deck(replay('A', 'paused'));
    t.frame();
    await settle();
    expect(t.port.names().filter((n) => n !== 'generate_waveform')).toEqual([
      'list_audio_devices',
      'get_meter',
      'get_mixer_state',
    ]);
    expect(t.s()).toMatchObject({ ready: true, active: 'B', crossfader: 1 });
    expect(t.s().decks.A.item?.url).toBe('/m/A.wav');
    expect(t.s().decks.B.item?.url).toBe('/m/B.wav');
    expect(t.isInitialized.get()).toBe(true);
  });

  it('takes the running mixer as the studio answers it: fader, volumes, monitor, PFL', async () => {
    const t = setup();
    t.port.result('get_mixer_state', () => ({
      masterVolume: 0.5,
      deckAVolume: 0.3,
      deckBVolume: 0.9,
      crossfader: 0.75,
      crossfaderCurve: 1,
      monEnabled: true,
      pflA: true,
      pflB: false,
      inputs: [],
    }));
    t.port.hold('get_meter');
    t.ctl.create();
    await settle();
    t.deck(replay('A', 'paused'));
    t.deck(replay('B', 'playing', 20));
    t.port.answer('get_meter', {});
    await settle();
    expect(t.port.names().filter((n) => n !== 'generate_waveform')).toEqual([
      'list_audio_devices',
      'get_meter',
      'get_mixer_state',
    ]);
    expect(t.s()).toMatchObject({
      ready: true,
      active: 'B',
      crossfader: 0.75,
      masterVolume: 0.5,
      monitor: true,
    });
    expect([
      t.s().decks.A.volume,
      t.s().decks.B.volume,
      t.s().decks.A.pfl,
      t.s().decks.B.pfl,
    ]).toEqual([0.3, 0.9, true, false]);
  });

  it('a replay of empty decks is a fresh studio: the defaults go out', async () => {
    const t = setup();
    t.port.hold('get_meter');
    t.ctl.create();
    await settle();
    t.deck({ deck: 'A', state: 'stopped', track_path: '' });
    t.deck({ deck: 'B', state: 'stopped', track_path: '' });
    t.port.answer('get_meter', {});
    await settle();
    expect(t.port.names()).toEqual(START);
  });
});

describe('event coalescing', () => {
  const p = (state: string, track_path = '/a', current_time = 0) =>
    ({ deck: 'A', state, track_path, current_time }) as DeckStatePayload;
  it.each([
    [
      'a run collapses to its newest',
      [p('playing', '/a', 1), p('playing', '/a', 2), p('playing', '/a', 3)],
      ['playing@3'],
    ],
    [
      'ended survives between others',
      [p('playing', '/a', 1), p('ended', '/a', 2), p('paused', '/a', 0)],
      ['playing@1', 'ended@2', 'paused@0'],
    ],
    [
      'a new track is a change',
      [p('playing', '/a', 1), p('playing', '/b', 2)],
      ['playing@1', 'playing@2'],
    ],
    [
      'runs collapse separately',
      [
        p('loading'),
        p('paused', '/a', 1),
        p('paused', '/a', 2),
        p('playing', '/a', 3),
        p('playing', '/a', 4),
      ],
      ['loading@0', 'paused@2', 'playing@4'],
    ],
  ])('%s', (_n, payloads, kept) => {
    const pending: DeckStatePayload[] = [];
    payloads.forEach((x) => pushCoalesced(pending, x));
    expect(pending.map((x) => `${x.state}@${x.current_time}`)).toEqual(kept);
  });

  it('hands an end of track inside one frame to the segue engine, then checks once', async () => {
    const t = await started();
    t.deck({ state: 'playing', track_path: '/a.wav', current_time: 179 });
    t.deck({ state: 'ended', track_path: '/a.wav', current_time: 180 });
    t.deck({ state: 'paused', track_path: '/b.wav' });
    t.deck({ deck: 'X', state: 'error', track_path: '/c.wav' });
    expect(t.segueCalls).toEqual([]);
    t.frame();
    expect(t.segueCalls).toEqual(['endOfTrack A', 'deadAir B', 'check']);
    t.frame();
    expect(t.segueCalls).toHaveLength(3);
  });

  it('keeps only the newest meter record and takes the larger channel', async () => {
    const t = await started();
    t.meter({ deck_a_l: 0.9, deck_a_r: 0.1, deck_b_l: 0, deck_b_r: 0, master_l: 0, master_r: 0 });
    t.meter({
      deck_a_l: 0.2,
      deck_a_r: 0.3,
      deck_b_l: 0.5,
      deck_b_r: 0.4,
      master_l: 0.1,
      master_r: 0.6,
    });
    t.frame();
    expect([t.s().decks.A.level, t.s().decks.B.level, t.s().masterLevel]).toEqual([0.3, 0.5, 0.6]);
    expect(t.segueCalls).toEqual(['check']);
  });
});

describe('deck frame', () => {
  it.each([
    ['a playing back-end track is adopted', 'playing', '/m/Artist/Song.final.wav', '', true],
    ['also while loading or paused', 'paused', '/m/x.wav', 'Tagged', true],
    ['not when stopped', 'stopped', '/m/x.wav', '', false],
    ['not when ended', 'ended', '/m/x.wav', '', false],
    ['not without a path', 'playing', '', '', false],
  ])('%s', async (_n, state, track_path, title, adopted) => {
    const t = await started();
    t.deck({ deck: 'B', state, track_path, title, duration: 42, artist: '' });
    t.frame();
    const it_ = t.s().decks.B.item;
    if (!adopted) {
      expect(it_).toBeNull();
      expect(t.port.names()).toEqual([]);
      return;
    }
    expect(it_).toEqual({
      id: track_path,
      url: track_path,
      title: title || 'Song.final',
      duration: 42,
    });
    expect(t.port.sent('generate_waveform')).toEqual([{ filePath: track_path, numBuckets: 800 }]);
    await settle();
    expect(t.port.names()).not.toContain('set_library_track_waveform');
  });

  it('gives an adopted item its peaks only while it is still on the deck', async () => {
    const t = await started();
    t.port.hold('generate_waveform');
    t.deck({ state: 'playing', track_path: '/one.wav' });
    t.frame();
    t.port.answer('generate_waveform', [0.1, 1]);
    await settle();
    expect(t.s().decks.A.item?.waveformPeaks).toEqual([0.1, 1]);
    t.deck({ state: 'playing', track_path: '/two.wav' });
    t.frame();
    t.deck({ state: 'playing', track_path: '/three.wav' });
    t.frame();
    t.port.answer('generate_waveform', [0.5]);
    await settle();
    expect(t.s().decks.A.item).toMatchObject({ url: '/three.wav' });
    expect(t.s().decks.A.item?.waveformPeaks).toBeUndefined();
  });

  it('follows position, playing and a duration the back end corrects', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { duration: 0, waveformPeaks: [1] }), 'A');
    t.deck({ state: 'playing', track_path: '/a.wav', current_time: 12.5, duration: 200 });
    t.frame();
    expect(t.s().decks.A).toMatchObject({ position: 12.5, playing: true });
    expect(t.s().decks.A.item?.duration).toBe(200);
  });
});

describe('load-to-deck', () => {
  it('loads, then asks for a 200-bucket waveform 300 ms later and stores it in the library', async () => {
    const t = await started();
    expect(await t.ctl.loadToDeck(item('/p.wav'), 'B', false)).toBe(true);
    expect(t.port.sent('load_track')).toEqual([{ deck: 'B', path: '/p.wav', autoPlay: false }]);
    expect(t.s().decks.B.item).toMatchObject({ url: '/p.wav', title: 'T' });
    // The back end's own events for the track do not replace the page's item.
    t.deck({ deck: 'B', state: 'paused', track_path: '/p.wav', duration: 180 });
    t.frame();
    vi.advanceTimersByTime(299);
    expect(t.port.names()).toEqual(['load_track']);
    vi.advanceTimersByTime(1);
    expect(t.port.sent('generate_waveform')).toEqual([{ filePath: '/p.wav', numBuckets: 200 }]);
    // The fake answers null: a failed generation is logged and nothing is stored.
    await settle();
    expect(t.port.sent('set_library_track_waveform')).toEqual([]);
    expect(t.log.error).toHaveBeenCalledWith('Waveform generation failed:', expect.anything());
  });

  it('stores the peaks it received', async () => {
    const t = await started();
    t.port.result('generate_waveform', () => [0.2, 0.4, 1]);
    await t.ctl.loadToDeck(item('/p.wav'), 'A');
    vi.advanceTimersByTime(300);
    await settle();
    expect(t.port.sent('set_library_track_waveform')).toEqual([
      { path: '/p.wav', peaks: [0.2, 0.4, 1] },
    ]);
    expect(t.s().decks.A.item?.waveformPeaks).toEqual([0.2, 0.4, 1]);
  });

  it('does not adopt a track while the page is loading that deck', async () => {
    const t = await started();
    t.port.hold('load_track');
    const done = t.ctl.loadToDeck(item('/new.wav'), 'A', true);
    t.deck({ state: 'playing', track_path: '/old.wav', current_time: 30 });
    t.deck({ state: 'loading', track_path: '/new.wav' });
    t.frame();
    t.port.answer('load_track');
    await done;
    expect(t.s().decks.A.item?.url).toBe('/new.wav');
    expect(t.port.sent('generate_waveform')).toEqual([]);
  });

  it.each([
    ['a refused path', 'Path traversal not allowed'],
    ['a missing file', 'File not found'],
  ])('drops the item on %s', async (_n, err) => {
    const t = await started();
    await t.ctl.loadToDeck(item('/keep.wav', { waveformPeaks: [1] }), 'A');
    t.port.failNext('load_track', err);
    expect(await t.ctl.loadToDeck(item('/x/../y.wav'), 'A', true)).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(t.s().decks.A.item?.url).toBe('/keep.wav');
    expect(t.port.names()).toEqual(['load_track', 'load_track']);
    expect(t.ctl.replayFlag('A')).toBe(false);
    expect(t.log.error).toHaveBeenCalled();
  });

  it('sends nothing for an item without a path', async () => {
    const t = await started();
    expect(await t.ctl.loadToDeck(item(''), 'A')).toBe(false);
    expect(t.port.names()).toEqual([]);
  });
});

describe('replay flag', () => {
  it('starts an auto-play load that reports paused exactly once', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A', true);
    t.deck({ state: 'loading', track_path: '/a.wav' });
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.frame();
    t.deck({ state: 'paused', track_path: '/a.wav', current_time: 5 });
    t.frame();
    expect(t.port.sent('play_deck')).toEqual([{ deck: 'A' }]);
  });

  it('is cleared by playing, so a later pause is the operator’s', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A', true);
    t.deck({ state: 'playing', track_path: '/a.wav' });
    t.frame();
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.frame();
    expect(t.port.sent('play_deck')).toEqual([]);
  });

  it('play sends one play_deck on a loaded deck', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A');
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.frame();
    await t.ctl.play('A');
    t.deck({ state: 'playing', track_path: '/a.wav' });
    t.frame();
    t.ctl.pause('A');
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.frame();
    await t.ctl.play('A');
    expect(t.port.names().filter((n) => n === 'play_deck' || n === 'pause_deck')).toEqual([
      'play_deck',
      'pause_deck',
      'play_deck',
    ]);
  });
});

describe("replay after the operator's Play", () => {
  it.each([
    // The pause's report, sent before the play took, arrives after the play was sent.
    ['a report from before the play', ['paused', 'playing'], 1],
    // Another client's load began as the play was sent: the play did nothing, so once the
    // new track is ready it is played.
    ['a load the play ran into', ['loading', 'paused', 'playing'], 2],
  ])('%s: %i play_deck', async (_n, states, plays) => {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A');
    t.deck({ state: 'playing', track_path: '/a.wav' });
    t.frame();
    t.ctl.pause('A');
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.frame();
    await t.ctl.play('A');
    for (const state of states) {
      t.deck({ state, track_path: '/a.wav', current_time: 4 });
      t.frame();
    }
    expect(t.port.sent('play_deck')).toEqual(Array(plays).fill({ deck: 'A' }));
  });
});

describe('waiting for a load', () => {
  it('holds a play until the deck reports the track, then plays once', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/b.wav', { waveformPeaks: [1] }), 'B');
    const playing = t.ctl.play('B');
    await settle();
    expect(t.port.names()).toEqual(['load_track', 'set_crossfader']);
    expect(t.s().active).toBe('B');
    t.deck({ deck: 'B', state: 'loading', track_path: '/b.wav' });
    t.frame();
    await settle();
    expect(t.port.sent('play_deck')).toEqual([]);
    t.deck({ deck: 'B', state: 'paused', track_path: '/b.wav' });
    t.frame();
    await playing;
    t.deck({ deck: 'B', state: 'playing', track_path: '/b.wav' });
    t.frame();
    expect(t.port.sent('play_deck')).toEqual([{ deck: 'B' }]);
  });

  it('gives up after 10 s with a warning and sends nothing', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/b.wav', { title: 'Slow', waveformPeaks: [1] }), 'B');
    const seeking = t.ctl.seek('B', 30);
    vi.advanceTimersByTime(10_000);
    await seeking;
    expect(t.port.names()).toEqual(['load_track']);
    expect(t.s().warning).toBe('Deck B did not finish loading "Slow"');
    expect(t.log.warn).toHaveBeenCalled();
  });

  it('sends nothing when the load ends in an error', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/b.wav', { waveformPeaks: [1] }), 'B');
    const playing = t.ctl.play('B');
    t.deck({ deck: 'B', state: 'error', track_path: '/b.wav' });
    t.frame();
    await playing;
    expect(t.port.sent('play_deck')).toEqual([]);
  });
});

describe('pre-fade listen', () => {
  async function withItems() {
    const t = await started();
    t.port.result('load_track', () => null);
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A');
    await t.ctl.loadToDeck(item('/b.wav', { waveformPeaks: [1] }), 'B');
    t.deck({ state: 'playing', track_path: '/a.wav', current_time: 20 });
    t.deck({ deck: 'B', state: 'paused', track_path: '/b.wav' });
    t.frame();
    t.port.clear();
    return t;
  }

  it('cues only the idle deck and changes the flag after success', async () => {
    const t = await withItems();
    await t.ctl.togglePfl('A');
    expect(t.port.names()).toEqual([]);
    t.port.failNext('set_pfl', 'device gone');
    await t.ctl.togglePfl('B');
    expect(t.s().decks.B.pfl).toBe(false);
    await t.ctl.togglePfl('B');
    expect(t.port.sent('set_pfl')).toEqual([
      { deck: 'B', enabled: true },
      { deck: 'B', enabled: true },
    ]);
    expect(t.s().decks.B.pfl).toBe(true);
    await t.ctl.togglePfl('B', false);
    expect(t.s().decks.B.pfl).toBe(false);
  });

  it('turns the other deck off when one is turned on', async () => {
    const t = await withItems();
    t.ctl.update((s) => {
      s.active = 'B';
      s.decks.B.pfl = true;
    });
    await t.ctl.togglePfl('A');
    expect(t.port.sent('set_pfl')).toEqual([
      { deck: 'A', enabled: true },
      { deck: 'B', enabled: false },
    ]);
    expect([t.s().decks.A.pfl, t.s().decks.B.pfl]).toEqual([true, false]);
  });

  it('a deck played from PFL goes on air from its start', async () => {
    const t = await withItems();
    await t.ctl.togglePfl('B');
    t.port.clear();
    await t.ctl.play('B');
    await settle();
    expect(t.port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_crossfader', { position: 1, curve: 1 }],
      ['play_deck', { deck: 'B' }],
      ['set_pfl', { deck: 'B', enabled: false }],
      ['seek_deck', { deck: 'B', positionSecs: 0 }],
    ]);
    expect(t.s()).toMatchObject({ active: 'B', crossfader: 1 });
    expect(t.s().decks.B.pfl).toBe(false);
  });
});

describe('transport', () => {
  it('stops then unloads, clears the deck and lets the segue engine preload', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/b.wav', { waveformPeaks: [1] }), 'B');
    t.deck({ deck: 'B', state: 'playing', track_path: '/b.wav', current_time: 4 });
    t.frame();
    t.port.clear();
    t.segueCalls.length = 0;
    t.deck({ deck: 'B', state: 'playing', track_path: '/b.wav', current_time: 4.03 });
    await t.ctl.stop('B');
    // A tick sent before the stop arrives after it: the track stays off the deck, and the
    // emptied deck does not count as playing (that would start a preload onto deck A).
    t.frame();
    expect(t.port.names()).toEqual(['stop_deck', 'unload_deck']);
    expect(t.s().decks.B).toMatchObject({ item: null, position: 0, playing: false });
    expect(t.segueCalls).toEqual(['deckStopping B', 'preloadIdle', 'check']);
    t.deck({ deck: 'B', state: 'stopped', track_path: '' });
    t.deck({ deck: 'B', state: 'playing', track_path: '/b.wav' });
    t.frame();
    expect(t.s().decks.B.item?.url).toBe('/b.wav');
  });

  it('keeps late reports of the cleared track stale while the next one loads on that deck', async () => {
    const t = await started();
    await t.ctl.loadToDeck(item('/two.wav', { waveformPeaks: [1] }), 'B');
    t.deck({ deck: 'B', state: 'playing', track_path: '/two.wav', current_time: 9.9 });
    t.frame();
    t.ctl.clearDeck('B');
    // The preload starts before the frame that carries the old track's end and stop.
    const next = t.ctl.loadToDeck(item('/four.wav', { waveformPeaks: [1] }), 'B');
    t.deck({ deck: 'B', state: 'ended', track_path: '/two.wav', current_time: 10 });
    t.deck({ deck: 'B', state: 'paused', track_path: '/two.wav' });
    t.deck({ deck: 'B', state: 'stopped', track_path: '' });
    t.segueCalls.length = 0;
    t.frame();
    expect(await next).toBe(true);
    expect(t.segueCalls).toEqual(['check']);
    expect(t.s().decks.B.item?.url).toBe('/four.wav');
  });

  it('keeps a load answered after the stop off the deck', async () => {
    const t = await started();
    t.port.hold('load_track');
    const loading = t.ctl.loadToDeck(item('/late.wav'), 'B', false);
    await t.ctl.stop('B');
    t.port.answer('load_track');
    expect(await loading).toBe(false);
    t.frame();
    expect(t.s().decks.B.item).toBeNull();
    vi.advanceTimersByTime(1000);
    expect(t.port.sent('generate_waveform')).toEqual([]);
  });

  it('ends a stop whose stop_deck failed', async () => {
    const t = await started();
    t.port.failNext('stop_deck', 'x');
    await t.ctl.stop('A');
    expect(t.port.names()).toEqual(['stop_deck']);
    expect(t.segueCalls).toEqual(['deckStopping A']);
  });

  it('sets volumes and the monitor', async () => {
    const t = await started();
    t.ctl.setMasterVolume(0.25);
    t.ctl.setDeckVolume('A', 0.5);
    t.ctl.toggleMonitor();
    t.port.failNext('set_mon_enabled', 'x');
    t.ctl.toggleMonitor();
    await settle();
    expect(t.port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_master_volume', { value: 0.25 }],
      ['set_deck_volume', { deck: 'A', value: 0.5 }],
      ['set_mon_enabled', { enabled: true }],
      ['set_mon_enabled', { enabled: false }],
    ]);
    expect(t.s()).toMatchObject({ masterVolume: 0.25, monitor: false });
    expect(t.log.error).toHaveBeenCalledTimes(1);
  });

  // A lever moved by a MIDI controller or another client; the page sends nothing back.
  const MIXER = {
    masterVolume: 0.315,
    deckAVolume: 0.4,
    deckBVolume: 0.6,
    crossfader: 0.504,
    crossfaderCurve: 1,
    monEnabled: true,
    pflA: false,
    pflB: true,
    inputs: [],
  };

  it('shows the levers as the studio reports them and sends nothing', async () => {
    const t = await started();
    t.mixer(MIXER);
    expect(t.s()).toMatchObject({ masterVolume: 0.315, crossfader: 0.504, monitor: true });
    expect(t.s().decks.A).toMatchObject({ volume: 0.4, pfl: false });
    expect(t.s().decks.B).toMatchObject({ volume: 0.6, pfl: true });
    await settle();
    expect(t.port.calls).toEqual([]);
  });

  it('keeps a lever the page is still sending, and the fader while it ramps', async () => {
    const t = await started();
    t.port.hold('set_master_volume');
    t.ctl.setMasterVolume(0.9);
    t.mixer({ ...MIXER, masterVolume: 0.5 });
    // The other levers are not held back by it.
    expect(t.s()).toMatchObject({ masterVolume: 0.9, crossfader: 0.504 });
    t.port.open('set_master_volume').resolve(null);
    await settle();
    t.mixer({ ...MIXER, masterVolume: 0.5 });
    expect(t.s().masterVolume).toBe(0.5);
    t.ctl.update((s) => {
      s.crossfading = true;
      s.crossfader = 0.3;
    });
    t.mixer({ ...MIXER, crossfader: 0.2 });
    expect(t.s().crossfader).toBe(0.3);
  });

  it('takes a late report of an earlier step of its own for an echo, and follows any other value', async () => {
    const t = await started();
    // A drag of the master in three steps, each answered; the studio reports as it goes.
    for (const v of [0.5, 0.6, 0.7]) t.ctl.setMasterVolume(v);
    await settle();
    // Read just before the last step took effect, delivered after its answer (as a float32).
    t.mixer({ ...MIXER, masterVolume: Math.fround(0.6) });
    expect(t.s().masterVolume).toBe(0.7);
    t.mixer({ ...MIXER, masterVolume: Math.fround(0.7) });
    expect(t.s().masterVolume).toBeCloseTo(0.7, 6);
    // Its steps are over: a controller moving back to one of them is followed.
    t.mixer({ ...MIXER, masterVolume: 0.6 });
    expect(t.s().masterVolume).toBe(0.6);
    // A value the page never sent ends the echoes too.
    t.ctl.setMasterVolume(0.2);
    t.ctl.setMasterVolume(0.3);
    await settle();
    t.mixer({ ...MIXER, masterVolume: 0.45 });
    t.mixer({ ...MIXER, masterVolume: 0.2 });
    expect(t.s().masterVolume).toBe(0.2);
    await settle();
    expect(t.port.names().filter((n) => n === 'set_master_volume')).toHaveLength(5);
  });

  it('makes a lone playing deck active when the fader reaches its side', async () => {
    const cases: [string, boolean, boolean, number, 'A' | 'B'][] = [
      ['B alone playing, fader at B', false, true, 1, 'B'],
      ['B alone playing, fader short of B', false, true, 0.99, 'A'],
      ['both playing, fader at B', true, true, 1, 'A'],
      ['A alone playing, fader at B', true, false, 1, 'A'],
    ];
    for (const [name, a, b, x, active] of cases) {
      const t = await started();
      t.ctl.update((s) => {
        s.decks.A.playing = a;
        s.decks.B.playing = b;
      });
      t.mixer({ ...MIXER, crossfader: x });
      expect(t.s().active, name).toBe(active);
    }
  });

  it('shows a warning for 6 s, restarted by a new one', async () => {
    const t = await started();
    t.ctl.showWarning('one');
    vi.advanceTimersByTime(4000);
    t.ctl.showWarning('two');
    vi.advanceTimersByTime(4000);
    expect(t.s().warning).toBe('two');
    vi.advanceTimersByTime(2000);
    expect(t.s().warning).toBeNull();
  });
});

describe('failed commands', () => {
  async function withDecks() {
    const t = await started();
    await t.ctl.loadToDeck(item('/a.wav', { waveformPeaks: [1] }), 'A');
    await t.ctl.loadToDeck(item('/b.wav', { waveformPeaks: [1] }), 'B');
    t.deck({ state: 'paused', track_path: '/a.wav' });
    t.deck({ deck: 'B', state: 'paused', track_path: '/b.wav' });
    t.frame();
    t.port.clear();
    return t;
  }
  type T = Awaited<ReturnType<typeof withDecks>>;

  it.each<[string, string, (t: T) => unknown, string]>([
    ['Play', 'play_deck', (t) => t.ctl.play('A'), 'Play on deck A'],
    ['Play', 'set_crossfader', (t) => t.ctl.play('B'), 'Crossfader to deck B'],
    ['Pause', 'pause_deck', (t) => t.ctl.pause('B'), 'Pause on deck B'],
    ['a seek', 'seek_deck', (t) => t.ctl.seek('A', 12), 'Seek on deck A'],
    ['a deck fader', 'set_deck_volume', (t) => t.ctl.setDeckVolume('B', 0.3), 'Volume of deck B'],
    ['the master fader', 'set_master_volume', (t) => t.ctl.setMasterVolume(0.3), 'Master volume'],
    ['PFL', 'set_pfl', (t) => t.ctl.togglePfl('B'), 'PFL on deck B'],
    ['Stop', 'stop_deck', (t) => t.ctl.stop('A'), 'Stop on deck A'],
    ['Stop', 'unload_deck', (t) => t.ctl.stop('B'), 'Unloading deck B'],
  ])(
    '%s whose %s fails shows the error text, logged at debug level only',
    async (_n, cmd, act, action) => {
      const t = await withDecks();
      t.port.failNext(cmd, 'Engine refused');
      await act(t);
      await settle();
      expect(t.port.names()).toContain(cmd);
      expect(t.s().warning).toBe(`${action} failed: Engine refused`);
      expect(t.log.debug).toHaveBeenCalledWith(`[live] ${action} failed:`, 'Engine refused');
      expect(t.log.error).not.toHaveBeenCalled();
      // The notice steps aside like any warning.
      vi.advanceTimersByTime(6000);
      expect(t.s().warning).toBeNull();
    },
  );

  it('a failure in the page’s own work is only logged at debug level', async () => {
    const t = await withDecks();
    t.ctl.update((s) => (s.decks.A.pfl = true));
    t.port.failNext('set_pfl', 'no headphones').failNext('seek_deck', 'no track');
    t.port.failNext('stop_deck', 'deck busy');
    await t.ctl.dropActivePfl('automation');
    await t.ctl.stop('B', 'automation');
    t.port
      .result('generate_waveform', () => [1])
      .failNext('set_library_track_waveform', 'read-only');
    await t.ctl.loadToDeck(item('/c.wav'), 'B');
    vi.advanceTimersByTime(300);
    await settle();
    expect(t.port.names()).toEqual([
      'set_pfl',
      'seek_deck',
      'stop_deck',
      'load_track',
      'generate_waveform',
      'set_library_track_waveform',
    ]);
    expect(t.s().warning).toBeNull();
    expect(t.log.debug.mock.calls).toEqual([
      ['[live] PFL on deck A failed:', 'no headphones'],
      ['[live] Seek on deck A failed:', 'no track'],
      ['[live] Stop on deck B failed:', 'deck busy'],
      ['[live] Storing the waveform in the library failed:', 'read-only'],
    ]);
  });
});

describe('window events', () => {
  it('are ignored while another workspace is current', async () => {
    const t = await started();
    t.env.workspace = 'library';
    LIVE_WINDOW_EVENTS.forEach((e) => t.fire(e));
    await settle();
    expect(t.port.names()).toEqual([]);
    expect(t.segueCalls).toEqual([]);
    t.env.workspace = 'broadcast';
    t.fire('zorvi:deck-b-stop');
    await settle();
    expect(t.port.names()).toEqual(['stop_deck', 'unload_deck']);
  });

  it.each([
    ['A playing pauses A', { A: true, B: true }, 'A', ['A', 'B'], 'pause_deck A'],
    ['B playing pauses B', { A: false, B: true }, 'A', ['A', 'B'], 'pause_deck B'],
    ['the active deck with an item plays', { A: false, B: false }, 'B', ['A', 'B'], 'play_deck B'],
    ['else A with an item', { A: false, B: false }, 'B', ['A'], 'play_deck A'],
    ['else B with an item', { A: false, B: false }, 'A', ['B'], 'play_deck B'],
    ['nothing loaded', { A: false, B: false }, 'A', [], null],
  ])('active play/pause: %s', async (_n, playing, active, items, expected) => {
    const t = await started();
    t.ctl.update((s) => {
      s.active = active as 'A' | 'B';
      for (const d of ['A', 'B'] as const) {
        s.decks[d].playing = playing[d];
        s.decks[d].item = (items as string[]).includes(d) ? item(`/${d}.wav`) : null;
      }
    });
    t.fire('zorvi:deck-active-play-pause');
    await settle();
    const sent = t.port.calls
      .filter((c) => c.cmd !== 'set_crossfader')
      .map((c) => `${c.cmd} ${c.args.deck}`);
    expect(sent).toEqual(expected ? [expected] : []);
  });

  it('deck A play/pause with nothing on A still takes B off the mix', async () => {
    const t = await started();
    t.ctl.update((s) => (s.active = 'B'));
    t.fire('zorvi:deck-a-play-pause');
    await settle();
    expect(t.port.sent('set_crossfader')).toEqual([{ position: 0, curve: 1 }]);
    expect(t.s().active).toBe('A');
  });

  it.each([
    ['zorvi:crossfade', 'skip'],
    ['zorvi:toggle-automation', 'standbyRefill'],
  ])('%s goes to the segue engine', async (name, call) => {
    const t = await started();
    t.fire(name);
    expect(t.segueCalls).toEqual([call]);
  });

  it('starts and stops the broadcast, logging failures', async () => {
    const t = await started();
    t.port.failNext('start_broadcast', 'No broadcast outputs are enabled.');
    t.fire('zorvi:broadcast-start');
    t.fire('zorvi:broadcast-stop');
    t.fire('zorvi:toggle-mic');
    await settle();
    expect(t.port.names()).toEqual(['start_broadcast', 'stop_broadcast']);
    expect(t.log.error).toHaveBeenCalledTimes(1);
  });
});

describe('destruction', () => {
  it('ends subscriptions and frames and marks the engine offline', async () => {
    const t = await started();
    t.deck({ state: 'playing', track_path: '/a.wav' });
    t.ctl.destroy();
    t.frame();
    t.deck({ state: 'playing', track_path: '/b.wav' });
    t.frame();
    expect(t.s().decks.A.item).toBeNull();
    expect(t.isInitialized.get()).toBe(false);
  });
});
