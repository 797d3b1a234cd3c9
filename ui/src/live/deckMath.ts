// Numbers and texts the deck strip and the waveform view draw.
import type { LiveQueueItem } from './types';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Whole minutes, a colon and two-digit whole seconds of the absolute value. */
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.floor(Math.abs(seconds)) : 0;
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

/** Ruler labels: two-digit minutes (not wrapped into hours) and seconds. */
export function rulerTime(seconds: number): string {
  const s = Math.floor(Math.max(0, seconds));
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

export interface DeckDerived {
  total: number;
  progress: number;
  remaining: number;
  locked: boolean;
}

export function deckDerived(
  item: LiveQueueItem | null,
  position: number,
  active: boolean,
  pfl: boolean,
): DeckDerived {
  const total = item ? Math.max(item.duration || 0, position) : 0;
  return {
    total,
    progress: total > 0 ? (position / total) * 100 : 0,
    remaining: item ? Math.max(0, total - position) : 0,
    locked: !item || (!active && !pfl),
  };
}

export function progressFraction(position: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.min(1, Math.max(0, position / duration));
}

export interface RulerMark {
  x: number;
  seconds: number;
  major: boolean;
  label: string | null;
}

const RULER_STEPS: [limit: number, interval: number, labelEvery: number][] = [
  [60, 10, 1],
  [300, 30, 1],
  [600, 60, 1],
  [1800, 120, 1],
  [3600, 300, 2],
  [Infinity, 600, 3],
];

export function rulerMarks(duration: number, width: number): RulerMark[] {
  if (!(duration > 0) || !(width > 0)) return [];
  const [, interval, every] = RULER_STEPS.find(([limit]) => duration <= limit)!;
  const xOf = (t: number) => (t / duration) * width;
  const majors: RulerMark[] = [{ x: 0, seconds: 0, major: true, label: '00:00' }];
  for (let k = 1; k * interval < duration; k++) {
    const t = k * interval;
    const x = xOf(t);
    const labelled = k % every === 0 && x >= 40 && x <= width - 45;
    majors.push({ x, seconds: t, major: true, label: labelled ? rulerTime(t) : null });
  }
  majors.push({ x: width, seconds: duration, major: true, label: rulerTime(duration) });
  const marks: RulerMark[] = [];
  for (let i = 0; i < majors.length; i++) {
    marks.push(majors[i]);
    const next = majors[i + 1];
    if (!next) break;
    for (let m = 1; m <= 4; m++) {
      const t = majors[i].seconds + ((next.seconds - majors[i].seconds) * m) / 5;
      marks.push({ x: xOf(t), seconds: t, major: false, label: null });
    }
  }
  return marks;
}

export const BAR_STEP = 4;
export const BAR_WIDTH = 1.2;

/** One bar every 4 px: its x and half height in px. */
export function waveformBars(peaks: readonly number[], width: number, drawHeight: number) {
  const bars: { x: number; half: number }[] = [];
  const n = peaks.length;
  if (n === 0 || !(width > 0)) return bars;
  let max = 0;
  for (const p of peaks) if (p > max) max = p;
  for (let x = 0; x < width; x += BAR_STEP) {
    const i = Math.floor((x * n) / width);
    if (i >= n) break;
    const ratio = max > 0 ? peaks[i] / max : 0;
    bars.push({ x, half: Math.max(1, Math.round((ratio * drawHeight) / 2)) });
  }
  return bars;
}

/** The time a pointer at `x` within a view of `width` asks for. */
export function seekTime(x: number, width: number, duration: number): number {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, x / width)) * duration;
}

/** A back-end track's title when its tags gave none: the file name without its extension. */
export function titleFromPath(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(0, dot) : name;
}
