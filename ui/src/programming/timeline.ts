// Pure rules of the schedule timeline: snapping, gestures, conflicts, texts and scroll targets.
import type { ScheduleBlock } from './scheduleBlock';

export const LABEL_WIDTH = 88;
export const ROW_HEIGHT = 52;
export const HEADER_HEIGHT = 44;
export const DAY_MINUTES = 1440;
export const MIN_BOX = 4;
export const MIN_MARKER = 60;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Nearest multiple of `step`; halves go upwards (Math.round). */
export function snap(m: number, step: number): number {
  return Math.round(m / step) * step;
}

/** First multiple of 5 at least five minutes ahead of `now`. */
export const nextFive = (now: number) => Math.ceil((now + 5) / 5) * 5;

export interface Clock {
  today: string;
  now: number;
}

export interface MoveInput {
  dx: number;
  dy: number;
  pxPerMin: number;
  snapMin: number;
  start: number;
  duration: number;
  date: string;
  rowKeys: readonly string[];
  clock: Clock;
}

export function moveResult(i: MoveInput): { date: string; startMinute: number } {
  const dMin = snap(i.dx / i.pxPerMin, i.snapMin);
  const dRows = Math.round(i.dy / ROW_HEIGHT);
  let start = clamp(i.start + dMin, 0, DAY_MINUTES - i.duration);
  let date = i.date;
  if (dRows !== 0 && i.rowKeys.length > 0) {
    const idx = i.rowKeys.indexOf(i.date);
    date = i.rowKeys[clamp(idx + dRows, 0, i.rowKeys.length - 1)];
  }
  if (date < i.clock.today) date = i.clock.today;
  if (date === i.clock.today && start < i.clock.now) start = i.clock.now;
  return { date, startMinute: start };
}

/** The lower bound wins when the bounds cross. */
export function resizeResult(
  dx: number,
  pxPerMin: number,
  snapMin: number,
  start: number,
  duration: number,
): number {
  const d = duration + snap(dx / pxPerMin, snapMin);
  return Math.max(snapMin, Math.min(DAY_MINUTES - start, d));
}

export function clickResult(
  x: number,
  pxPerMin: number,
  snapMin: number,
  date: string,
  clock: Clock,
): { date: string; startMinute: number } {
  let minute = clamp(snap(x / pxPerMin, snapMin), 0, 1439);
  let d = date;
  if (d < clock.today) d = clock.today;
  if (d === clock.today && minute < clock.now) minute = Math.min(1439, nextFive(clock.now));
  return { date: d, startMinute: minute };
}

export const programDuration = (p: { default_duration_mins?: unknown }) =>
  typeof p.default_duration_mins === 'number' && p.default_duration_mins > 0
    ? p.default_duration_mins
    : 60;

/** Start of a programme dropped at x on `date`, or null where it may not land. */
export function programDropStart(
  x: number,
  pxPerMin: number,
  snapMin: number,
  date: string,
  duration: number,
  clock: Clock,
): number | null {
  if (date < clock.today) return null;
  let start = clamp(snap(x / pxPerMin, snapMin), 0, DAY_MINUTES - duration);
  if (date === clock.today && start < clock.now)
    start = Math.min(DAY_MINUTES - duration, Math.ceil(clock.now / snapMin) * snapMin);
  return start;
}

/** Ids outlined as conflicts: a block overlapping a later block of the same date. */
export function conflictIds(blocks: readonly ScheduleBlock[]): Set<string> {
  const out = new Set<string>();
  const byDate = new Map<string, ScheduleBlock[]>();
  for (const b of blocks) {
    const g = byDate.get(b.date);
    if (g) g.push(b);
    else byDate.set(b.date, [b]);
  }
  for (const g of byDate.values()) {
    for (let i = 0; i < g.length; i++) {
      const a = g[i];
      const aEnd = a.startMinute + a.durationMinutes;
      for (let j = i + 1; j < g.length; j++) {
        const o = g[j];
        if (a.startMinute < o.startMinute + o.durationMinutes && o.startMinute < aEnd) {
          out.add(a.id);
          break;
        }
      }
    }
  }
  return out;
}

const two = (n: number) => String(n).padStart(2, '0');

export function hhmm(m: number): string {
  return `${two(Math.floor(m / 60))}:${two(Math.floor(m % 60))}`;
}

export function durationText(m: number): string {
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h > 0 && r > 0) return `${h}h ${r}m`;
  if (h > 0) return `${h}h`;
  return `${r}m`;
}

export function boxGeometry(start: number, duration: number, pxPerMin: number) {
  const width = Math.max(duration * pxPerMin, MIN_BOX);
  return { left: start * pxPerMin, width, showLabel: width > 58, showRange: width > 130 };
}

export const BLOCK_COLOURS: Record<string, string> = {
  file: 'rgb(59, 130, 246)',
  playlist: 'rgb(147, 51, 234)',
  live: 'rgb(239, 68, 68)',
};
export const blockColour = (type: string) => BLOCK_COLOURS[type] ?? BLOCK_COLOURS.file;

export function scrollTargets(
  now: number,
  pxPerMin: number,
  visibleWidth: number,
  visibleHeight: number,
  todayIndex: number,
): { left: number; top: number } {
  const left = Math.max(0, now * pxPerMin - 0.35 * (visibleWidth - LABEL_WIDTH));
  const top =
    todayIndex >= 0
      ? Math.max(
          0,
          todayIndex * ROW_HEIGHT - Math.max(ROW_HEIGHT, 0.2 * (visibleHeight - HEADER_HEIGHT)),
        )
      : 0;
  return { left, top };
}
