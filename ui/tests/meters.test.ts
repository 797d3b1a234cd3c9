import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PeakHold,
  faderValueAt,
  faderWheel,
  horizontalLit,
  horizontalReadout,
  selectAlignRight,
  verticalLitCount,
} from '../src/frame/controls/meterMath';
import { segmentMeterLevel } from '../src/live/controls/SegmentMeter';
import { levelReadout } from '../src/live/controls/LevelSlider';

const dB = (d: number) => 10 ** (d / 20);

describe('vertical level meter', () => {
  it.each([
    [0.00005, 0],
    [0.0001, 0],
    [0.005, 1],
    [dB(-40), 1],
    [0.1, 6],
    [dB(-12), 12],
    [dB(-6), 17],
    [1, 21],
    [3, 21],
    [-0.5, 0],
    [NaN, 0],
    [Infinity, 0],
  ])('level %f lights %i segments', (level, lit) => {
    expect(verticalLitCount(level)).toBe(lit);
  });
});

describe('horizontal level meter', () => {
  it.each([
    [0.5, '-18.1'],
    [0.0001, '-60.0'],
    [1, '0.0'],
    [0, ''],
  ])('readout of %f is "%s"', (level, text) => {
    expect(horizontalReadout(level)).toBe(text);
  });

  it('is linear and unclamped', () => {
    const lit = (level: number) =>
      Array.from({ length: 36 }, (_, i) => horizontalLit(level, i)).filter(Boolean).length;
    expect(lit(0.5)).toBe(18);
    expect(lit(1 / 36)).toBe(1);
    expect(lit(1.7)).toBe(36);
    expect(lit(0)).toBe(0);
  });
});

describe('peak hold', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds the highest level for 1.5 s after its last rise, then drops to 0 at once', () => {
    const seen: number[] = [];
    const hold = new PeakHold({ setTimeout, clearTimeout: (h) => clearTimeout(h as never) }, (p) =>
      seen.push(p),
    );
    hold.update(0.9);
    hold.update(0.1);
    vi.advanceTimersByTime(1000);
    hold.update(0.95);
    vi.advanceTimersByTime(1499);
    expect(hold.peak).toBe(0.95);
    vi.advanceTimersByTime(1);
    expect(hold.peak).toBe(0);
    expect(seen).toEqual([0.9, 0.95, 0]);
  });
});

describe('volume fader', () => {
  it.each([
    [0.5, 0.25],
    [1, 1],
    [1.3, 1],
    [0, 0],
    [-0.2, 0],
  ])('pointer at %f of the track gives %f', (f, v) => {
    expect(faderValueAt(f)).toBe(v);
  });

  it('wheel steps by 0.02 within 0..1', () => {
    expect(faderWheel(0.25, true)).toBeCloseTo(0.27, 10);
    expect(faderWheel(0.99, true)).toBe(1);
    expect(faderWheel(0.01, false)).toBe(0);
  });
});

describe('select menu alignment', () => {
  it.each([
    ['left', 1100, 1200, false],
    ['right', 10, 1200, true],
    ['auto', 1001, 1200, true],
    ['auto', 1000, 1200, false],
  ] as const)('%s at %i in a %i px window: right=%s', (align, left, width, right) => {
    expect(selectAlignRight(align, left, width)).toBe(right);
  });
});

describe('segment meter and level slider', () => {
  it('takes the loudest side and shows nothing while disabled', () => {
    expect(segmentMeterLevel({ audioLevel: 0.2, audioLevelR: 0.7 })).toBe(0.7);
    expect(segmentMeterLevel({ audioLevelL: 0.3 })).toBe(0.3);
    expect(segmentMeterLevel({ audioLevel: 0.9, enabled: false })).toBe(0);
  });

  it('reads the value as a share of max, or of 1 when max is 0', () => {
    expect(levelReadout(0.5, 1, '%')).toBe('50%');
    expect(levelReadout(1.5, 2, '%')).toBe('75%');
    expect(levelReadout(0.3, 0, 'x')).toBe('30x');
  });
});
