// Pure rules of the playout and automation log views: request arguments, cell texts, badges,
// labels, filters and the export's file name.

export interface PlayoutLogEntry {
  id?: string;
  timestamp_utc?: string;
  title?: string;
  artist?: string;
  album?: string;
  duration_secs?: number;
  deck?: string;
  path?: string;
  played_at_unix_secs?: number;
}

export interface AutomationLogEntry {
  id?: number | string;
  rule_id?: string;
  station_id?: string;
  fired_at?: string;
  trigger_type?: string;
  action_type?: string;
  result?: string;
  success?: boolean;
}

export const PLAYOUT_LIMIT = 200;
export const AUTOMATION_LIMIT = 150;
export const AUTOMATION_REFRESH_MS = 15000;
// Rows are this tall (logs.css fixes their lines), so a table draws only the rows in view.
export const PLAYOUT_ROW_HEIGHT = 43;
export const AUTOMATION_ROW_HEIGHT = 27;

export const dayStart = (d: string) => `${d}T00:00:00.000Z`;
export const dayEnd = (d: string) => `${d}T23:59:59.999Z`;

export function dateBounds(from: string, to: string): { startDate?: string; endDate?: string } {
  const b: { startDate?: string; endDate?: string } = {};
  if (from) b.startDate = dayStart(from);
  if (to) b.endDate = dayEnd(to);
  return b;
}

export function playoutArgs(stationId: string, query: string, from: string, to: string) {
  const args: Record<string, unknown> = { stationId, limit: PLAYOUT_LIMIT };
  const q = query.trim();
  if (q) args.query = q;
  return { ...args, ...dateBounds(from, to) };
}

export function durationCell(secs: unknown): string {
  const s = Math.max(0, typeof secs === 'number' && Number.isFinite(secs) ? Math.round(secs) : 0);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function modeBadge(deck: unknown): { text: string; live: boolean } {
  const raw = typeof deck === 'string' ? deck : '';
  const d = raw.toLowerCase();
  if (['live', 'live host', 'live_host', 'mic'].includes(d))
    return { text: 'Live Host', live: true };
  if (d === 'a' || d === 'deck a') return { text: 'Deck A', live: false };
  if (d === 'b' || d === 'deck b') return { text: 'Deck B', live: false };
  if (d.includes('smart')) return { text: 'Smart Loop', live: false };
  if (d.includes('loop')) return { text: 'Loop', live: false };
  if (d === '') return { text: 'Auto-DJ', live: false };
  return { text: raw, live: false };
}

/** One formatter pair; a cell only calls them. */
export function localStampFormatter(): (v: unknown) => string {
  const date = new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
  });
  const time = new Intl.DateTimeFormat(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });
  return (v) => {
    if (typeof v !== 'string' || v === '') return '—';
    const d = new Date(v);
    if (Number.isNaN(d.getTime())) return v;
    return `${date.format(d)} ${time.format(d)}`;
  };
}

let shared: ((v: unknown) => string) | null = null;
/**
 * The pair both views use: building it takes tens of milliseconds, too long for every visit.
 * Its texts are kept by stamp, since every refresh and visit draws mostly the same rows again.
 */
export const sharedStampFormatter = () => (shared ??= remembered(localStampFormatter(), 4096));

/** `format` with its last texts kept by their stamp; the store starts afresh when full. */
export function remembered(format: (v: unknown) => string, size: number): (v: unknown) => string {
  let texts = new Map<string, string>();
  return (v) => {
    if (typeof v !== 'string') return format(v);
    let t = texts.get(v);
    if (t === undefined) {
      if (texts.size >= size) texts = new Map();
      t = format(v);
      texts.set(v, t);
    }
    return t;
  };
}

export function exportFileName(stationName: string, now: Date): string {
  const station = (stationName || 'studio').replace(/[^A-Za-z0-9_-]/g, '_');
  return `playout_compliance_${station}_${now.toISOString().slice(0, 10)}.csv`;
}

export const TRIGGER_CHOICES: readonly [string, string][] = [
  ['all', 'All Triggers'],
  ['schedule', 'Scheduled Switch'],
  ['source_change', 'Source Change'],
  ['stream_start', 'Stream Start'],
  ['stream_stop', 'Stream Stop'],
  ['manual', 'Manual Trigger'],
  ['autodj', 'Auto-DJ'],
];
export const STATUS_CHOICES: readonly [string, string][] = [
  ['all', 'All Statuses'],
  ['success', 'Success Only'],
  ['failed', 'Failed Only'],
];

const TRIGGER_LABELS: Record<string, string> = {
  manual: 'Manual Trigger',
  schedule: 'Scheduled Switch',
  source_change: 'Source Change',
  stream_start: 'Stream Start',
  stream_stop: 'Stream Stop',
  autodj: 'Auto-DJ Queue',
  fallback: 'Emergency Fallback',
};
const ACTION_LABELS: Record<string, string> = {
  script: 'zorvi Script',
  run_script: 'Run Script',
  switch_source: 'Switch Source',
  play_file: 'Play File',
  play_playlist: 'Play Playlist',
  skip: 'Condition Skip',
  log: 'System Event Log',
};
const own = (t: Record<string, string>, v: unknown) => {
  const s = typeof v === 'string' ? v : '';
  return Object.hasOwn(t, s) ? t[s] : s;
};
export const triggerLabel = (v: unknown) => own(TRIGGER_LABELS, v);
export const actionLabel = (v: unknown) => own(ACTION_LABELS, v);

export interface AutomationFilter {
  search: string;
  trigger: string;
  status: string;
}

export const filterActive = (f: AutomationFilter) =>
  f.search.trim() !== '' || f.trigger !== 'all' || f.status !== 'all';

export function filterAutomation(rows: readonly AutomationLogEntry[], f: AutomationFilter) {
  const q = f.search.trim().toLowerCase();
  return rows.filter((r) => {
    if (f.trigger !== 'all' && f.trigger !== r.trigger_type) return false;
    if (f.status === 'success' && !r.success) return false;
    if (f.status === 'failed' && r.success) return false;
    if (q === '') return true;
    return [r.result, r.trigger_type, r.action_type, r.rule_id].some((v) =>
      (v ?? '').toLowerCase().includes(q),
    );
  });
}

export const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** Two log rows with the same fields hold the same texts; a reload keeps such rows as drawn. */
export function sameEntry<T extends object>(a: T, b: T): boolean {
  if (a === b) return true;
  // Walked with for…in rather than key arrays: a visit compares every row of the answer.
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let n = 0;
  for (const k in x) {
    const v = y[k];
    if (!Object.is(x[k], v) || (v === undefined && !Object.hasOwn(y, k))) return false;
    n++;
  }
  for (const _ in y) n--;
  return n === 0;
}

/** Two answers holding the same entries in the same order; a reload keeps the rows it has. */
export function sameEntries<T extends object>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((x, i) => sameEntry(x, b[i])));
}
