import { describe, expect, it, vi } from 'vitest';
import { LiveController } from '../src/live/liveController';
import { OnAirLog } from '../src/live/queue/onAirLog';
import type { DeckStatePayload, LiveQueueItem } from '../src/live/types';
import { FakePort, settle } from './fakePort';
import { quietLiveDeps } from './quietLiveDeps';

const AT = Date.UTC(2026, 0, 1, 0, 0, 1, 500);

const payload = (p: Partial<DeckStatePayload>) =>
  ({
    deck: 'A',
    state: 'playing',
    current_time: 1,
    duration: 0,
    track_path: '',
    title: '',
    artist: '',
    album: '',
    ...p,
  }) as DeckStatePayload;

/**
 * `replay`: the decks as the shell replays them to a page that comes to a running studio;
 * `framed`: a display frame applies them before the start-up's read is answered.
 */
async function setup(smart = false, replay: Partial<DeckStatePayload>[] = [], framed = false) {
  const port = new FakePort();
  if (replay.length > 0) port.hold('get_meter');
  const handlers: ((p: unknown) => void)[] = [];
  const { deps, frame } = quietLiveDeps({
    invoke: port.invoke,
    listen: (name, fn) => {
      if (name === 'deck-state-changed') handlers.push(fn);
      return () => {};
    },
  });
  const ctl = new LiveController(deps);
  const log = { debug: vi.fn() };
  let n = 0;
  let now = AT;
  const onAir = new OnAirLog({
    invoke: port.invoke,
    newId: () => `row-${++n}`,
    now: () => now,
    smartLoop: () => smart,
    log,
  });
  ctl.setDeckWatcher(onAir);
  ctl.create();
  await settle();
  if (replay.length > 0) {
    replay.forEach((p) => handlers.forEach((h) => h(payload(p))));
    if (framed) frame();
    port.answer('get_meter', {});
    await settle();
  } else {
    port.clear();
  }
  const deck = (p: Partial<DeckStatePayload>) => {
    handlers.forEach((h) => h(payload(p)));
    frame();
  };
  const rows = () => port.sent('append_playout_log');
  return { port, ctl, onAir, log, deck, rows, later: (ms: number) => (now += ms) };
}

const song: LiveQueueItem = {
  id: 'q1',
  title: 'Song',
  duration: 200,
  url: '/m/song.mp3',
  artist: 'Ar',
};

describe('on-air playout log', () => {
  it('writes one row when the active deck plays the item, none again after pause and resume', async () => {
    const t = await setup();
    await t.ctl.loadToDeck(song, 'A', true);
    t.deck({ state: 'loading', track_path: '/m/song.mp3' });
    expect(t.rows()).toEqual([]);
    t.deck({ state: 'playing', track_path: '/m/song.mp3', duration: 201.5 });
    t.later(5000);
    t.deck({ state: 'paused', track_path: '/m/song.mp3' });
    t.deck({ state: 'playing', track_path: '/m/song.mp3' });
    expect(t.rows()).toEqual([
      {
        id: 'row-1',
        timestampUtc: '2026-01-01T00:00:01.500Z',
        title: 'Song',
        artist: 'Ar',
        album: '',
        durationSecs: 201.5,
        deck: 'loop',
        path: '/m/song.mp3',
        playedAtUnixSecs: 1767225601,
      },
    ]);
  });

  it('writes nothing for an item preloaded on the idle deck and then stopped', async () => {
    const t = await setup();
    await t.ctl.loadToDeck(song, 'B', false);
    t.deck({ deck: 'B', state: 'paused', track_path: '/m/song.mp3' });
    await t.ctl.stop('B');
    t.deck({ deck: 'B', state: 'stopped', track_path: '' });
    expect(t.rows()).toEqual([]);
  });

  it('waits until the playing deck becomes the active one', async () => {
    const t = await setup(true);
    await t.ctl.loadToDeck(song, 'B', true);
    t.deck({ deck: 'B', state: 'playing', track_path: '/m/song.mp3' });
    expect(t.rows()).toEqual([]);
    t.ctl.update((s) => (s.active = 'B'));
    t.deck({ deck: 'B', state: 'playing', track_path: '/m/song.mp3' });
    expect(t.rows()).toEqual([expect.objectContaining({ title: 'Song', deck: 'smart-loop' })]);
  });

  it('does not credit the new item with ticks of the track it replaces', async () => {
    const t = await setup();
    await t.ctl.loadToDeck({ ...song, id: 'old', url: '/m/old.mp3', title: 'Old' }, 'A', true);
    t.deck({ state: 'playing', track_path: '/m/old.mp3' });
    await t.ctl.loadToDeck(song, 'A', true);
    t.deck({ state: 'playing', track_path: '/m/old.mp3' });
    expect(t.rows().map((r) => r.title)).toEqual(['Old']);
    t.deck({ state: 'playing', track_path: '/m/song.mp3' });
    expect(t.rows().map((r) => r.title)).toEqual(['Old', 'Song']);
  });

  it('logs each placement, also of the same item again and of an adopted track', async () => {
    const t = await setup();
    await t.ctl.loadToDeck(song, 'A', true);
    t.deck({ state: 'playing', track_path: '/m/song.mp3' });
    await t.ctl.loadToDeck(song, 'A', true);
    t.deck({ state: 'playing', track_path: '/m/song.mp3' });
    await t.ctl.stop('A');
    t.deck({ state: 'stopped', track_path: '' });
    t.deck({ state: 'playing', track_path: '/m/restored.mp3', title: '' });
    expect(t.rows().map((r) => [r.title, r.artist])).toEqual([
      ['Song', 'Ar'],
      ['Song', 'Ar'],
      ['restored', ''],
    ]);
  });

  it.each([
    ['A', 'B', false],
    ['B', 'A', false],
    ['A', 'B', true],
    ['B', 'A', true],
  ])(
    'writes no second row for deck %s found on air at start-up, one when the cued deck %s airs (framed early: %s)',
    async (onAir, cued, framed) => {
      const t = await setup(
        false,
        [
          { deck: onAir, state: 'playing', track_path: '/m/airing.mp3', current_time: 20 },
          { deck: cued, state: 'paused', track_path: '/m/next.mp3', current_time: 0 },
        ],
        framed,
      );
      expect(t.ctl.snapshot.active).toBe(onAir);
      t.deck({ deck: onAir, state: 'playing', track_path: '/m/airing.mp3', current_time: 21 });
      expect(t.rows()).toEqual([]);
      t.ctl.update((s) => (s.active = cued as 'A' | 'B'));
      t.deck({ deck: cued, state: 'playing', track_path: '/m/next.mp3' });
      expect(t.rows().map((r) => r.path)).toEqual(['/m/next.mp3']);
    },
  );

  it('puts a row the studio refuses in the debug log', async () => {
    const t = await setup();
    t.port.failNext('append_playout_log', 'Database is not ready or failed to open');
    await t.ctl.loadToDeck(song, 'A', true);
    t.deck({ state: 'playing', track_path: '/m/song.mp3' });
    await settle();
    expect(t.rows()).toHaveLength(1);
    expect(t.log.debug).toHaveBeenCalledWith(
      '[playout-log] append_playout_log failed:',
      'Database is not ready or failed to open',
    );
  });
});
