// Segment arithmetic of the level meters, kept apart from drawing so it can be checked.

export const VERTICAL_SEGMENTS = 21;
export const HORIZONTAL_SEGMENTS = 36;
export const PEAK_HOLD_MS = 1500;

/** Lit segments of the vertical meter for a linear level; a piecewise dB scale. */
export function verticalLitCount(level: number): number {
  if (!Number.isFinite(level)) return 0;
  const v = Math.min(Math.max(level, 0), 1);
  if (v <= 0.0001) return 0;
  const d = Math.min(Math.max(20 * Math.log10(v), -40), 0);
  if (d <= -40) return 1;
  let g: number;
  if (d <= -20) g = ((d + 40) / 20) * 5;
  else if (d <= -12) g = 5 + ((d + 20) / 8) * 6;
  else if (d <= -6) g = 11 + ((d + 12) / 6) * 5;
  else g = 16 + ((d + 6) / 6) * 4;
  return Math.round(g) + 1;
}

/** The horizontal meter is linear in amplitude and unclamped. */
export function horizontalLit(level: number, segment: number): boolean {
  return level * HORIZONTAL_SEGMENTS > segment;
}

/** Readout of the horizontal meter: 60·log10 of the level, floored at -60, one decimal. */
export function horizontalReadout(level: number): string {
  if (!(level > 0) || !Number.isFinite(level)) return '';
  return Math.max(60 * Math.log10(level), -60).toFixed(1);
}

export interface TimerEnv {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Held peak: rises with the level, drops to 0 at once when the hold time runs out. */
export class PeakHold {
  peak = 0;
  private timer: unknown = null;
  constructor(
    private readonly env: TimerEnv,
    private readonly changed: (peak: number) => void,
  ) {}

  update(level: number): void {
    if (!(level > this.peak)) return;
    this.peak = level;
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = this.env.setTimeout(() => {
      this.timer = null;
      this.peak = 0;
      this.changed(0);
    }, PEAK_HOLD_MS);
    this.changed(level);
  }

  reset(): void {
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = null;
    if (this.peak !== 0) {
      this.peak = 0;
      this.changed(0);
    }
  }

  dispose(): void {
    if (this.timer !== null) this.env.clearTimeout(this.timer);
    this.timer = null;
  }
}

/** Fader value for the pointer's fraction of the track: an audio taper. */
export function faderValueAt(fraction: number): number {
  if (!(fraction > 0)) return 0;
  const f = Math.min(fraction, 1);
  return f * f;
}

export function faderWheel(value: number, up: boolean): number {
  return Math.min(Math.max(value + (up ? 0.02 : -0.02), 0), 1);
}

/** SelectMenu "auto" alignment: right when the control sits near the window's right edge. */
export function selectAlignRight(
  align: 'left' | 'right' | 'auto',
  controlLeft: number,
  windowWidth: number,
): boolean {
  if (align === 'auto') return windowWidth - controlLeft < 200;
  return align === 'right';
}
