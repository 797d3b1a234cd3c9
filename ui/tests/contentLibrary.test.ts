import { describe, expect, it } from 'vitest';
import {
  addPathsToCategory,
  addTag,
  channelsText,
  durationWords,
  emptyState,
  fileNameOf,
  libraryFilter,
  loadCategories,
  nextSort,
  popoverPosition,
  queueItemOf,
  sampleRateText,
  type LibraryTrack,
} from '../src/content/library/libraryModel';
import { LibraryPager, MAX_PAGES, MAX_READS, PAGE_SIZE } from '../src/content/library/libraryPager';
import {
  frameDrawing,
  nextView,
  rowDrawing,
  sameRows,
  visibleRange,
  type ListView,
} from '../src/frame/controls/VirtualList';
import { baseName } from '../src/live/queue/queueItems';

const store = (text: string | null) => ({ getItem: () => text });

describe('categories', () => {
  it('reads the five defaults when nothing or no valid JSON is stored, else what is stored', () => {
    for (const text of [null, '{bad', '"x"', '{"a":1}']) {
      expect(
        loadCategories(store(text)).map((c) => c.name),
        String(text),
      ).toEqual(['Music Library', 'Sound Effects', 'Commercials', 'Station IDs', 'Voice Overs']);
    }
    expect(loadCategories(store('[]'))).toEqual([]);
    expect(loadCategories(store('[{"id":"a","name":"Ads","paths":["/x"]},{"id":3}]'))).toEqual([
      { id: 'a', name: 'Ads', paths: ['/x'] },
    ]);
  });

  it('takes folders and audio files only, keeps paths once and scans what was taken', () => {
    const cats = [{ id: 'f1', name: 'Music', paths: ['/m/a'] }];
    const cases: { paths: string[]; want: { paths: string[]; scan: string[] } | null }[] = [
      { paths: [], want: null },
      { paths: ['/m/notes.txt', '/m/cover.JPG'], want: null },
      { paths: ['/m/Vol. 2'], want: null },
      {
        paths: ['/m/Vol. 2/x.MP3', '/m.d/folder'],
        want: {
          paths: ['/m/a', '/m/Vol. 2/x.MP3', '/m.d/folder'],
          scan: ['/m/Vol. 2/x.MP3', '/m.d/folder'],
        },
      },
      { paths: ['/m/a', '/m/a'], want: { paths: ['/m/a'], scan: ['/m/a'] } },
      // A backslash is a file-name character: this is a file "b\c.mp3" in /m.
      {
        paths: ['/m/b\\c.flac'],
        want: { paths: ['/m/a', '/m/b\\c.flac'], scan: ['/m/b\\c.flac'] },
      },
    ];
    for (const c of cases) {
      const r = addPathsToCategory(cats, 'f1', c.paths);
      expect(r && { paths: r.categories[0].paths, scan: r.scan }, c.paths.join()).toEqual(c.want);
    }
    expect(addPathsToCategory(cats, 'nope', ['/m/b'])).toBeNull();
  });

  it('writes durations as hours and minutes', () => {
    expect([59, 3660, 7199, 0].map(durationWords)).toEqual(['0m', '1h 1m', '1h 59m', '0m']);
    expect(durationWords(undefined)).toBe('—');
  });
});

const track = (over: Partial<LibraryTrack> = {}): LibraryTrack => ({
  id: 7,
  path: '/m/a/One%20Two.mp3',
  title: 'One',
  artist: 'Ann',
  album: null,
  durationSecs: 3725,
  genresJson: '["Rock","Pop"]',
  waveformPeaksJson: '[]',
  ...over,
});

describe('library browser rules', () => {
  it('hands queue items with the track id, the first genre and peaks only when there are some', () => {
    expect(queueItemOf(track({ year: 1999 }), () => undefined)).toEqual({
      id: '7',
      title: 'One',
      artist: 'Ann',
      genre: 'Rock',
      year: 1999,
      duration: 3725,
      url: '/m/a/One%20Two.mp3',
    });
    const peaks = [
      ['[]', undefined],
      ['[0.5]', [0.5]],
      ['[ ]', undefined],
      ['not json', undefined],
      ['{"a":1}', undefined],
    ] as const;
    for (const [text, want] of peaks)
      expect(
        queueItemOf(track({ waveformPeaksJson: text }), () => null).waveformPeaks,
        text,
      ).toEqual(want);
    expect(queueItemOf(track(), () => 'data:image/png;base64,AA').coverArt).toBe(
      'data:image/png;base64,AA',
    );
  });

  it('names files by the last "/" component, decoded when it can be', () => {
    const cases: [string, string | null][] = [
      ['/m/One%20Two.mp3', 'One Two.mp3'],
      ['/m/bad%zz.mp3', 'bad%zz.mp3'],
      ['/m/folder', null],
      ['/m/a?b.mp3', null],
      ['/m/api.mp3', null],
      ['/m/x\\y.mp3', 'x\\y.mp3'],
    ];
    for (const [path, want] of cases) expect(fileNameOf(path), path).toBe(want);
    expect(baseName('/m/x\\y.final.mp3')).toBe('x\\y.final');
  });

  it('builds the filter from category paths as stored and the tag filter with its tagged paths', () => {
    const base = {
      search: '  ',
      sort: 'title' as const,
      descending: false,
      categoryPaths: null,
      tagFilter: '',
      trackTags: {},
    };
    expect(libraryFilter(base)).toEqual({
      query: null,
      genre: null,
      sort: 'title',
      descending: false,
    });
    expect(
      libraryFilter({
        ...base,
        search: ' t2499 ',
        descending: true,
        categoryPaths: ['D:\\Jingles', '/m/big/late/'],
        tagFilter: 'News',
        trackTags: { '/a.mp3': ['News'], '/b.mp3': ['Old'], '/c.mp3': ['x', 'News'] },
      }),
    ).toEqual({
      query: 't2499',
      genre: null,
      sort: 'title',
      descending: true,
      pathPrefixes: ['D:\\Jingles', '/m/big/late/'],
      tagMatch: { genre: 'News', paths: ['/a.mp3', '/c.mp3'] },
    });
    expect(libraryFilter({ ...base, categoryPaths: [] }).pathPrefixes).toEqual([]);
  });

  it('sorts by heading, stores tags without "#" once, and writes the info texts', () => {
    expect(nextSort({ key: 'title', descending: false }, 'title')).toEqual({
      key: 'title',
      descending: true,
    });
    expect(nextSort({ key: 'title', descending: true }, 'artist')).toEqual({
      key: 'artist',
      descending: false,
    });
    expect(addTag([], '  ##News ')).toEqual(['News']);
    expect(addTag(['News'], 'News')).toBeNull();
    expect(addTag(['News'], '#')).toBeNull();
    expect([undefined, 0, 48000, 44100, 22050].map((r) => sampleRateText(r))).toEqual([
      '44.1 kHz',
      '44.1 kHz',
      '48 kHz',
      '44.1 kHz',
      '22.1 kHz',
    ]);
    expect([undefined, 1, 2, 6].map((n) => channelsText(n))).toEqual([
      'Stereo',
      'Mono',
      'Stereo',
      '6 Channels',
    ]);
    expect(
      popoverPosition({ right: 100, top: 500, bottom: 520 }, { width: 1000, height: 800 }),
    ).toEqual({ left: 8, top: 134 });
    expect(
      popoverPosition({ right: 990, top: 40, bottom: 60 }, { width: 1000, height: 800 }),
    ).toEqual({ left: 670, top: 66 });
  });

  it('picks the empty state, first match wins', () => {
    expect(emptyState(true, '', '').title).toBe('Category is empty');
    expect(emptyState(true, 'x', '').title).toBe('No tracks match filters');
    expect(emptyState(false, '', 'Rock').title).toBe('No tracks match filters');
    expect(emptyState(false, '', '').title).toBe('Library is empty');
  });
});

type Call = {
  cmd: string;
  args: { filter: Record<string, unknown> };
  resolve(v: unknown): void;
  reject(e: unknown): void;
};

function fakeLibrary() {
  const calls: Call[] = [];
  const invoke = (cmd: string, args?: unknown) =>
    new Promise<unknown>((resolve, reject) =>
      calls.push({ cmd, args: args as Call['args'], resolve, reject }),
    );
  const rows = (offset: number, n: number, tag = '') =>
    Array.from({ length: n }, (_, i) => ({
      id: offset + i + 1,
      path: `/m/${offset + i}`,
      title: `${tag}T${offset + i}`,
      durationSecs: 1,
    }));
  /** Answers every open call from a library of `total` rows. */
  const answerAll = (total: number, tag = '') => {
    for (const c of calls.splice(0)) {
      if (c.cmd === 'count_library_tracks') c.resolve(total);
      else {
        const { offset, limit } = c.args.filter as { offset: number; limit: number };
        c.resolve(rows(offset, Math.max(0, Math.min(limit, total - offset)), tag));
      }
    }
  };
  return { calls, invoke, answerAll };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A pager holding the first page of a result of `total` rows; `drawn` counts its draws. */
async function loadedPager(total: number) {
  const lib = fakeLibrary();
  let draws = 0;
  const pager = new LibraryPager(
    lib.invoke,
    () => draws++,
    () => {},
  );
  const p = pager.load({});
  lib.answerAll(total);
  await p;
  return { lib, pager, drawn: () => draws };
}

describe('library pager', () => {
  it('reads first page and count at once, then the visible pages plus one ahead', async () => {
    const lib = fakeLibrary();
    const failures: unknown[] = [];
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      (e) => failures.push(e),
    );
    const done = pager.load({ query: null, sort: 'title' });
    // The page first: the command thread answers in order, so the rows do not wait for the count.
    expect(lib.calls.map((c) => [c.cmd, c.args.filter.offset, c.args.filter.limit])).toEqual([
      ['get_library_tracks', 0, PAGE_SIZE],
      ['count_library_tracks', undefined, undefined],
    ]);
    lib.answerAll(2506);
    expect(await done).toBe(true);
    expect(pager.count).toBe(2506);
    // The rows in view on their own first, then their page and the one after.
    pager.ensure(2490, 2505);
    expect(lib.calls.map((c) => [c.args.filter.offset, c.args.filter.limit])).toEqual([
      [2490, 16],
      [2000, PAGE_SIZE],
      [2500, PAGE_SIZE],
    ]);
    lib.answerAll(2506);
    await flush();
    expect(pager.rowAt(2505)?.title).toBe('T2505');
    expect(pager.rowAt(1500)).toBeUndefined();
    expect(pager.state.pages).toEqual([0, 2000, 2500]);
    expect(failures).toEqual([]);
  });

  // The first page answered, the count still out: a short page is the whole result.
  it.each([
    {
      name: 'a short page shows at once; a matching count changes nothing',
      rows: 3,
      count: 3,
      early: true,
      counts: [3, 3],
      draws: [1, 1],
      failures: [],
    },
    {
      name: 'a short page shows at once; a count read after a change corrects it',
      rows: 3,
      count: 4,
      early: true,
      counts: [3, 4],
      draws: [1, 2],
      failures: [],
    },
    {
      name: 'a short page stays when the count fails, which is reported',
      rows: 3,
      count: 'disk I/O error',
      early: true,
      counts: [3, 3],
      draws: [1, 1],
      failures: ['disk I/O error'],
    },
    {
      name: 'an empty result shows at once',
      rows: 0,
      count: 0,
      early: true,
      counts: [0, 0],
      draws: [1, 1],
      failures: [],
    },
    {
      name: 'a full page waits for the count',
      rows: PAGE_SIZE,
      count: 2506,
      early: false,
      counts: [null, 2506],
      draws: [0, 1],
      failures: [],
    },
    {
      name: 'a full page with a failed count is not shown',
      rows: PAGE_SIZE,
      count: 'disk I/O error',
      early: false,
      counts: [null, null],
      draws: [0, 0],
      failures: ['disk I/O error'],
    },
  ])('$name', async ({ rows, count, early, counts, draws, failures }) => {
    const lib = fakeLibrary();
    const failed: unknown[] = [];
    let drawn = 0;
    const pager = new LibraryPager(
      lib.invoke,
      () => drawn++,
      (e) => failed.push(e),
    );
    let settled: boolean | null = null;
    void pager.load({ query: 'x' }).then((ok) => (settled = ok));
    const [page, total] = lib.calls.splice(0);
    page.resolve(
      Array.from({ length: rows }, (_, i) => ({ id: i + 1, path: `/m/${i}`, title: `T${i}` })),
    );
    await flush();
    expect([settled !== null, pager.count, drawn]).toEqual([early, counts[0], draws[0]]);
    if (typeof count === 'number') total.resolve(count);
    else total.reject(count);
    await flush();
    expect([settled, pager.count, drawn, failed]).toEqual([
      early || typeof count === 'number',
      counts[1],
      draws[1],
      failures,
    ]);
    if (pager.count !== null) expect(pager.rowAt(0)?.title).toBe(rows > 0 ? 'T0' : undefined);
  });

  it('drops the answers of an older load, whichever comes last', async () => {
    const lib = fakeLibrary();
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      () => {},
    );
    const first = pager.load({ query: 'a' });
    const older = lib.calls.splice(0);
    const second = pager.load({ query: 'ab' });
    lib.answerAll(3, 'new');
    for (const c of older)
      c.resolve(c.cmd === 'count_library_tracks' ? 99 : [{ id: 1, title: 'old' }]);
    expect(await second).toBe(true);
    expect(await first).toBe(false);
    expect(pager.count).toBe(3);
    expect(pager.rowAt(0)?.title).toBe('newT0');
    // A page asked for under the old result never lands in the new one.
    const third = pager.load({ query: 'abc' });
    pager.ensure(600, 700);
    lib.answerAll(1200, 'x');
    await third;
    await flush();
    expect(pager.rowAt(0)?.title).toBe('xT0');
  });

  // The browser sets its query in `applying`, so the query and the rows are drawn in one render.
  it("runs the caller's step just before its result is drawn, and only for the load that lands", async () => {
    const lib = fakeLibrary();
    let query = '';
    const drawn: string[] = [];
    const pager = new LibraryPager(
      lib.invoke,
      () => drawn.push(`${query}:${pager.count}`),
      () => {},
    );
    const older = pager.load({ query: 'a' }, () => (query = 'a'));
    const overtaken = lib.calls.splice(0);
    const newer = pager.load({ query: 'ab' }, () => (query = 'ab'));
    lib.answerAll(700);
    for (const c of overtaken)
      c.resolve(c.cmd === 'count_library_tracks' ? 1 : [{ id: 1, title: 'old' }]);
    expect([await newer, await older]).toEqual([true, false]);
    const failed = pager.load({ query: '"' }, () => (query = '"'));
    for (const c of lib.calls.splice(0)) c.reject('fts5: syntax error');
    expect(await failed).toBe(false);
    expect(drawn).toEqual(['ab:700']);
  });

  it('keeps the old result and reports a failed load', async () => {
    const lib = fakeLibrary();
    const failures: unknown[] = [];
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      (e) => failures.push(e),
    );
    const ok = pager.load({});
    lib.answerAll(10);
    await ok;
    const bad = pager.load({ query: '"abc' });
    for (const c of lib.calls.splice(0)) c.reject('fts5: syntax error near "abc"');
    expect(await bad).toBe(false);
    expect(failures).toEqual(['fts5: syntax error near "abc"']);
    expect(pager.count).toBe(10);
    expect(pager.rowAt(9)?.title).toBe('T9');
  });

  it(`holds at most ${MAX_PAGES} pages, dropping the least recently wanted`, async () => {
    const lib = fakeLibrary();
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      () => {},
    );
    const total = PAGE_SIZE * 40;
    const p = pager.load({});
    lib.answerAll(total);
    await p;
    for (let n = 0; n < 40; n++) {
      pager.ensure(n * PAGE_SIZE, n * PAGE_SIZE + 10);
      lib.answerAll(total);
      await flush();
    }
    expect(pager.state.pages.length).toBe(MAX_PAGES);
    expect(pager.state.pages.at(-1)).toBe(39 * PAGE_SIZE);
    expect(pager.rowAt(0)).toBeUndefined();
  });

  it(`a fast scroll keeps ${MAX_READS} reads at most and then reads where it ended, not the pages passed`, async () => {
    const total = PAGE_SIZE * 100;
    const { lib, pager, drawn } = await loadedPager(total);
    // Thirty rows in view, moved a page and a half per frame.
    for (let f = 1; f <= 20; f++) pager.ensure(f * 750, f * 750 + 30);
    // One read of the rows in view at a time, beside the pages.
    const first = lib.calls.splice(0);
    expect(first.map((c) => [c.args.filter.offset, c.args.filter.limit])).toEqual([
      [750, 31],
      [500, PAGE_SIZE],
      [1000, PAGE_SIZE],
      [1500, PAGE_SIZE],
    ]);
    const before = drawn();
    for (const c of first) c.resolve([]);
    await flush();
    // Those rows were passed: no draw for them; the reads go on where the scroll is now.
    expect(drawn()).toBe(before);
    expect(lib.calls.map((c) => [c.args.filter.offset, c.args.filter.limit])).toEqual([
      [15000, 31],
      [15000, PAGE_SIZE],
      [15500, PAGE_SIZE],
    ]);
    lib.answerAll(total);
    await flush();
    expect(drawn() - before).toBe(3);
    expect(pager.rowAt(15000 + 30)?.title).toBe('T15030');
    expect(lib.calls).toEqual([]);
  });

  it('shows the rows in view of a jump before their page, and drops them with their result', async () => {
    const total = PAGE_SIZE * 100;
    const { lib, pager, drawn } = await loadedPager(total);
    const before = drawn();
    pager.ensure(25010, 25025);
    const [slice, ...pages] = lib.calls.splice(0);
    expect(pages.map((c) => c.args.filter.offset)).toEqual([25000, 25500]);
    slice.resolve(
      Array.from({ length: 16 }, (_, i) => ({
        id: 25011 + i,
        path: `/m/${25010 + i}`,
        title: `early${25010 + i}`,
      })),
    );
    await flush();
    expect([
      drawn() - before,
      pager.rowAt(25010)?.title,
      pager.rowAt(25025)?.title,
      pager.rowAt(25026),
    ]).toEqual([1, 'early25010', 'early25025', undefined]);
    // Held again or wanted again: not read a second time.
    pager.ensure(25012, 25020);
    expect(lib.calls).toEqual([]);
    const [page] = pages;
    page.resolve(
      Array.from({ length: PAGE_SIZE }, (_, i) => ({
        id: 25001 + i,
        path: `/m/${25000 + i}`,
        title: `T${25000 + i}`,
      })),
    );
    await flush();
    expect(pager.rowAt(25010)?.title).toBe('T25010');
    // An answer for an older result, and one read before a removal, are not shown.
    pager.ensure(40000, 40010);
    const [old] = lib.calls.splice(0);
    const next = pager.load({ query: 'x' });
    lib.answerAll(total);
    await next;
    old.resolve([{ id: 1, path: '/old', title: 'old' }]);
    await flush();
    expect(pager.rowAt(40000)).toBeUndefined();
    lib.calls.splice(0);
    pager.ensure(45000, 45005);
    lib.calls.splice(0)[0].resolve(
      Array.from({ length: 6 }, (_, i) => ({
        id: 45001 + i,
        path: `/m/${45000 + i}`,
        title: `s${i}`,
      })),
    );
    await flush();
    expect(pager.rowAt(45000)?.title).toBe('s0');
    pager.removed(new Set([45001]));
    expect(pager.rowAt(45000)).toBeUndefined();
  });

  it('reads every remaining page for select-all, and a newer load cancels it', async () => {
    const lib = fakeLibrary();
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      () => {},
    );
    const p = pager.load({});
    lib.answerAll(1100);
    await p;
    const all = pager.allRows();
    for (let i = 0; i < 3; i++) {
      await flush();
      lib.answerAll(1100);
    }
    expect((await all)?.map((t) => t.id)).toEqual(Array.from({ length: 1100 }, (_, i) => i + 1));
    const cancelled = pager.allRows();
    await flush();
    void pager.load({ query: 'x' });
    lib.answerAll(1100);
    expect(await cancelled).toBeNull();
  });

  it('a removal lowers the count and reads the affected page again', async () => {
    const lib = fakeLibrary();
    const pager = new LibraryPager(
      lib.invoke,
      () => {},
      () => {},
    );
    const p = pager.load({});
    lib.answerAll(1000);
    await p;
    pager.ensure(600, 610);
    lib.answerAll(1000);
    await flush();
    pager.removed(new Set([3, 4]));
    expect(pager.count).toBe(998);
    expect(pager.state.pages).toEqual([0]);
    expect(pager.rowAt(2)?.id).toBe(5);
    expect(lib.calls.map((c) => c.args.filter.offset)).toEqual([0]);
  });
});

describe('virtual list range', () => {
  it('covers the rows in view and nothing past the end', () => {
    expect(visibleRange(0, 520, 52, 2506)).toEqual({ first: 0, last: 9 });
    expect(visibleRange(52 * 2500, 520, 52, 2506)).toEqual({ first: 2500, last: 2505 });
    expect(visibleRange(10, 100, 52, 0)).toEqual({ first: 0, last: -1 });
  });
});

describe('virtual list frames', () => {
  // Ten rows in view (520 px of 52 px rows), 100,000 rows; each case is one frame's scroll top
  // after the view before it.
  const at = (first: number, far = false, fling = false): ListView => ({
    first,
    last: first + 9,
    far,
    fling,
  });
  const cases: {
    name: string;
    prev: ListView;
    top: number;
    want: Partial<ListView>;
    redraw: boolean;
  }[] = [
    {
      name: 'a small move draws its rows',
      prev: at(0),
      top: 52 * 3,
      want: { first: 3, far: false, fling: false },
      redraw: true,
    },
    {
      name: 'a move that shows no other row draws nothing',
      prev: { ...at(3), last: 13 },
      top: 52 * 3 + 30,
      want: { first: 3, far: false },
      redraw: false,
    },
    {
      name: 'a jump draws placeholders and still fetches',
      prev: at(0),
      top: 52 * 50000,
      want: { first: 50000, far: true, fling: false },
      redraw: true,
    },
    {
      name: 'a second far move in a row is a fling',
      prev: at(208, true),
      top: 52 * 416,
      want: { first: 416, far: true, fling: true },
      redraw: true,
    },
    {
      name: 'a fling that stops draws the real rows',
      prev: at(416, true, true),
      top: 52 * 416,
      want: { first: 416, far: false, fling: false },
      redraw: true,
    },
    {
      name: 'a fling upwards is one too',
      prev: at(5000, true),
      top: 52 * 4000,
      want: { first: 4000, fling: true },
      redraw: true,
    },
  ];
  it.each(cases)('$name', ({ prev, top, want, redraw }) => {
    const next = nextView(prev, top, 520, 52, 100_000);
    expect(next).toMatchObject(want);
    expect(!sameRows(prev, next)).toBe(redraw);
  });
});

describe('virtual list drawing', () => {
  // Rows 10..19 in view; the owner drew anew ('new') after rows were drawn with 'old'.
  const was = new Map([
    [8, 'old'],
    [9, 'old'],
    [10, 'old'],
    [20, 'old'],
  ]);
  it.each([
    { name: 'a row in view takes the new drawing at once', i: 10, lagging: true, want: 'new' },
    { name: 'a row off view keeps what it was drawn with', i: 9, lagging: true, want: 'old' },
    {
      name: 'a row off view that is new stands as a placeholder',
      i: 21,
      lagging: true,
      want: 'placeholder',
    },
    {
      name: 'after the next frame every row takes the new drawing',
      i: 21,
      lagging: false,
      want: 'new',
    },
  ])('$name', ({ i, lagging, want }) => {
    expect(rowDrawing(i, 10, 19, 'new', lagging, was, 'placeholder')).toBe(want);
  });
  // `sameAsFar`: the owner's drawing is still the one the far move found (no answer yet).
  const jump: ListView = { first: 50000, last: 50009, far: true, fling: false };
  it.each([
    {
      name: 'a single jump mounts nothing before its answer',
      view: jump,
      sameAsFar: true,
      want: 'none',
    },
    { name: 'its answer is drawn as it lands', view: jump, sameAsFar: false, want: 'rows' },
    {
      name: 'the next frame draws the rows with or without it',
      view: { ...jump, far: false },
      sameAsFar: true,
      want: 'rows',
    },
    {
      name: 'a fling draws placeholders, answered or not',
      view: { ...jump, fling: true },
      sameAsFar: false,
      want: 'placeholders',
    },
  ])('$name', ({ view, sameAsFar, want }) => {
    expect(frameDrawing(view, sameAsFar, true)).toBe(want);
  });
});
