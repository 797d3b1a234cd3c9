// Pure schedule rules of the Programming workspace: month rows, new blocks, statistics and
// the date bounds of the block list request.
import type { ScheduleBlock } from './scheduleBlock';
import { nextFive } from './timeline';

const two = (n: number) => String(n).padStart(2, '0');
export const dateKey = (d: Date) =>
  `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
export const monthKey = (year: number, month: number) => `${year}-${two(month + 1)}`;
export const minuteOfDay = (d: Date) => d.getHours() * 60 + d.getMinutes();

export const MONTH_NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const SHORT_DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export interface Month {
  year: number;
  month: number; // 0..11
}

export const monthTitle = (m: Month) => `${MONTH_NAMES[m.month]} ${m.year}`;
export function shiftMonth(m: Month, by: number): Month {
  const t = m.year * 12 + m.month + by;
  return { year: Math.floor(t / 12), month: ((t % 12) + 12) % 12 };
}

export interface DayRow {
  key: string;
  dayName: string;
  day: number;
  monthShort: string;
  isToday: boolean;
  isWeekend: boolean;
}

export function monthRows(m: Month, today: string): DayRow[] {
  const days = new Date(m.year, m.month + 1, 0).getDate();
  const rows: DayRow[] = [];
  for (let d = 1; d <= days; d++) {
    const date = new Date(m.year, m.month, d);
    const key = dateKey(date);
    const wd = date.getDay();
    rows.push({
      key,
      dayName: SHORT_DAYS[wd],
      day: d,
      monthShort: MONTH_NAMES[m.month].slice(0, 3),
      isToday: key === today,
      isWeekend: wd === 0 || wd === 6,
    });
  }
  return rows;
}

/** The displayed month, widened to hold the opening day so "Today" always has its blocks. */
export function requestBounds(
  m: Month,
  openingDay: string,
): { startDate: string; endDate: string } {
  const first = `${monthKey(m.year, m.month)}-01`;
  const last = `${monthKey(m.year, m.month)}-${two(new Date(m.year, m.month + 1, 0).getDate())}`;
  return {
    startDate: first < openingDay ? first : openingDay,
    endDate: last > openingDay ? last : openingDay,
  };
}

export const quickStart = (now: number) => Math.min(1435, nextFive(now));

export interface AddDetail {
  type: string;
  label: string;
  startMinute: number;
  durationMinutes: number;
  date: string;
  path?: string;
  fileId?: number;
  playlistId?: string;
  artist?: string;
  timezone?: string;
  tzOffsetMinutes?: number;
  interrupt: boolean;
  playMode: string;
  color?: string;
  programId?: string;
}

export interface Env {
  nowMs: number;
  timezone: string;
  tzOffsetMinutes: number;
}

export function localEnv(): Env {
  return {
    nowMs: Date.now(),
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    tzOffsetMinutes: -new Date().getTimezoneOffset(),
  };
}

function withPresent<T extends object>(rec: T, extra: Record<string, unknown>): T {
  for (const [k, v] of Object.entries(extra))
    if (v !== undefined && v !== null && v !== '') (rec as Record<string, unknown>)[k] = v;
  return rec;
}

export function blockFromAdd(d: AddDetail, fallbackDate: string, env: Env): ScheduleBlock {
  const b: ScheduleBlock = {
    id: `blk-${env.nowMs}`,
    date: d.date || fallbackDate,
    label: d.label,
    blockType: d.type,
    startMinute: d.startMinute,
    durationMinutes: d.durationMinutes,
    locked: false,
  };
  return withPresent(b, {
    path: d.path,
    fileId: d.fileId,
    playlistId: d.playlistId,
    artist: d.artist,
    timezone: d.timezone || env.timezone,
    tzOffsetMinutes: d.tzOffsetMinutes ?? env.tzOffsetMinutes,
    interrupt: d.interrupt,
    playMode: d.playMode,
    color: d.color,
    programId: d.programId,
  });
}

export interface ProgramLike {
  id: string;
  title: string;
  host_name?: string;
  color?: string;
  default_duration_mins?: number;
}

export function blockFromProgram(
  p: ProgramLike,
  date: string,
  startMinute: number,
  env: Env,
): ScheduleBlock {
  const d =
    typeof p.default_duration_mins === 'number' && p.default_duration_mins > 0
      ? p.default_duration_mins
      : 60;
  const b: ScheduleBlock = {
    id: `blk-${env.nowMs}`,
    date,
    label: p.title,
    blockType: 'live',
    startMinute,
    durationMinutes: d,
    color: p.color || 'var(--color-primary)',
    programId: p.id,
    locked: false,
  };
  return withPresent(b, {
    artist: p.host_name,
    timezone: env.timezone,
    tzOffsetMinutes: env.tzOffsetMinutes,
  });
}

/** The series id of a listed occurrence (`{series}_r_{date}`), or null for any other block. */
export function seriesIdOf(b: ScheduleBlock): string | null {
  const tail = `_r_${b.date}`;
  return b.id.endsWith(tail) && b.id.length > tail.length ? b.id.slice(0, -tail.length) : null;
}

/** A one-off has executed once stamped. A series keeps one stamp, that of its last airing, and
 *  every occurrence carries it: like the studio's due check, a day counts as aired only when the
 *  stamp falls on that day. */
export function isExecuted(b: ScheduleBlock): boolean {
  const at = b.lastExecutedAt;
  if (at === undefined || at === null || at === '') return false;
  if (!b.recurring && seriesIdOf(b) === null) return true;
  const day = typeof at === 'string' ? at : dateKey(new Date(at));
  return day.startsWith(b.date);
}

/** A listed occurrence comes without its series' rule; the dialog shows the series' own. */
export function withSeriesRule(
  b: ScheduleBlock,
  rule: ScheduleBlock['recurring'] | undefined,
): ScheduleBlock {
  if (b.recurring || !rule || seriesIdOf(b) === null) return b;
  return { ...b, recurring: rule };
}

export interface Stats {
  airtime: string;
  blocks: number;
  third: { label: 'Free' | 'Active'; value: string };
  total: string;
  pct: { live: number; file: number; playlist: number };
}

const hours = (m: number) => `${(m / 60).toFixed(1)}h`;

export function statistics(
  blocks: readonly ScheduleBlock[],
  scope: 'today' | 'month',
  openingDay: string,
  m: Month,
): Stats {
  const prefix = monthKey(m.year, m.month);
  // One pass: the statistics are worked out at every draw of the workspace, over a thousand
  // blocks or so; a day of the month is counted by its bit.
  let t = 0;
  let count = 0;
  const byType: Record<string, number> = { live: 0, file: 0, playlist: 0 };
  let dayBits = 0;
  let odd: Set<string> | null = null;
  for (const b of blocks) {
    const date = b.date;
    if (
      scope === 'today' ? date !== openingDay : typeof date !== 'string' || !date.startsWith(prefix)
    )
      continue;
    count++;
    const d = b.durationMinutes;
    t += d;
    const type = b.blockType;
    if (type === 'live' || type === 'file' || type === 'playlist') byType[type] += d;
    const day = date.length === 10 ? Number(date.slice(8)) : NaN;
    if (Number.isInteger(day) && day >= 1 && day <= 31) dayBits |= 1 << day;
    else (odd ??= new Set()).add(date);
  }
  let days = odd?.size ?? 0;
  for (let v = dayBits; v !== 0; v &= v - 1) days++;
  const pct = (k: string) => (t > 0 ? Math.round((byType[k] / t) * 100) : 0);
  return {
    airtime: hours(t),
    blocks: count,
    third:
      scope === 'today'
        ? { label: 'Free', value: hours(Math.max(0, 1440 - t)) }
        : { label: 'Active', value: `${days}d` },
    total: `${(t / 60).toFixed(1)}h Total`,
    pct: { live: pct('live'), file: pct('file'), playlist: pct('playlist') },
  };
}

export function dayOverview(blocks: readonly ScheduleBlock[], date: string) {
  const day = blocks.filter((b) => b.date === date).sort((a, b) => a.startMinute - b.startMinute);
  const total = day.reduce((s, b) => s + b.durationMinutes, 0);
  return {
    blocks: day,
    count: day.length,
    scheduled: hours(total),
    available: hours(1440 - total),
  };
}

export const TYPE_NAMES: Record<string, string> = {
  file: 'Audio File',
  playlist: 'Playlist',
  live: 'Live',
};
export const typeName = (t: string) => TYPE_NAMES[t] ?? t;
export const TYPE_ICONS: Record<string, string> = { file: '♪', playlist: '☰', live: '🎙' };
export const typeIcon = (t: string) => TYPE_ICONS[t] ?? TYPE_ICONS.file;

/** A block lies in the past against the day and minute read when the dialog opened. */
export const isPast = (date: string, start: number, openDay: string, openMinute: number) =>
  date < openDay || (date === openDay && start < openMinute);

export const validDuration = (d: number) => Number.isInteger(d) && d >= 1 && d <= 1440;

/** The answer's blocks, numbers made numbers. The records are the answer's own, fresh from its
 *  parse, so they are mended in place rather than copied: a month holds about a thousand. */
export function normaliseBlocks(raw: unknown): ScheduleBlock[] {
  if (!Array.isArray(raw)) return [];
  const out: ScheduleBlock[] = [];
  for (const b of raw as unknown[]) {
    if (b === null || typeof b !== 'object') continue;
    const r = b as ScheduleBlock;
    if (typeof r.id !== 'string' || typeof r.date !== 'string') continue;
    if (typeof r.startMinute !== 'number') r.startMinute = Number(r.startMinute) || 0;
    else if (Number.isNaN(r.startMinute)) r.startMinute = 0;
    if (typeof r.durationMinutes !== 'number') r.durationMinutes = Number(r.durationMinutes) || 0;
    else if (Number.isNaN(r.durationMinutes)) r.durationMinutes = 0;
    out.push(r);
  }
  return out;
}

/** Block Details' recurrence, trigger and condition applied to a copy of the block. */
export interface DetailControls {
  recurring: boolean;
  frequency: string;
  until: string;
  trigger: boolean;
  triggerType: string;
  scriptId: string;
  conditionType: string;
}

export function applyDetails(b: ScheduleBlock, c: DetailControls): ScheduleBlock {
  const out: ScheduleBlock = { ...b };
  delete out.recurring;
  delete out.trigger;
  delete out.condition;
  if (c.recurring)
    out.recurring = c.until
      ? { frequency: c.frequency, until: c.until }
      : { frequency: c.frequency };
  if (c.trigger)
    out.trigger = c.scriptId
      ? { triggerType: c.triggerType, scriptId: c.scriptId }
      : { triggerType: c.triggerType };
  if (c.conditionType !== 'always') out.condition = { conditionType: c.conditionType };
  return out;
}

/** Controls taken from a block; fields it lacks keep the previous block's values. */
export function controlsFrom(b: ScheduleBlock, prev: DetailControls): DetailControls {
  return {
    recurring: !!b.recurring,
    frequency: b.recurring?.frequency ?? prev.frequency,
    until: b.recurring ? (b.recurring.until ?? '') : prev.until,
    trigger: !!b.trigger,
    triggerType: b.trigger?.triggerType ?? prev.triggerType,
    scriptId: b.trigger ? (b.trigger.scriptId ?? '') : prev.scriptId,
    conditionType: b.condition?.conditionType ?? 'always',
  };
}

export const INITIAL_CONTROLS: DetailControls = {
  recurring: false,
  frequency: 'weekly',
  until: '',
  trigger: false,
  triggerType: 'playPlaylist',
  scriptId: '',
  conditionType: 'always',
};

// Nested records compared by their fields, without writing them out as text: a refresh and a
// month change compare hundreds of blocks, each with its recurrence.
function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const kx = Object.keys(x);
  if (kx.length !== Object.keys(y).length) return false;
  for (const k of kx) if (!Object.hasOwn(y, k) || !sameValue(x[k], y[k])) return false;
  return true;
}

/** Two blocks that draw the same: every field equal, nested records field by field. */
export function sameBlock(a: ScheduleBlock, b: ScheduleBlock): boolean {
  return sameValue(a, b);
}

/**
 * Blocks by date, in list order; only the dates in `days` when it is given. A day whose blocks
 * all draw as in `previous` gets the previous list back, so a refresh that changes one day
 * redraws only that day.
 */
export function groupByDay(
  blocks: readonly ScheduleBlock[],
  previous: ReadonlyMap<string, ScheduleBlock[]> = new Map(),
  days?: ReadonlySet<string>,
): Map<string, ScheduleBlock[]> {
  const g = new Map<string, ScheduleBlock[]>();
  // The answer comes day by day, so a block usually joins the list the one before it joined.
  let lastDay: string | null = null;
  let lastList: ScheduleBlock[] = [];
  for (let i = 0; i < blocks.length; i++) {
    const b = blocks[i];
    const day = b.date;
    if (day === lastDay) {
      lastList.push(b);
      continue;
    }
    if (days && !days.has(day)) continue;
    let l = g.get(day);
    if (!l) g.set(day, (l = []));
    l.push(b);
    lastDay = day;
    lastList = l;
  }
  for (const [day, list] of g) {
    const old = previous.get(day);
    if (old && old.length === list.length && old.every((b, i) => sameBlock(b, list[i])))
      g.set(day, old);
  }
  return g;
}

/** Keys for a day's boxes: an occurrence (`{id}_r_{date}`) is keyed by its series, so a series
 *  keeps its box across days and months; keys stay unique within the day. */
export function boxKeys(day: readonly ScheduleBlock[]): string[] {
  const taken = new Set<string>();
  return day.map((b) => {
    let key = seriesIdOf(b) ?? b.id;
    while (taken.has(key)) key += '\u0001';
    taken.add(key);
    return key;
  });
}
