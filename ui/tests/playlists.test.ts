import { describe, expect, it } from 'vitest';
import {
  badgeText,
  clampCount,
  entryFromFile,
  overlapPercent,
  playlistList,
  previewStart,
  ruleGroupsPayload,
  segueConfig,
  segueReadout,
  shownList,
  shuffled,
  slotNumber,
  slotsOf,
  updatedText,
  withField,
} from '../src/content/playlists/playlistModel';
import { runSeguePreview } from '../src/content/playlists/seguePreview';
import {
  createAutomationScriptStore,
  createSmartPlaylistStore,
} from '../src/content/playlists/playlistStores';

describe('playlist list', () => {
  it('lists regular then smart, script by rule mode, and searches names and descriptions', () => {
    const list = playlistList(
      [{ id: 'r1', name: 'Drive', description: 'Morning SHOW' }],
      [
        { id: 's1', name: 'Rock Hour', ruleMode: 'rules' },
        { id: 's2', name: 'Scripted', ruleMode: 'script', description: null },
      ],
    );
    expect(list.map((l) => [l.kind, l.key])).toEqual([
      ['regular', 'regular:r1'],
      ['smart', 'smart:s1'],
      ['script', 'smart:s2'],
    ]);
    expect(shownList(list, 'show').map((l) => l.item.id)).toEqual(['r1']);
    expect(shownList(list, 'ROCK').map((l) => l.item.id)).toEqual(['s1']);
    expect(shownList(list, '').length).toBe(3);
  });

  it('shuffles into every order over many draws and leaves the source alone', () => {
    const source = ['a', 'b', 'c'];
    const seen = new Set<string>();
    for (let i = 0; i < 200; i++) seen.add(shuffled(source).join(''));
    expect(seen.size).toBe(6);
    expect(source).toEqual(['a', 'b', 'c']);
    // Fisher–Yates from the last position down: random 0 rotates the first item to the end.
    expect(shuffled(['a', 'b', 'c', 'd'], () => 0)).toEqual(['b', 'c', 'd', 'a']);
  });

  it('builds file entries from the library, else the tags, else the stem', () => {
    const cases = [
      {
        name: 'library track',
        track: { title: 'Lib', artist: 'LA', album: 'LB', durationSecs: 12 },
        meta: null,
        want: {
          path: '/m/x.flac',
          title: 'Lib',
          artist: 'LA',
          album: 'LB',
          durationSecs: 12,
          softScore: 0,
        },
      },
      {
        name: 'tags only',
        track: null,
        meta: { title: 'Tag', artist: 'TA', durationSecs: 3.5 },
        want: { path: '/m/x.flac', title: 'Tag', artist: 'TA', durationSecs: 3.5, softScore: 0 },
      },
      {
        name: 'empty titles fall through to the stem',
        track: null,
        meta: { title: '' },
        want: { path: '/m/x.flac', title: 'x', durationSecs: 0, softScore: 0 },
      },
      {
        name: 'lookup failed',
        track: undefined,
        meta: { title: 'ignored' },
        want: { path: '/m/x.flac', title: 'x', durationSecs: 0, softScore: 0 },
      },
    ];
    for (const c of cases)
      expect(entryFromFile('/m/x.flac', c.track, c.meta), c.name).toEqual(c.want);
  });

  it('writes the update time in the short en-US form', () => {
    const t = new Date(2026, 2, 5, 14, 30).getTime();
    expect(updatedText(t)).toBe('Mar 5, 02:30 PM');
  });
});

describe('segue rules', () => {
  it('stores seconds as an override, reads them out and sizes the overlap', () => {
    expect(segueConfig(12.5)).toEqual({ overlapMs: 12500, curve: 1 });
    expect(segueConfig(0)).toBeNull();
    expect(segueReadout(12.5)).toBe('-0:12 before end');
    expect(segueReadout(0)).toBe('no overlap');
    expect(overlapPercent(30)).toBe(40);
    expect(overlapPercent(12)).toBe(40);
    expect(overlapPercent(6)).toBe(20);
    expect(badgeText(12500)).toBe('0:12');
    expect([
      previewStart(100, 12.5),
      previewStart(undefined, 5),
      previewStart(0, 30),
      previewStart(10, 30),
    ]).toEqual([85.5, 53, 28, 0]);
  });

  const entry = (path: string, durationSecs: number) => ({ path, title: path, durationSecs });

  it('waits for both decks before it cues and plays, and stops at a failed load', async () => {
    const log: string[] = [];
    let outcomeB: 'ready' | 'error' | 'timeout' = 'ready';
    const deps = {
      loadToDeck: async (item: { url: string }, deck: string) => (
        log.push(`load ${deck} ${item.url}`),
        true
      ),
      waitForLoad: async (deck: 'A' | 'B') => (
        log.push(`wait ${deck}`),
        deck === 'B' ? outcomeB : 'ready'
      ),
      invoke: async (cmd: string, args?: unknown) =>
        void log.push(`${cmd} ${JSON.stringify(args)}`),
      sleep: async (ms: number) => void log.push(`sleep ${ms}`),
      newId: () => 'id',
    };
    await runSeguePreview(deps, entry('/a', 100), entry('/b', 50), 12.5);
    expect(log).toEqual([
      'load A /a',
      'wait A',
      'load B /b',
      'wait B',
      'seek_deck {"deck":"A","positionSecs":85.5}',
      'play_deck {"deck":"A"}',
      'sleep 2000',
      'play_deck {"deck":"B"}',
    ]);
    for (const outcome of ['error', 'timeout'] as const) {
      log.length = 0;
      outcomeB = outcome;
      await expect(runSeguePreview(deps, entry('/a', 100), entry('/b', 50), 1)).rejects.toThrow(
        /Deck B/,
      );
      expect(log.some((l) => l.startsWith('seek_deck') || l.startsWith('play_deck'))).toBe(false);
    }
  });
});

describe('rule builder', () => {
  it('resets operator and values on a field change and clamps counts', () => {
    expect(
      withField(
        {
          field: 'year',
          operator: 'between',
          value: '1990',
          value2: '2000',
          mode: 'hard',
          weight: 1,
        },
        'genres',
      ),
    ).toEqual({
      field: 'genres',
      operator: 'contains',
      value: '',
      mode: 'hard',
      weight: 1,
    });
    expect(withField({ field: 'title', operator: 'is', value: 'x' }, 'addedAtDays').operator).toBe(
      'lessThan',
    );
    expect(withField({ field: 'title', operator: 'is', value: 'x' }, 'nope').operator).toBe(
      'contains',
    );
    const counts: [unknown, number][] = [
      [0, 1],
      [75, 50],
      ['', 1],
      ['abc', 1],
      [-3, 1],
      [12, 12],
      ['7', 7],
      [undefined, 1],
    ];
    for (const [v, want] of counts) expect(clampCount(v), String(v)).toBe(want);
  });

  it('gives category conditions the paths of the named category as stored', () => {
    const slots = [
      {
        id: 'slot-0-abc',
        logic: 'and',
        count: 1,
        conditions: [
          { field: 'category', operator: 'is', value: 'Ads', value2: 'stale' },
          { field: 'category', operator: 'isNot', value: 'Gone' },
          { field: 'title', operator: 'contains', value: 'x' },
        ],
      },
    ];
    const out = ruleGroupsPayload(slots, [
      { id: 'c', name: 'Ads', paths: ['D:\\Ads', '/m/E Promos'] },
    ]);
    expect(out[0].conditions.map((c) => c.value2)).toEqual([
      '["D:\\\\Ads","/m/E Promos"]',
      '[]',
      undefined,
    ]);
    expect(slots[0].conditions[0].value2).toBe('stale');
  });

  it('numbers preview rows by their slot, from the entry or the running counts', () => {
    const slots = [{ count: 2 }, {}, { count: 1 }];
    expect([0, 1, 2, 3, 4].map((p) => slotNumber({}, slots, p))).toEqual([1, 1, 2, 3, 1]);
    expect(slotNumber({ slotIndex: 3 }, slots, 0)).toBe(3);
  });

  it('copies stored slots deeply and gives each a view id', () => {
    const groups = [
      { logic: 'or', conditions: [{ field: 'title', operator: 'is', value: 'a' }], count: 3 },
    ];
    const slots = slotsOf(groups, () => 0.5);
    expect(slots[0].id).toBe('slot-0-iiiiiii');
    slots[0].conditions[0].value = 'changed';
    expect(groups[0].conditions[0].value).toBe('a');
  });
});

function fakeInvoke(answers: Record<string, (args: unknown) => unknown>) {
  const sent: [string, unknown][] = [];
  const invoke = async (cmd: string, args?: unknown) => {
    sent.push([cmd, args]);
    const a = answers[cmd];
    if (!a) throw new Error(`Command ${cmd} is not implemented yet`);
    return a(args);
  };
  return { sent, invoke };
}

describe('smart playlist store', () => {
  it('saves then re-reads the record and the list; a failure keeps the record and sets the error', async () => {
    let fail = false;
    const f = fakeInvoke({
      update_smart_playlist: () => {
        if (fail) throw 'database is locked';
        return true;
      },
      get_smart_playlist: () => ({ id: 'p', name: 'Saved', isStandby: true }),
      list_smart_playlists: () => [{ id: 'p', name: 'Saved' }],
      evaluate_smart_playlist: () => [{ path: '/a', title: 'A', durationSecs: 1 }],
      delete_smart_playlist: () => null,
    });
    const store = createSmartPlaylistStore(f.invoke);
    await store.open('p');
    expect(await store.save('p', { name: 'Saved' })).toBe(true);
    expect(f.sent.map(([c]) => c)).toEqual([
      'get_smart_playlist',
      'update_smart_playlist',
      'get_smart_playlist',
      'list_smart_playlists',
    ]);
    await store.evaluate('p');
    expect(store.state.get().previewTracks.length).toBe(1);
    fail = true;
    expect(await store.save('p', { name: 'x' })).toBe(false);
    expect(store.state.get()).toMatchObject({
      error: 'database is locked',
      editing: { id: 'p' },
      loading: false,
    });
    store.clearError();
    await store.remove('p');
    expect(store.state.get()).toMatchObject({ summaries: [], editing: null, previewTracks: [] });
  });

  it('keeps the script list empty and the error when listing fails', async () => {
    const store = createAutomationScriptStore(fakeInvoke({}).invoke);
    await store.load();
    expect(store.state.get()).toMatchObject({
      scripts: [],
      error: 'Command list_automation_scripts is not implemented yet',
    });
  });
});
