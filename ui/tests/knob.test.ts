import { describe, expect, it } from 'vitest';
import {
  KnobDrag,
  bandValueAt,
  keyUnit,
  knobReadout,
  positionOf,
  snap,
  valueAt,
  wheelIncrement,
} from '../src/live/controls/knobMath';
import { placeMenu } from '../src/frame/controls/menuPlacement';

describe('rotary knob travel', () => {
  it('a logarithmic 20–20000 Hz knob moves by about 1.148 per wheel notch', () => {
    const r = { min: 20, max: 20000, step: 0, logScale: true };
    const p = positionOf(1000, r.min, r.max, true);
    const next = valueAt(p + wheelIncrement(r, false), r.min, r.max, true);
    expect(next / 1000).toBeCloseTo(10 ** (3 * 0.02), 6);
    expect(next / 1000).toBeCloseTo(1.148, 3);
  });

  it('a knob whose min equals max stays at position 0 and value min', () => {
    for (const log of [false, true]) {
      expect(positionOf(5, 0, 0, log)).toBe(0);
      expect(valueAt(0.7, 0, 0, log)).toBe(0);
    }
    const r = { min: 0, max: 0, step: 0.01, logScale: false };
    expect(
      snap(valueAt(positionOf(0, 0, 0, false) + keyUnit(r, false), 0, 0, false), 0.01, 0, 0),
    ).toBe(0);
  });

  it('step 0.5 never yields more than one decimal', () => {
    for (let i = 0; i <= 200; i++) {
      const v = snap(valueAt(i / 200, -18, 18, false), 0.5, -18, 18);
      expect(String(v)).toMatch(/^-?\d+(\.\d)?$/);
    }
  });

  it.each([
    [0.123456, 0.01, 0.12],
    [0.3, 0.1, 0.3],
    [7.26, 0.25, 7.25],
    [19, 0.5, 18],
    [0.12345678, 0.00001, 0.1235],
    [3.3, 0, 3.3],
  ])('snap(%f, step %f) = %f', (v, step, want) => {
    expect(snap(v, step, -18, 18)).toBe(want);
  });

  it('increments follow the step on linear knobs', () => {
    const r = { min: 0, max: 10, step: 0.5, logScale: false };
    expect(wheelIncrement(r, false)).toBeCloseTo(0.1);
    expect(wheelIncrement(r, true)).toBeCloseTo(0.05);
    expect(keyUnit(r, false)).toBeCloseTo(0.05);
    expect(keyUnit(r, true)).toBeCloseTo(0.01);
    expect(wheelIncrement({ ...r, step: 0 }, true)).toBe(0.005);
    expect(keyUnit({ ...r, step: 0 }, false)).toBe(0.01);
  });

  it('a drag past the top starts decreasing as soon as it turns back', () => {
    const drag = new KnobDrag(500, 0.9);
    expect(drag.move(482, false)).toBeCloseTo(1.0);
    expect(drag.move(100, false)).toBe(1);
    expect(drag.move(118, false)).toBeCloseTo(0.9);
    // Shift: a quarter of the speed, from the records reset at the bound.
    expect(drag.move(208, true)).toBeCloseTo(0.85);
  });
});

describe('knob readout', () => {
  it.each([
    [1000, 'Hz', '1k'],
    [1250, 'Hz', '1.25k'],
    [12500, 'Hz', '12.5k'],
    [999.6, 'Hz', '1000'],
    [440.4, 'Hz', '440'],
    [0.707, 'Q', '0.71'],
    [3, 'dB', '+3.0'],
    [-3, 'dBFS', '-3.0'],
    [0, 'dB', '0.0'],
    [150.4, 'ms', '150'],
    [12, 'ms', '12'],
    [12.34, 'ms', '12.3'],
    [4, ':1', '4.0'],
  ])('%f %s reads %s', (v, unit, text) => {
    expect(knobReadout(v, unit, 0.01)).toBe(text);
  });

  it.each([
    [0.01, '0.50'],
    [0.5, '0.5'],
    [1, '1'],
  ])('other units follow the step %f', (step, text) => {
    expect(knobReadout(0.5, '', step)).toBe(text);
  });
});

describe('band fader', () => {
  it.each([
    [100 - (2 / 3) * 90, 6],
    [100, -18],
    [10, 18],
    [-50, 18],
    [400, -18],
    [55, 0],
  ])('pointer at y=%f on a 10..100 track gives %f', (y, want) => {
    expect(bandValueAt(y, 10, 90, -18, 18, 0.5)).toBe(want);
  });
});

describe('context-menu placement', () => {
  it.each([
    ['fits', 100, 100, 200, { left: 100, top: 100 }],
    ['opens upwards near the bottom', 100, 700, 200, { left: 100, top: 500 }],
    ['opens leftwards near the right', 1000, 100, 200, { left: 850, top: 100 }],
    ['within 8 px of the bottom counts as too low', 100, 561, 200, { left: 100, top: 361 }],
    ['pinned from the bottom when neither way fits', 100, 190, 700, { left: 100, top: 60 }],
    ['never above 8 px', 100, 190, 800, { left: 100, top: 8 }],
    ['rounded', 10.6, 20.4, 200, { left: 11, top: 20 }],
  ])('%s', (_name, x, y, h, want) => {
    expect(placeMenu(x, y, 150, h, 1024, 768)).toEqual(want);
  });
});
