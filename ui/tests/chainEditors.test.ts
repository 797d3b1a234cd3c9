import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainController } from '../src/live/dsp/chainController';
import {
  BANDS,
  bandValues,
  descriptor,
  gainReadout,
  kindOrderMoves,
  marksAfterMoves,
  marksAfterRemove,
  presetChanges,
  responseDb,
  responsePoints,
} from '../src/live/dsp/chainModel';
import { FakePort, settle } from './fakePort';

/** Applies neighbour moves like the master chain's move command does. */
function applyMoves(names: string[], moves: { from: number; to: number }[]): string[] {
  const out = [...names];
  for (const { from, to } of moves) out.splice(to, 0, ...out.splice(from, 1));
  return out;
}

describe('kind order', () => {
  it.each([
    ['a new EQ after gate, compressor', ['noise_gate', 'compressor', 'equalizer'], [[2, 1]]],
    [
      'a second compressor after compressor, limiter',
      ['compressor', 'limiter', 'compressor'],
      [[2, 1]],
    ],
    ['an ordered chain', ['noise_gate', 'highpass', 'compressor', 'limiter'], []],
    ['an unknown kind goes last', ['mystery', 'limiter'], [[1, 0]]],
    [
      'the broadcast voice preset and a new limiter',
      ['noise_gate', 'highpass', 'compressor', 'equalizer', 'limiter'],
      [[3, 2]],
    ],
    [
      'a reversed chain',
      ['limiter', 'compressor', 'noise_gate'],
      [
        [2, 1],
        [1, 0],
        [2, 1],
      ],
    ],
  ])('%s', (_name, names, expected) => {
    const moves = kindOrderMoves(names);
    expect(moves.map((m) => [m.from, m.to])).toEqual(expected);
    // Neighbour steps only, so a move and an exchange end alike.
    for (const m of moves) expect(m.from - m.to).toBe(1);
    const sorted = applyMoves(names, moves);
    expect(sorted.filter((n) => n !== 'mystery')).toEqual(
      [...names].filter((n) => n !== 'mystery').sort((a, b) => order(a) - order(b)),
    );
  });

  const order = (n: string) =>
    [
      'noise_gate',
      'highpass',
      'lowpass',
      'equalizer',
      'graphic_eq',
      'compressor',
      'limiter',
      'stereo_enhancer',
    ].indexOf(n);

  it('keeps the first of two equal kinds first', () => {
    const names = ['compressor', 'limiter', 'compressor'];
    const moves = kindOrderMoves(names);
    // Original positions: the first compressor (0) stays ahead of the new one (2).
    const idx = applyMoves(['c0', 'l', 'c2'], moves);
    expect(idx).toEqual(['c0', 'c2', 'l']);
  });

  it('marks follow their processors through moves and shift down past a removal', () => {
    expect(marksAfterMoves([2], [{ from: 2, to: 1 }], 3)).toEqual([1]);
    expect(marksAfterMoves([1], [{ from: 2, to: 1 }], 3)).toEqual([2]);
    expect(marksAfterMoves([0, 5], [], 3)).toEqual([0]);
    expect(marksAfterRemove([0, 2], 1)).toEqual([0, 1]);
    expect(marksAfterRemove([1, 2], 1)).toEqual([1]);
  });
});

describe('descriptors', () => {
  it.each([
    ['attack_ms', 'noise_gate', { min: 0.1, max: 50 }],
    ['hold_ms', 'noise_gate', { min: 0, max: 500 }],
    ['attack_ms', 'compressor', { min: 0.1, max: 200 }],
    ['release_ms', 'compressor', { min: 10, max: 2000 }],
    ['release_ms', 'limiter', { min: 1, max: 500 }],
    ['band3_gain', 'equalizer', { min: -18, max: 18, step: 0.5, unit: 'dB' }],
    ['band0_freq', 'equalizer', { min: 20, max: 20000, unit: 'Hz' }],
    ['band4_q', 'equalizer', { min: 0.1, max: 10, step: 0.01 }],
    ['drive', 'mystery', { label: 'drive', min: 0, max: 1, step: 0.01, unit: '' }],
  ])('%s of %s', (key, kind, expected) => {
    expect(descriptor(key, kind)).toMatchObject(expected);
  });
});

describe('equaliser', () => {
  const flat = bandValues([]);

  it('is flat at 0 dB with every band at 0', () => {
    for (const f of [20, 100, 1000, 5000, 19000])
      expect(Math.abs(responseDb(flat, f))).toBeLessThan(1e-9);
    for (const [, y] of responsePoints(flat)) expect(y).toBeCloseTo(50, 9);
  });

  it('peaks +6 dB at 1 kHz for a +6 dB band 2 and falls away from it', () => {
    const bands = bandValues([['band2_gain', 6]]);
    expect(responseDb(bands, 1000)).toBeCloseTo(6, 2);
    expect(responseDb(bands, 100)).toBeLessThan(0.5);
    expect(responseDb(bands, 10000)).toBeLessThan(0.5);
    // Shelves: a low shelf of +6 is +6 well below its corner and 0 well above it.
    const shelf = bandValues([['band0_gain', 6]]);
    expect(responseDb(shelf, 20)).toBeCloseTo(6, 0);
    expect(Math.abs(responseDb(shelf, 10000))).toBeLessThan(0.1);
    const points = responsePoints(
      bandValues([
        ['band2_gain', 18],
        ['band3_gain', 18],
      ]),
    );
    expect(points).toHaveLength(200);
    expect(Math.min(...points.map(([, y]) => y))).toBe(2);
  });

  it('presets send frequency, gain and Q for every band in turn', () => {
    const c = presetChanges('Bass Boost');
    expect(c).toHaveLength(15);
    expect(c.slice(0, 4)).toEqual([
      ['band0_freq', 100],
      ['band0_gain', 6],
      ['band0_q', 0.707],
      ['band1_freq', 400],
    ]);
    expect(c.filter(([k]) => k.endsWith('_freq')).map(([, v]) => v)).toEqual(
      BANDS.map((b) => b.freq),
    );
    expect(presetChanges('Nope')).toEqual([]);
  });

  it('reads gains with their sign, a blank for 0', () => {
    expect([6, -3.5, 0].map(gainReadout)).toEqual(['+6.0', '−3.5', ' 0.0']);
  });
});

describe('ChainController', () => {
  let port: FakePort;
  beforeEach(() => {
    vi.useFakeTimers();
    port = new FakePort();
  });
  afterEach(() => vi.useRealTimers());
  const deps = () => ({
    invoke: port.invoke,
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });

  it('sends one parameter change once the movement rests for 80 ms', async () => {
    port.result('get_dsp_snapshot', () => [['compressor', [['ratio', 3]]]]);
    const c = new ChainController(deps());
    await c.load();
    for (let i = 1; i <= 10; i++) {
      c.setParam(0, 'ratio', 3 + i / 10);
      vi.advanceTimersByTime(79);
    }
    expect(port.sent('dsp_set_param')).toEqual([]);
    expect(c.state.get().chain[0].params).toEqual([['ratio', 4]]);
    vi.advanceTimersByTime(1);
    expect(port.sent('dsp_set_param')).toEqual([{ index: 0, key: 'ratio', value: 4 }]);
  });

  it('adds, then moves the new processor one neighbour step at a time and reloads', async () => {
    let chain = [
      ['noise_gate', []],
      ['compressor', []],
    ];
    port
      .result('get_dsp_snapshot', () => chain)
      .result('get_dsp_enabled', () => true)
      .result('get_dsp_bypass', () => ({ enabled: true, bypassed: chain.map(() => false) }))
      .result('add_dsp_processor', ({ id }) => void (chain = [...chain, [id, []]]))
      .result('dsp_move_processor', ({ from, to }) => {
        const next = [...chain];
        next.splice(to, 0, ...next.splice(from, 1));
        chain = next;
      });
    const c = new ChainController(deps());
    await c.load();
    port.clear();
    await c.add('equalizer');
    expect(port.names()).toEqual([
      'add_dsp_processor',
      'get_dsp_enabled',
      'get_dsp_snapshot',
      'get_dsp_bypass',
      'dsp_move_processor',
      'get_dsp_enabled',
      'get_dsp_snapshot',
      'get_dsp_bypass',
    ]);
    expect(port.sent('dsp_move_processor')).toEqual([{ from: 2, to: 1 }]);
    expect(c.state.get().chain.map((p) => p.name)).toEqual([
      'noise_gate',
      'equalizer',
      'compressor',
    ]);
  });

  it('a slot chain switches with its active flag, marks only what the engine took, and flushes on a slot change', async () => {
    port.result('get_mic_dsp_bypass', ({ slotId }) =>
      slotId === 'mic1'
        ? { enabled: true, bypassed: [false, true] }
        : { enabled: false, bypassed: [] },
    );
    port.result('get_mic_dsp_snapshot', ({ slotId }) =>
      slotId === 'mic1'
        ? [
            ['noise_gate', []],
            ['limiter', []],
          ]
        : [],
    );
    const changes: unknown[] = [];
    const c = new ChainController(deps(), 'mic1');
    c.onChange = (...a) => changes.push(a);
    await c.load();
    expect(c.state.get()).toMatchObject({ enabled: true, bypassed: [1] });
    await c.toggleEnabled();
    expect(port.sent('set_mic_dsp_active')).toEqual([{ slotId: 'mic1', active: false }]);
    expect(port.names()).not.toContain('set_mic_dsp_enabled');
    expect(changes.at(-1)).toEqual(['mic1', 2, false]);

    port.failNext('set_mic_dsp_bypass', 'DSPChain: no processor at index 0');
    await c.toggleBypass(0);
    expect(c.state.get()).toMatchObject({
      bypassed: [1],
      error: 'DSPChain: no processor at index 0',
    });
    await c.toggleBypass(1);
    expect(c.state.get().bypassed).toEqual([]);

    c.setParam(0, 'threshold', -30);
    vi.advanceTimersByTime(30);
    await c.setSlot('mic2');
    vi.advanceTimersByTime(500);
    await settle();
    expect(port.sent('mic_dsp_set_param')).toEqual([
      { slotId: 'mic1', index: 0, key: 'threshold', value: -30 },
    ]);
    expect(c.state.get()).toMatchObject({ enabled: false, chain: [] });
  });

  it('keeps a refused switch as it was and shows the text', async () => {
    port.result('get_dsp_enabled', () => true);
    const c = new ChainController(deps());
    await c.load();
    port.failNext('set_dsp_enabled', 'engine busy');
    await c.toggleEnabled();
    expect(c.state.get()).toMatchObject({ enabled: true, error: 'engine busy' });
  });
});
