import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  endTimerMs,
  fadeField,
  offeredTracks,
  pageCells,
  pageCount,
  rowsForHeight,
  shownPads,
  tabName,
  trackEntry,
  type CartPad,
} from '../src/live/cartwall/cartModel';
import { CartWall } from '../src/live/cartwall/cartWall';
import { FakePort, settle } from './fakePort';

const pad = (id: string, p: Partial<CartPad> = {}): CartPad => ({
  id,
  title: id,
  duration: 2,
  ...p,
});

describe('cart wall rules', () => {
  it.each([
    [274, 3],
    [92, 1],
    [400, 5],
    [0, 3], // unmeasured: the rows stay
    [150, 1],
    [1000, 15],
  ])('a panel %i px high holds %i rows', (h, rows) => expect(rowsForHeight(h, 3)).toBe(rows));

  it('pages the pads with one add cell after them', () => {
    const pads = Array.from({ length: 16 }, (_, i) => pad(`p${i}`));
    expect(pageCount(11, 12)).toBe(1);
    expect(pageCount(12, 12)).toBe(2);
    const second = pageCells(pads, 1, 12);
    expect(second.map((c) => c.kind)).toEqual([
      'pad',
      'pad',
      'pad',
      'pad',
      'add',
      ...Array(7).fill('empty'),
    ]);
    expect(pageCells(pads.slice(0, 11), 0, 12).at(-1)).toEqual({ kind: 'add' });
  });

  it.each([
    ['Bank 2', false, 'B2'],
    ['bank   3', false, 'B3'],
    ['Bank 2', true, 'Bank 2'],
    ['Jingles', false, 'Jingles'],
    ['Banking', false, 'Bing'],
  ])('tab of %j (current %s) reads %j', (name, current, text) =>
    expect(tabName(name, current)).toBe(text),
  );

  it.each([
    [pad('a', { duration: 2.5, fadeOutMs: 300 }), false, 2800],
    [pad('a', { duration: 2 }), true, null],
    [pad('a', { duration: 0 }), false, null],
  ])('end timer of %o looping %s', (p, looping, ms) => expect(endTimerMs(p, looping)).toBe(ms));

  it('reads fade fields by their digits before any fraction', () => {
    expect(['500', '1000.9', ' 250ms', 'x', ''].map(fadeField)).toEqual([500, 1000, 250, 0, 0]);
  });

  it('offers short clips by title, plus the current choice marked when too long', () => {
    const tracks = [
      { path: '/long', title: 'Long Song', durationSecs: 150 },
      { path: '/sting', title: 'Sting', durationSecs: 5 },
      { path: '/eclair', title: 'Éclair', artist: 'Ann', durationSecs: 61 },
      { path: '/x', title: 'unknown', durationSecs: 0 },
    ];
    expect(offeredTracks(tracks, '').map((t) => t.path)).toEqual(['/eclair', '/sting', '/x']);
    expect(offeredTracks(tracks, '/long').map((t) => t.path)).toContain('/long');
    expect(trackEntry(tracks[1])).toBe('Sting (0:05)');
    expect(trackEntry(tracks[2])).toBe('Éclair - Ann (1:01)');
    expect(trackEntry(tracks[0])).toBe('Long Song (2:30) — ⚠️ EXCEEDS 2m LIMIT');
    expect(trackEntry(tracks[3])).toBe('unknown');
    expect(shownPads([pad('a'), pad('b', { title: '   ' }), null]).map((p) => p.id)).toEqual(['a']);
  });
});

describe('CartWall', () => {
  let port: FakePort;
  let ready = true;
  beforeEach(() => {
    vi.useFakeTimers();
    port = new FakePort()
      .result('get_soundboard_banks', () => [{ id: 'default', name: 'Default', padCount: 3 }])
      .result('get_soundboard_bank_pads', () => [
        pad('p1', { duration: 1 }),
        pad('p2', { duration: 3, isLooping: true }),
        pad('p3'),
      ]);
    ready = true;
  });
  afterEach(() => vi.useRealTimers());
  const make = async () => {
    const c = new CartWall({
      invoke: port.invoke,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      newId: () => 'new-id',
      ready: () => ready,
      log: { error: () => {} },
    });
    await c.load();
    return c;
  };

  it('fires, ends by its timer, stops when fired again and keeps looping pads sounding', async () => {
    const c = await make();
    expect(c.state.get().looping).toEqual(['p2']);
    c.fireCell(0);
    await settle();
    expect(port.sent('trigger_pad')).toEqual([{ padId: 'p1' }]);
    expect(c.state.get().sounding).toEqual(['p1']);
    vi.advanceTimersByTime(1000);
    expect(c.state.get().sounding).toEqual([]);
    await c.fire(c.state.get().pads[0]);
    await c.fire(c.state.get().pads[0]);
    expect(port.names().filter((n) => n.endsWith('_pad'))).toEqual([
      'trigger_pad',
      'trigger_pad',
      'stop_pad',
    ]);
    await c.fire(c.state.get().pads[1]);
    vi.advanceTimersByTime(60_000);
    expect(c.state.get().sounding).toEqual(['p2']);
    // Loop off while sounding: the full length from now.
    await c.toggleLoop(c.state.get().pads[1]);
    expect(port.sent('set_pad_loop')).toEqual([{ padId: 'p2', looping: false }]);
    vi.advanceTimersByTime(2999);
    expect(c.state.get().sounding).toEqual(['p2']);
    vi.advanceTimersByTime(1);
    expect(c.state.get().sounding).toEqual([]);
  });

  it('does nothing before the engine is ready or past the page shown', async () => {
    const c = await make();
    ready = false;
    c.fireCell(0);
    c.setPage(0);
    c.measure(92, false); // one row: four cells
    ready = true;
    c.fireCell(4);
    c.fireCell(3); // the add cell
    await settle();
    expect(port.names()).not.toContain('trigger_pad');
    expect(c.state.get()).toMatchObject({ rows: 1 });
    expect(c.pageSize).toBe(4);
  });

  it('keeps the sounding set through a reload and a clear of another pad', async () => {
    const c = await make();
    await c.fire(c.state.get().pads[1]);
    await c.clearPad(c.state.get().pads[0]);
    expect(port.sent('delete_cart_pad')).toEqual([{ padId: 'p1' }]);
    expect(c.state.get()).toMatchObject({ sounding: ['p2'], looping: ['p2'] });
  });

  it('keeps the pad editor open with the engine text when a save fails', async () => {
    port.result('get_library_tracks', () => [{ path: '/sting', title: 'Sting', durationSecs: 5 }]);
    const c = await make();
    await c.openEditor(null);
    expect(port.sent('get_library_tracks')).toEqual([
      { filter: { durationMax: 120, limit: 1000 } },
    ]);
    c.chooseTrack('/sting');
    expect(c.state.get().draft).toMatchObject({ title: 'Sting', filePath: '/sting' });
    port.failNext('create_cart_pad', "Failed to load audio '/sting': gone");
    await c.saveDraft();
    expect(c.state.get().draft).toMatchObject({
      error: "Failed to load audio '/sting': gone",
      title: 'Sting',
    });
    await c.saveDraft();
    expect(port.sent('create_cart_pad').at(-1)).toEqual({
      pad: {
        id: 'new-id',
        bankId: 'default',
        title: 'Sting',
        filePath: '/sting',
        durationSecs: 5,
        colorHex: '#6366f1',
        category: '',
        keyboardShortcut: '',
        fadeInMs: 0,
        fadeOutMs: 0,
        isLoop: false,
        gain: 1,
        sortOrder: 3,
      },
    });
    expect(c.state.get().draft).toBeNull();
  });

  it('names new banks by count, makes a returned id current and applies fades in order', async () => {
    let banks = [{ id: 'default', name: 'Default' }];
    port
      .result('get_soundboard_banks', () => banks)
      .result('create_cart_bank', ({ name }) => {
        banks = [...banks, { id: 'b2', name }];
        return 'b2';
      });
    const c = await make();
    await c.addBank();
    expect(port.sent('create_cart_bank')).toEqual([{ name: 'Bank 2' }]);
    expect(c.state.get().bankId).toBe('b2');
    c.openFade(c.state.get().pads[0]);
    port.failNext('set_pad_fadeout', 'Pad not found');
    await c.applyFades(500, 1000);
    expect(c.state.get()).toMatchObject({ fadeError: 'Pad not found' });
    expect(c.state.get().fadePad).not.toBeNull();
    await c.applyFades(500, 1000);
    expect(
      port
        .names()
        .filter((n) => n.startsWith('set_pad_fade'))
        .slice(-2),
    ).toEqual(['set_pad_fadein', 'set_pad_fadeout']);
    expect(c.state.get().fadePad).toBeNull();
    expect(c.state.get().pads[0]).toMatchObject({ fadeInMs: 500, fadeOutMs: 1000 });
  });
});
