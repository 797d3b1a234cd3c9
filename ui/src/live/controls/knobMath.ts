// Arithmetic of the rotary knob and the band fader, apart from their drawing.

export const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function positionOf(value: number, min: number, max: number, logScale: boolean): number {
  if (logScale) {
    const lo = Math.max(min, 1e-9);
    const hi = Math.max(max, 1e-9);
    const v = Math.max(value, lo);
    const a = Math.log10(lo);
    const b = Math.log10(hi);
    if (a === b) return 0;
    return clamp((Math.log10(v) - a) / (b - a), 0, 1);
  }
  if (max === min) return 0;
  return clamp((value - min) / (max - min), 0, 1);
}

export function valueAt(position: number, min: number, max: number, logScale: boolean): number {
  const p = clamp(position, 0, 1);
  if (logScale) {
    const a = Math.log10(Math.max(min, 1e-9));
    const b = Math.log10(Math.max(max, 1e-9));
    if (a === b) return min;
    return 10 ** (a + p * (b - a));
  }
  return min + p * (max - min);
}

/** Decimals a step is written with, up to a limit (0.5 → 1, 0.01 → 2, 1 → 0). */
export function stepDecimals(step: number, limit: number): number {
  for (let d = 0; d < limit; d++) {
    const scaled = step * 10 ** d;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-9) return d;
  }
  return limit;
}

export function snap(value: number, step: number, min: number, max: number, limit = 4): number {
  let v = value;
  if (step > 0) v = Number((Math.round(value / step) * step).toFixed(stepDecimals(step, limit)));
  return clamp(v, Math.min(min, max), Math.max(min, max));
}

export interface KnobRange {
  min: number;
  max: number;
  step: number;
  logScale: boolean;
}

/** Position change of one wheel notch. */
export function wheelIncrement(r: KnobRange, shift: boolean): number {
  if (r.logScale) return shift ? 0.005 : 0.02;
  if (r.step > 0 && r.max > r.min) return ((shift ? 1 : 2) * r.step) / (r.max - r.min);
  return shift ? 0.005 : 0.02;
}

/** Position change of one arrow-key unit. */
export function keyUnit(r: KnobRange, shift: boolean): number {
  const unit = r.step > 0 && r.max > r.min ? r.step / (r.max - r.min) : 0.01;
  return shift ? unit * 0.2 : unit;
}

/** Pointer drag of the knob; passing a bound resets the records so a reversal acts at once. */
export class KnobDrag {
  constructor(
    private y: number,
    private position: number,
  ) {}

  move(y: number, shift: boolean): number {
    let p = this.position + (this.y - y) / (shift ? 720 : 180);
    if (p < 0 || p > 1) {
      p = clamp(p, 0, 1);
      this.position = p;
      this.y = y;
    }
    return p;
  }
}

function trimZeros(text: string): string {
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

export function knobReadout(value: number, unit: string, step: number): string {
  switch (unit) {
    case 'Hz':
      if (value >= 1000) return trimZeros((value / 1000).toFixed(value >= 10000 ? 1 : 2)) + 'k';
      return String(Math.round(value));
    case 'Q':
      return value.toFixed(2);
    case 'dB':
    case 'dBFS': {
      const text = value.toFixed(1);
      return Number(text) > 0 ? '+' + text : text;
    }
    case 'ms':
      if (value >= 100) return String(Math.round(value));
      return value.toFixed(1).replace(/\.0$/, '');
    case ':1':
      return value.toFixed(1);
    default:
      if (step < 0.1) return value.toFixed(2);
      if (step < 1) return value.toFixed(1);
      return String(Math.round(value));
  }
}

/** Band fader value for a pointer at `y` over a track from `top` to `top + height`. */
export function bandValueAt(
  y: number,
  top: number,
  height: number,
  min: number,
  max: number,
  step: number,
): number {
  const bottom = top + height;
  const fraction = height > 0 ? (bottom - clamp(y, top, bottom)) / height : 0;
  return snap(min + fraction * (max - min), step, min, max, 2);
}
