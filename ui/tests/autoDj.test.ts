import { describe, expect, it, vi } from 'vitest';
import type { LoopingSource } from '../src/frame/persisted';
import { PlaylistDialog } from '../src/live/queue/addFromPlaylist';
import { AutoDjPicker, ZERO_TRACKS_TEXT } from '../src/live/queue/autoDj';
import type { LiveQueueItem } from '../src/live/types';
import { FakePort, settle } from './fakePort';

const NOT_IMPLEMENTED = 'Command list_smart_playlists is not implemented yet';

function setup(deckHolds = false) {
  const port = new FakePort();
  const looped: { source: LoopingSource; items: LiveQueueItem[] }[] = [];
  const startFromQueue = vi.fn();
  let n = 0;
  const picker = new AutoDjPicker({
    invoke: port.invoke,
    newId: () => `i${++n}`,
    loopOn: async (source, items) => void looped.push({ source, items }),
    deckHolds: () => deckHolds,
    startFromQueue,
  });
  return { port, picker, looped, startFromQueue };
}

const playlists = [
  { id: 'p1', name: 'Loop Me', loopMode: 'playlist', trackCount: 2 },
  { id: 'p2', name: 'Plain', loopMode: 'none', trackCount: 9 },
];

describe('Auto DJ picker', () => {
  it('reads both lists at once and keeps the playlists when the smart list fails', async () => {
    const t = setup();
    t.port.hold('list_smart_playlists', 'list_playlists');
    const opening = t.picker.open();
    expect(t.port.names()).toEqual(['list_smart_playlists', 'list_playlists']);
    expect(t.picker.state.get()).toMatchObject({ open: true, loading: true });
    t.port.fail('list_smart_playlists', NOT_IMPLEMENTED);
    t.port.answer('list_playlists', playlists);
    await opening;
    expect(t.picker.state.get()).toEqual({
      open: true,
      loading: false,
      sources: [{ id: 'p1', name: 'Loop Me', kind: 'playlist', trackCount: 2 }],
      message: NOT_IMPLEMENTED,
    });
  });

  it('lists smart playlists first, by rule mode', async () => {
    const t = setup();
    t.port.result('list_smart_playlists', () => [
      { id: 's1', name: 'Rules', ruleMode: 'rules' },
      { id: 's2', name: 'Script', ruleMode: 'script' },
    ]);
    t.port.result('list_playlists', () => playlists);
    await t.picker.open();
    expect(t.picker.state.get().sources.map((s) => s.kind)).toEqual([
      'smart-rules',
      'smart-script',
      'playlist',
    ]);
  });

  it('choosing a looping playlist loops it and starts when no deck holds an item', async () => {
    const t = setup();
    t.port.result('get_playlist', () => ({
      entries: [
        { path: '/m/a.mp3', title: 'A', durationSecs: 3, softScore: 0, coverArt: 'data:c' },
        { path: '/m/b.mp3', title: 'B', durationSecs: 4, softScore: 0, musicalKey: '1A' },
      ],
    }));
    await t.picker.choose({ id: 'p1', name: 'Loop Me', kind: 'playlist', trackCount: 2 });
    expect(t.looped).toHaveLength(1);
    expect(t.looped[0].source).toEqual({ tracks: t.looped[0].items, name: 'Loop Me' });
    expect(t.looped[0].items).toEqual([
      { id: 'i1', title: 'A', duration: 3, url: '/m/a.mp3', coverArt: 'data:c' },
      { id: 'i2', title: 'B', duration: 4, url: '/m/b.mp3', musicalKey: '1A' },
    ]);
    expect(t.startFromQueue).toHaveBeenCalledTimes(1);
    expect(t.picker.state.get().open).toBe(false);
  });

  it('a smart choice with no entries reopens the picker with its message and loops nothing', async () => {
    const t = setup();
    t.port.result('evaluate_smart_playlist', () => []);
    t.port.result('list_playlists', () => []);
    t.port.result('list_smart_playlists', () => []);
    await t.picker.choose({ id: 's1', name: 'Empty', kind: 'smart-rules' });
    await settle();
    expect(t.picker.state.get()).toMatchObject({ open: true, message: ZERO_TRACKS_TEXT });
    expect(t.looped).toEqual([]);
    expect(t.startFromQueue).not.toHaveBeenCalled();
  });

  it('a smart choice carries its behaviour, or preferHarmonic false alone, and does not start over a held deck', async () => {
    for (const [smart, behaviour] of [
      [
        { id: 's1', behaviour: { preferHarmonic: true, trackRepeatMins: 30 } },
        { preferHarmonic: true, trackRepeatMins: 30 },
      ],
      [null, { preferHarmonic: false }],
    ] as const) {
      const t = setup(true);
      t.port.result('get_smart_playlist', () => smart);
      t.port.result('evaluate_smart_playlist', () => [
        { path: '/m/a.mp3', title: 'A', durationSecs: 3, softScore: 0, coverArt: 'data:c' },
      ]);
      await t.picker.choose({ id: 's1', name: 'Smart', kind: 'smart-rules' });
      expect(t.looped[0].source).toMatchObject({ name: 'Smart', smartId: 's1', behaviour });
      expect(t.looped[0].items[0].coverArt).toBeUndefined();
      expect(t.startFromQueue).not.toHaveBeenCalled();
    }
  });

  it('a failed smart choice reopens the picker with the failure text', async () => {
    const t = setup();
    t.port.failNext('evaluate_smart_playlist', 'Library not ready');
    await t.picker.choose({ id: 's1', name: 'Smart', kind: 'smart-rules' });
    await settle();
    expect(t.picker.state.get()).toMatchObject({ open: true, message: 'Library not ready' });
  });
});

describe('Add from Playlist', () => {
  it('reads the playlists on the first opening only and adds a chosen playlist', async () => {
    const port = new FakePort();
    port.result('list_playlists', () => playlists);
    port.result('get_playlist', () => ({
      entries: [{ path: '/m/a.mp3', title: 'A', durationSecs: 3, softScore: 0 }],
    }));
    const added: LiveQueueItem[][] = [];
    const d = new PlaylistDialog({
      invoke: port.invoke,
      newId: () => 'n',
      coverOf: (p) => `cover:${p}`,
      add: async (items) => void added.push(items),
      log: { error: vi.fn() },
    });
    await d.open();
    d.close();
    await d.open();
    expect(port.sent('list_playlists')).toHaveLength(1);
    expect(d.state.get().playlists?.map((p) => [p.name, p.trackCount])).toEqual([
      ['Loop Me', 2],
      ['Plain', 9],
    ]);
    await d.choose('p1');
    expect(d.state.get().open).toBe(false);
    expect(added).toEqual([
      [{ id: 'n', title: 'A', duration: 3, url: '/m/a.mp3', coverArt: 'cover:/m/a.mp3' }],
    ]);
  });

  it('logs a failed list and a failed playlist', async () => {
    const port = new FakePort();
    const error = vi.fn();
    const d = new PlaylistDialog({
      invoke: port.invoke,
      newId: () => 'n',
      coverOf: () => null,
      add: async () => {},
      log: { error },
    });
    port.failNext('list_playlists', 'db locked').failNext('get_playlist', 'gone');
    await d.open();
    await d.choose('p1');
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      'Failed to load playlists:',
      'Failed to add playlist:',
    ]);
    expect(d.state.get()).toMatchObject({ loading: false, playlists: null });
  });
});
