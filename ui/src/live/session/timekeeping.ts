// The rules of the programme session, the segment timer and the studio clock, kept free of
// React and of the clock so they can be checked on their own.

const two = (n: number) => String(Math.floor(n)).padStart(2, '0');

/** A field's number; an unreadable text counts as 0. */
export function fieldNumber(text: string): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

/** A typed value above the field's top is replaced by the top. */
export function clampTyped(text: string, max: number): string {
  return fieldNumber(text) > max ? String(max) : text;
}

/** Seconds of the timer the two fields ask for (0: none). */
export function timerDuration(minutes: string, seconds: string): number {
  // The fields hold 0..60 and 0..59: a negative text counts as 0, not against the other.
  const m = Math.max(0, Math.min(60, fieldNumber(minutes)));
  const s = Math.max(0, Math.min(59, fieldNumber(seconds)));
  return Math.min(3600, m * 60 + s);
}

/** The up and down buttons: one step within the field's range. */
export function stepField(text: string, delta: number, max: number): string {
  return String(Math.max(0, Math.min(max, fieldNumber(text) + delta)));
}

/** mm:ss of the time left; minutes are not wrapped into hours. */
export function formatCountdown(remainingMs: number): string {
  const ms = Math.max(0, remainingMs);
  const m = Math.floor(ms / 60000);
  return `${two(m)}:${two(Math.floor((ms - m * 60000) / 1000))}`;
}

/** hh:mm:ss from one hour on, else mm:ss. */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const rest = `${two((s % 3600) / 60)}:${two(s % 60)}`;
  return h > 0 ? `${two(h)}:${rest}` : rest;
}

export function elapsedSince(startedAt: string, now: number): number {
  return Math.max(0, Math.floor((now - Date.parse(startedAt)) / 1000));
}

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Mon, Dec 14" in local time. */
export function clockDate(d: Date): string {
  return `${DAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

export function clockTime(d: Date): { hm: string; s: string } {
  return { hm: `${two(d.getHours())}:${two(d.getMinutes())}`, s: two(d.getSeconds()) };
}

/** Degrees clockwise from twelve o'clock. */
export function handAngles(d: Date): { hour: number; minute: number; second: number } {
  const h = d.getHours();
  const m = d.getMinutes();
  const s = d.getSeconds();
  return {
    hour: (((h % 12) + m / 60) / 12) * 360,
    minute: ((m + s / 60) / 60) * 360,
    second: (s / 60) * 360,
  };
}

export interface SegmentArc {
  from: number;
  to: number;
  largeArc: boolean;
}

/** The arc from the minute hand to the segment's end; only for segments of 300 s or more. */
export function segmentArc(
  durationSecs: number,
  startMs: number | null,
  remainingMs: number,
  now: Date,
): SegmentArc | null {
  if (durationSecs < 300 || startMs === null || remainingMs <= 0) return null;
  const start = new Date(startMs);
  const end = ((start.getMinutes() + start.getSeconds() / 60 + durationSecs / 60) / 60) * 360;
  const from = handAngles(now).minute;
  const sweep = (((end - from) % 360) + 360) % 360;
  return { from, to: from + sweep, largeArc: sweep > 180 };
}

/** Local YYYY-MM-DD. */
export function localDate(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export interface ProgramRecord {
  id: string;
  title: string;
  host_name?: string | null;
  category?: string | null;
  color?: string | null;
  artwork_url?: string | null;
  auto_record?: boolean;
  default_duration_mins?: number;
}

type Block = Record<string, unknown>;

const numberOf = (b: Block, a: string, c: string): number | null => {
  const v = b[a] ?? b[c];
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
};

/** The programme of the first block of today running at `minute`, when it names a listed one. */
export function detectScheduledShow(
  blocks: unknown,
  programs: ProgramRecord[],
  today: string,
  minute: number,
): { program: ProgramRecord; block: Block } | null {
  if (!Array.isArray(blocks)) return null;
  const block = (blocks as Block[]).find((b) => {
    if (!b || b.date !== today) return false;
    const start = numberOf(b, 'startMinute', 'start_minute');
    const length = numberOf(b, 'durationMinutes', 'duration_minutes');
    return start !== null && length !== null && start <= minute && minute < start + length;
  });
  if (!block) return null;
  const id = block.programId ?? block.program_id;
  const program = programs.find((p) => p.id === id);
  return program ? { program, block } : null;
}

export function programChoiceLabel(p: ProgramRecord): string {
  return p.host_name ? `${p.title} (${p.host_name})` : p.title;
}

/** The start_program_recording arguments of a programme and a topic. */
export function recordingArgs(p: ProgramRecord, topic: string) {
  const subtitle = topic.trim();
  return {
    programId: p.id,
    title: p.title,
    hostName: p.host_name || null,
    subtitle: subtitle === '' ? null : subtitle,
    artworkUrl: p.artwork_url || null,
  };
}
