import { describe, expect, it, vi } from 'vitest';
import type { LoopingSource } from '../src/frame/persisted';
import { valueStore } from '../src/frame/store';
import { CLEAR_QUESTION, LiveQueue, QUEUE_KEY, type HostView } from '../src/live/queue/liveQueue';
import { emptyRowsText, headerText, uniqueIds, visibleRows } from '../src/live/queue/queueItems';
import type { LiveQueueItem } from '../src/live/types';
import { FakePort, settle } from './fakePort';

const item = (id: string, extra: Partial<LiveQueueItem> = {}): LiveQueueItem => ({
  id,
  title: `T-${id}`,
  duration: 60,
  url: `/m/${id}.mp3`,
  ...extra,
});

const entry = (path: string, extra: Record<string, unknown> = {}) => ({
  path,
  title: path.slice(3, -4),
  artist: null,
  album: null,
  durationSecs: 100,
  softScore: 0,
  ...extra,
});

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

function setup(opts: { stored?: LiveQueueItem[]; confirm?: boolean } = {}) {
  const port = new FakePort();
  const storage = memoryStorage(opts.stored ? { [QUEUE_KEY]: JSON.stringify(opts.stored) } : {});
  const looping = valueStore<LoopingSource | null>(null);
  let view: HostView = {
    decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
    monitor: false,
  };
  const watchers = new Set<() => void>();
  const host = {
    view: () => view,
    subscribe: (fn: () => void) => {
      watchers.add(fn);
      return () => watchers.delete(fn);
    },
    startFromQueue: vi.fn(),
    preloadIdle: vi.fn(),
  };
  const setView = (change: (v: HostView) => HostView) => {
    view = change(view);
    watchers.forEach((w) => w());
  };
  let n = 0;
  const log = { error: vi.fn(), warn: vi.fn() };
  const notice = vi.fn();
  const confirm = vi.fn(async () => opts.confirm ?? true);
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const emit = (event: string, payload: unknown) =>
    listeners.get(event)?.forEach((h) => h(payload));
  const q = new LiveQueue({
    invoke: port.invoke,
    log,
    newId: () => `new-${++n}`,
    storage: () => storage,
    looping,
    host,
    ask: confirm,
    openFiles: async () => null,
    coverOf: () => undefined,
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    notice,
  });
  q.start();
  const ids = () => q.list.map((i) => i.id);
  return { port, storage, looping, host, setView, log, notice, confirm, q, ids, emit };
}

const playingA =
  (it: LiveQueueItem) =>
  (v: HostView): HostView => ({
    ...v,
    decks: { ...v.decks, A: { item: it, playing: true } },
  });

describe('queue operations and their mirror commands', () => {
  it('pushes each added item in order, awaiting each, with a complete entry', async () => {
    const t = setup();
    t.port.hold('queue_push');
    const adding = t.q.add([item('a', { artist: 'Ar', album: 'Al' }), item('b')]);
    expect(t.ids()).toEqual(['a', 'b']);
    await settle();
    expect(t.port.sent('queue_push')).toHaveLength(1);
    t.port.answer('queue_push');
    await settle();
    t.port.answer('queue_push');
    await adding;
    expect(t.port.sent('queue_push')).toEqual([
      {
        entry: {
          path: '/m/a.mp3',
          title: 'T-a',
          artist: 'Ar',
          album: null,
          durationSecs: 60,
          bpm: null,
          cueInSecs: null,
          cueOutSecs: null,
          crossfadeOverride: null,
          softScore: 0,
        },
        slotId: 'a',
      },
      {
        entry: expect.objectContaining({ path: '/m/b.mp3', artist: null, softScore: 0 }),
        slotId: 'b',
      },
    ]);
    expect(JSON.parse(t.storage.data.get(QUEUE_KEY)!).map((i: LiveQueueItem) => i.id)).toEqual([
      'a',
      'b',
    ]);
  });

  it('preloads the idle deck after adding only while a deck plays', async () => {
    const t = setup();
    await t.q.add([item('a')]);
    expect(t.host.preloadIdle).not.toHaveBeenCalled();
    t.setView(playingA(item('on-air')));
    await t.q.add([item('b')]);
    expect(t.host.preloadIdle).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'remove the third',
      (q: LiveQueue) => q.remove('c'),
      ['a', 'b', 'd'],
      ['queue_remove', { slotId: 'c' }],
    ],
    [
      'move the second up',
      (q: LiveQueue) => q.moveUp(1),
      ['b', 'a', 'c', 'd'],
      ['queue_reorder', { slotId: 'b', to: 0 }],
    ],
    [
      'move the third down',
      (q: LiveQueue) => q.moveDown(2),
      ['a', 'b', 'd', 'c'],
      ['queue_reorder', { slotId: 'c', to: 3 }],
    ],
    [
      'drag the first onto the last',
      (q: LiveQueue) => q.reorder(0, 3),
      ['b', 'c', 'd', 'a'],
      ['queue_reorder', { slotId: 'a', to: 3 }],
    ],
    ['remove an unknown id', (q: LiveQueue) => q.remove('zz'), ['a', 'b', 'c', 'd'], null],
    ['move the first up', (q: LiveQueue) => q.moveUp(0), ['a', 'b', 'c', 'd'], null],
    ['move the last down', (q: LiveQueue) => q.moveDown(3), ['a', 'b', 'c', 'd'], null],
    ['drag onto itself', (q: LiveQueue) => q.reorder(2, 2), ['a', 'b', 'c', 'd'], null],
  ] as const)('%s', async (_n, op, order, command) => {
    const t = setup({ stored: ['a', 'b', 'c', 'd'].map((id) => item(id)) });
    op(t.q);
    await settle();
    expect(t.ids()).toEqual(order);
    const sent = t.port.calls.map((c) => [c.cmd, c.args]);
    expect(sent).toEqual(command ? [command] : []);
  });

  it('clears only after the in-page question is confirmed', async () => {
    const declined = setup({ stored: [item('a')], confirm: false });
    expect(await declined.q.clear()).toBe(false);
    expect(declined.confirm).toHaveBeenCalledWith(CLEAR_QUESTION);
    expect(declined.ids()).toEqual(['a']);
    expect(declined.port.calls).toEqual([]);

    const confirmed = setup({ stored: [item('a'), item('b')] });
    expect(await confirmed.q.clear()).toBe(true);
    expect(confirmed.ids()).toEqual([]);
    expect(confirmed.port.names().filter((c) => c.startsWith('queue_'))).toEqual(['queue_clear']);
  });

  it('keeps the change when a mirror command fails, and logs it', async () => {
    const t = setup({ stored: [item('a'), item('b')] });
    t.port.failNext('queue_remove', 'no such slot');
    t.q.remove('a');
    await settle();
    expect(t.ids()).toEqual(['b']);
    expect(t.log.error).toHaveBeenCalledWith(
      expect.stringContaining('queue_remove'),
      'no such slot',
    );
  });

  it('takes the head at once and hands it over even when its removal fails', async () => {
    const t = setup({ stored: [item('a'), item('b')] });
    t.port.hold('queue_remove');
    const taking = t.q.takeNext();
    expect(t.ids()).toEqual(['b']);
    await settle();
    t.port.fail('queue_remove', 'gone');
    expect((await taking)?.id).toBe('a');
    expect(t.port.sent('queue_remove')).toEqual([{ slotId: 'a' }]);
    expect(t.log.error).toHaveBeenCalled();
    expect(await setup().q.takeNext()).toBeNull();
  });

  it('sends mirror commands in the order the list changed', async () => {
    const t = setup();
    t.port.hold('queue_push');
    void t.q.add([item('a'), item('b')]);
    t.q.moveDown(0);
    await settle();
    t.port.answer('queue_push');
    await settle();
    t.port.answer('queue_push');
    await settle();
    expect(t.port.names()).toEqual(['queue_push', 'queue_push', 'queue_reorder']);
  });

  it('follows the last musical key of whatever leaves the list', async () => {
    const t = setup({
      stored: [item('a', { musicalKey: '8A' }), item('b'), item('c', { musicalKey: '3B' })],
    });
    await t.q.takeNext();
    expect(t.q.lastMusicalKey).toBe('8A');
    t.q.remove('b');
    expect(t.q.lastMusicalKey).toBe('8A');
    t.q.remove('c');
    expect(t.q.lastMusicalKey).toBe('3B');
  });
});

describe('ids, search and header', () => {
  it('gives a fresh id to a missing, queued or repeated id', () => {
    let n = 0;
    const out = uniqueIds(
      [item('q')],
      [item('x'), item('x'), item('q'), item(''), item('y')],
      () => `u${++n}`,
    );
    expect(out.map((i) => i.id)).toEqual(['x', 'u1', 'u2', 'u3', 'y']);
  });

  it('adds what other views hand over with the fields the queue reads', async () => {
    const t = setup({ stored: [item('a')] });
    await t.q.addPending([
      {
        id: 'a',
        title: 'From library',
        url: '/m/l.mp3',
        duration: 'long',
        artist: 5,
        genre: 'Rock',
      },
      null,
      'text',
    ]);
    expect(t.q.list[1]).toEqual({
      id: 'new-1',
      title: 'From library',
      url: '/m/l.mp3',
      duration: 0,
      genre: 'Rock',
    });
    expect(t.port.sent('queue_push')).toHaveLength(1);
  });

  it('adds items that carry the same id as two entries', async () => {
    const t = setup({ stored: [item('dup')] });
    await t.q.add([item('dup'), item('dup')]);
    expect(new Set(t.ids()).size).toBe(3);
  });

  it('moves the second visible row with whole-queue positions', async () => {
    const t = setup({
      stored: [
        item('1', { title: 'Abba' }),
        item('2', { title: 'Zed' }),
        item('3', { title: 'x', artist: 'Cab' }),
      ],
    });
    const rows = visibleRows(t.q.list, 'AB');
    expect(rows.map((r) => r.index)).toEqual([0, 2]);
    t.q.moveUp(rows[1].index);
    await settle();
    expect(t.port.sent('queue_reorder')).toEqual([{ slotId: '3', to: 1 }]);
  });

  it('sums durations as minutes and two-digit seconds, without wrapping hours', () => {
    expect(headerText([])).toBe('0 Tracks Loaded • 0:00');
    expect(headerText([item('a', { duration: 3599.9 }), item('b', { duration: 61 })])).toBe(
      '2 Tracks Loaded • 61:00',
    );
  });

  it.each([
    [
      '',
      true,
      'Night',
      { standby: 'After the current playing track, Auto DJ will continue with Night.' },
    ],
    ['x', true, 'Night', { text: 'No results found' }],
    ['', false, null, { text: 'The queue is currently empty' }],
    ['', true, '', { text: 'The queue is currently empty' }],
  ] as const)(
    'with no rows, search %j and standby armed=%s says %j',
    (search, armed, name, out) => {
      expect(emptyRowsText(search, armed, name)).toEqual(out);
    },
  );

  it('starts empty from a missing or unreadable stored queue', () => {
    for (const text of [
      'not json',
      '{"a":1}',
      '[1, null, {"id":"ok","title":"t","duration":1,"url":"/u"}]',
    ]) {
      const storage = memoryStorage({ [QUEUE_KEY]: text });
      const q = new LiveQueue({
        invoke: async () => null,
        log: { error() {}, warn() {} },
        newId: () => 'n',
        storage: () => storage,
        looping: valueStore<LoopingSource | null>(null),
        host: {
          view: () => ({
            decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
            monitor: false,
          }),
          subscribe: () => () => {},
          startFromQueue() {},
          preloadIdle() {},
        },
        ask: async () => true,
        openFiles: async () => null,
        coverOf: () => undefined,
      });
      expect(q.list.map((i) => i.id)).toEqual(text.startsWith('[') ? ['ok'] : []);
    }
  });
});

describe('start-up restore', () => {
  it('replaces the local queue with the back end slots, logging nothing', async () => {
    const t = setup({ stored: [item('local')] });
    t.port.result('queue_snapshot', () => [
      { slotId: 's1', entry: entry('/m/one.mp3', { artist: null }), priority: 'normal' },
      {
        slotId: 's2',
        entry: entry('/m/two.mp3', { artist: 'Ar', durationSecs: 7.5 }),
        priority: 'urgent',
      },
    ]);
    await t.q.restore();
    expect(t.q.list).toEqual([
      { id: 's1', title: 'one', duration: 100, url: '/m/one.mp3', adopted: true },
      { id: 's2', title: 'two', duration: 7.5, url: '/m/two.mp3', artist: 'Ar', adopted: true },
    ]);
    expect(t.port.names()).toEqual(['queue_snapshot']);
  });

  it('pushes the local queue in order to an empty back end, skipping a failed push', async () => {
    const t = setup({ stored: [item('a', { album: 'Al', bpm: 120 }), item('b')] });
    t.port.result('queue_snapshot', () => []);
    t.port.failNext('queue_push', 'refused');
    await t.q.restore();
    expect(t.ids()).toEqual(['a', 'b']);
    expect(t.port.sent('queue_push')).toEqual([
      {
        entry: {
          path: '/m/a.mp3',
          title: 'T-a',
          artist: null,
          album: 'Al',
          durationSecs: 60,
          bpm: 120,
          softScore: 0,
        },
        slotId: 'a',
      },
      {
        entry: {
          path: '/m/b.mp3',
          title: 'T-b',
          artist: null,
          album: null,
          durationSecs: 60,
          bpm: null,
          softScore: 0,
        },
        slotId: 'b',
      },
    ]);
    expect(t.log.error).toHaveBeenCalledTimes(1);
  });

  it('pushes an item added while the snapshot is read once, by the add alone', async () => {
    const t = setup({ stored: [item('a')] });
    t.port.hold('queue_snapshot');
    const restored = t.q.restore();
    await t.q.add([item('b')]);
    t.port.answer('queue_snapshot', []);
    await restored;
    await settle();
    expect(t.ids()).toEqual(['a', 'b']);
    expect(t.port.sent('queue_push').map((a) => (a as { slotId: string }).slotId)).toEqual([
      'b',
      'a',
    ]);
  });

  it('keeps the local queue when the snapshot fails', async () => {
    const t = setup({ stored: [item('a')] });
    t.port.failNext('queue_snapshot', 'Engine not ready');
    await t.q.restore();
    expect(t.ids()).toEqual(['a']);
    expect(t.log.error).toHaveBeenCalledWith('Queue restore failed:', 'Engine not ready');
    expect(t.port.sent('queue_push')).toEqual([]);
  });
});

describe('slots the back end queued itself', () => {
  const slot = (id: string, priority = 'normal') => ({
    slotId: id,
    entry: entry(`/m/${id}.mp3`, { title: id === 'N' ? 'News' : `T-${id}` }),
    priority,
  });
  const snapshot = (...ids: string[]) =>
    ids.map((id) => slot(id, id === 'N' ? 'urgent' : 'normal'));
  type T = ReturnType<typeof setup>;
  // Each row: the page's stored items, what the back end holds at the restore, then steps.
  it.each([
    [
      'joins after the nearest earlier slot the page holds',
      [],
      (t: T) => t.emit('queue-changed', snapshot('a', 'N', 'b')),
      ['a', 'N*', 'b'],
    ],
    [
      'joins at the front when no earlier slot is held',
      [],
      (t: T) => t.emit('queue-changed', snapshot('N', 'a', 'b')),
      ['N*', 'a', 'b'],
    ],
    [
      'leaves when a later snapshot lacks it; own items stay',
      [],
      (t: T) => {
        t.emit('queue-changed', snapshot('N', 'a', 'b'));
        t.emit('queue-changed', snapshot('b'));
      },
      ['a', 'b'],
    ],
    [
      'is never an item the page let go of',
      [],
      (t: T) => {
        t.q.remove('b');
        t.emit('queue-changed', snapshot('a', 'b', 'N'));
      },
      ['a', 'N*'],
    ],
    [
      'ignores payloads that are not arrays',
      [],
      (t: T) => t.emit('queue-changed', null),
      ['a', 'b'],
    ],
    [
      "counts the restore's slots as adopted",
      snapshot('N', 'x'),
      (t: T) => t.emit('queue-changed', snapshot('x')),
      ['x*'],
    ],
    ['keeps adopted items out of an empty back end', [], () => {}, ['a', 'b']],
  ] as const)('an adopted slot %s', async (_n, held, step, expected) => {
    const stored = [item('a'), item('b'), item('gone', { adopted: true })];
    const t = setup({ stored });
    t.port.result('queue_snapshot', () => held);
    await t.q.restore();
    await settle();
    const pushed = t.port.sent('queue_push').length;
    step(t);
    await settle();
    expect(t.q.list.map((i) => i.id + (i.adopted ? '*' : ''))).toEqual(expected);
    expect(t.port.sent('queue_push')).toHaveLength(pushed);
    expect(pushed).toBe(held.length > 0 ? 0 : 2);
    expect(JSON.parse(t.storage.data.get(QUEUE_KEY)!).map((i: LiveQueueItem) => i.id)).toEqual(
      expected.map((id) => id.replace('*', '')),
    );
  });

  it('applies a snapshot that came before the restore after it, and preloads after adopting', async () => {
    const t = setup({ stored: [item('a')] });
    t.setView(playingA(item('on-air')));
    t.emit('queue-changed', snapshot('N', 'a'));
    expect(t.ids()).toEqual(['a']);
    t.port.result('queue_snapshot', () => []);
    await t.q.restore();
    await settle();
    expect(t.ids()).toEqual(['N', 'a']);
    expect(t.q.list[0]).toMatchObject({ title: 'News', url: '/m/N.mp3', adopted: true });
    expect(t.host.preloadIdle).toHaveBeenCalledTimes(1);
    expect(t.port.sent('queue_push')).toEqual([expect.objectContaining({ slotId: 'a' })]);
    // Taking the adopted head names it by its shared id.
    await t.q.takeNext();
    expect(t.port.sent('queue_remove')).toEqual([{ slotId: 'N' }]);
  });
});

describe('loop refill', () => {
  const playlistLoop = (ids: string[]): LoopingSource => ({
    tracks: ids.map((id) => item(id)),
    name: 'Loop',
  });

  it('refills from the stored tracks only once the queue has held items', async () => {
    const t = setup();
    t.looping.set(playlistLoop(['p1', 'p2']));
    await settle();
    expect(t.ids()).toEqual([]);

    await t.q.add([item('x')]);
    await t.q.takeNext();
    await settle();
    expect(t.ids()).toEqual(['p1', 'p2']);
    await t.q.takeNext();
    await t.q.takeNext();
    await settle();
    expect(t.ids()).toEqual(['p1', 'p2']);
  });

  it('does not loop again after a refill that yielded nothing', async () => {
    const t = setup({ stored: [item('a')] });
    t.looping.set({
      tracks: [],
      name: 'Smart',
      smartId: 'sp',
      behaviour: { preferHarmonic: false },
    });
    t.port.result('evaluate_smart_playlist_filtered', () => []);
    await t.q.takeNext();
    await settle();
    t.setView((v) => ({ ...v, monitor: true }));
    await settle();
    expect(t.port.sent('evaluate_smart_playlist_filtered')).toHaveLength(1);
    expect(t.ids()).toEqual([]);
  });

  it('puts the harmonic pick first and drops its other copy', async () => {
    const t = setup({ stored: [item('a', { musicalKey: '8A' })] });
    const pool = [entry('/m/x.mp3'), entry('/m/y.mp3'), entry('/m/z.mp3')];
    t.port.result('evaluate_smart_playlist_filtered', () => pool);
    t.port.result('get_next_harmonic_track', () => entry('/m/y.mp3', { musicalKey: '9A' }));
    t.looping.set({
      tracks: [],
      name: 'Smart',
      smartId: 'sp',
      behaviour: { preferHarmonic: true },
    });
    await t.q.takeNext();
    await settle(20);
    expect(t.port.sent('get_next_harmonic_track')).toEqual([{ currentKey: '8A', pool }]);
    expect(t.q.list.map((i) => i.url)).toEqual(['/m/y.mp3', '/m/x.mp3', '/m/z.mp3']);
  });

  it('falls back to the stored tracks when the filtered evaluation fails', async () => {
    const t = setup({ stored: [item('a')] });
    t.port.failNext('evaluate_smart_playlist_filtered', 'Library not ready');
    t.looping.set({
      tracks: [item('kept')],
      name: 'Smart',
      smartId: 'sp',
      behaviour: { preferHarmonic: true },
    });
    await t.q.takeNext();
    await settle(20);
    expect(t.ids()).toEqual(['kept']);
    expect(t.port.sent('get_next_harmonic_track')).toEqual([]);
  });
});

describe('standby', () => {
  const standbyPlaylist = { id: 'pl', kind: 'playlist', name: 'Night' };

  async function armedSetup(monitor: boolean) {
    const t = setup();
    t.port.result('get_standby_source', () => standbyPlaylist);
    t.port.result('get_playlist', () => ({ entries: [entry('/m/n1.mp3'), entry('/m/n2.mp3')] }));
    t.setView((v) => ({ ...playingA(item('on-air'))(v), monitor }));
    await settle(20);
    return t;
  }

  it.each([
    [false, true],
    [true, false],
  ])(
    'with the mic monitor on=%s, armed=%s while a deck plays and nothing is queued',
    async (monitor, armed) => {
      const t = await armedSetup(monitor);
      expect(t.q.state.get()).toMatchObject({
        standbyArmed: armed,
        standbyName: armed ? 'Night' : null,
      });
    },
  );

  it('refills once the decks run empty, then starts from the queue and loops the source', async () => {
    const t = await armedSetup(false);
    t.setView((v) => ({
      ...v,
      decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
    }));
    await settle(20);
    expect(t.q.list.map((i) => i.url)).toEqual(['/m/n1.mp3', '/m/n2.mp3']);
    expect(t.looping.get()).toMatchObject({ name: 'Night' });
    expect(t.looping.get()?.smartId).toBeUndefined();
    expect(t.host.startFromQueue).toHaveBeenCalledTimes(1);
    expect(t.q.state.get().standbyArmed).toBe(false);
  });

  it("a refused refill shows the operator the studio's text and starts nothing", async () => {
    const t = await armedSetup(false);
    t.port.failNext('get_playlist', 'Playlist not found: pl');
    t.setView((v) => ({
      ...v,
      decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
    }));
    await settle(20);
    expect(t.notice).toHaveBeenCalledWith('Standby refill failed: Playlist not found: pl');
    expect(t.q.list).toEqual([]);
    expect(t.host.startFromQueue).not.toHaveBeenCalled();
  });

  it('does not refill by itself after the operator stopped the deck', async () => {
    const t = await armedSetup(false);
    t.q.deckStopped();
    t.setView((v) => ({
      ...v,
      decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
    }));
    await settle(20);
    expect(t.port.sent('get_playlist')).toEqual([]);
  });

  it('a smart standby source becomes a smart looping source with a default behaviour', async () => {
    const t = setup();
    t.port.result('get_standby_source', () => ({ id: 'sm', kind: 'smart', name: 'Smart Night' }));
    t.port.result('get_smart_playlist', () => ({ id: 'sm', name: 'Smart Night' }));
    t.port.result('evaluate_smart_playlist', () => [entry('/m/s1.mp3', { coverArt: 'data:x' })]);
    t.setView(playingA(item('on-air')));
    await settle(20);
    await t.q.standbyRefill();
    expect(t.looping.get()).toMatchObject({
      name: 'Smart Night',
      smartId: 'sm',
      behaviour: { preferHarmonic: false },
    });
    expect(t.q.list[0]).toMatchObject({ url: '/m/s1.mp3', coverArt: 'data:x' });
    expect(t.host.startFromQueue).not.toHaveBeenCalled();
  });
});

describe('adding local files', () => {
  it('titles a file by its base name when the library lookup fails', async () => {
    const port = new FakePort();
    port.failNext('get_track_by_path', 'Library not ready');
    port.result('get_file_metadata', () => ({ title: 'Meta', artist: 'MA', durationSecs: 12 }));
    port.result('get_cover_art', () => 'data:image/png;base64,AA');
    port.result('get_track_by_path', () => null);
    const t = setupWith(port, ['/music/one.final.mp3', 'C:\\music\\two.flac']);
    await t.q.addLocalFiles();
    expect(
      t.q.list.map(({ title, duration, url, artist, coverArt }) => ({
        title,
        duration,
        url,
        artist,
        coverArt,
      })),
    ).toEqual([
      {
        title: 'one.final',
        duration: 0,
        url: '/music/one.final.mp3',
        artist: undefined,
        coverArt: undefined,
      },
      {
        title: 'Meta',
        duration: 12,
        url: 'C:\\music\\two.flac',
        artist: 'MA',
        coverArt: 'data:image/png;base64,AA',
      },
    ]);
    await settle(20);
    expect(port.sent('generate_waveform')).toEqual([
      { filePath: '/music/one.final.mp3', numBuckets: 200 },
      { filePath: 'C:\\music\\two.flac', numBuckets: 200 },
    ]);
  });

  it('does nothing when the dialog is cancelled and logs a dialog failure', async () => {
    const port = new FakePort();
    const t = setupWith(port, null);
    await t.q.addLocalFiles();
    expect(port.calls).toEqual([]);
    const failing = setupWith(port, new Error('no display'));
    await failing.q.addLocalFiles();
    expect(failing.log.error).toHaveBeenCalledWith('File dialog error:', expect.any(Error));
    expect(failing.q.state.get().fileDialogBusy).toBe(false);
  });
});

function setupWith(port: FakePort, answer: string[] | null | Error) {
  const log = { error: vi.fn(), warn: vi.fn() };
  let n = 0;
  const q = new LiveQueue({
    invoke: port.invoke,
    log,
    newId: () => `f${++n}`,
    storage: () => null,
    looping: valueStore<LoopingSource | null>(null),
    host: {
      view: () => ({
        decks: { A: { item: null, playing: false }, B: { item: null, playing: false } },
        monitor: false,
      }),
      subscribe: () => () => {},
      startFromQueue() {},
      preloadIdle() {},
    },
    ask: async () => true,
    openFiles: async (o) => {
      expect(o).toEqual({
        multiple: true,
        filters: [
          {
            name: 'Audio',
            extensions: ['mp3', 'flac', 'wav', 'ogg', 'aac', 'm4a', 'aiff', 'aif', 'opus'],
          },
        ],
      });
      if (answer instanceof Error) throw answer;
      return answer;
    },
    coverOf: () => undefined,
  });
  return { q, log };
}
