// Rules of the Playlists workspace, the segue editor and the smart-playlist rule builder.
import { stem } from '../../frame/paths';
import { itemFromEntry, minutesText } from '../../live/queue/queueItems';
import type { LiveQueueItem } from '../../live/types';
import type { LibraryCategory } from '../../live/libraryPickerModel';

export const durationText = minutesText;

export interface PlaylistSummary {
  id: string;
  name: string;
  description?: string | null;
  isStandby?: boolean;
  trackCount?: number;
  totalDurationSecs?: number;
}

export interface PlaylistEntry {
  path: string;
  title: string;
  artist?: string | null;
  album?: string | null;
  durationSecs: number;
  coverArt?: string | null;
  crossfadeOverride?: { overlapMs: number; curve: number } | null;
  softScore?: number;
  [key: string]: unknown;
}

export interface PlaylistDetail {
  id: string;
  name: string;
  description?: string | null;
  isStandby?: boolean;
  scope?: string;
  mode?: string;
  loopMode?: string;
  entries: PlaylistEntry[];
  updatedAt?: number;
}

export interface SmartSummary {
  id: string;
  name: string;
  description?: string | null;
  isStandby?: boolean;
  ruleMode?: string;
  [key: string]: unknown;
}

export type ListItem =
  | { kind: 'regular'; key: string; item: PlaylistSummary }
  | { kind: 'smart' | 'script'; key: string; item: SmartSummary };

export function playlistList(
  regular: readonly PlaylistSummary[],
  smart: readonly SmartSummary[],
): ListItem[] {
  return [
    ...regular.map((p) => ({ kind: 'regular' as const, key: `regular:${p.id}`, item: p })),
    ...smart.map((s) => {
      const kind = s.ruleMode === 'script' ? ('script' as const) : ('smart' as const);
      return { kind, key: `smart:${s.id}`, item: s };
    }),
  ];
}

export function shownList(list: readonly ListItem[], search: string): ListItem[] {
  const q = search.toLowerCase();
  if (q === '') return [...list];
  return list.filter(
    ({ item }) =>
      item.name.toLowerCase().includes(q) || (item.description ?? '').toLowerCase().includes(q),
  );
}

/** A uniform draw in [0, 1) from the platform's random source. */
export const uniform = () => crypto.getRandomValues(new Uint32Array(1))[0] / 2 ** 32;

/** Fisher–Yates from the last position down. */
export function shuffled<T>(items: readonly T[], random: () => number = uniform): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function queueItemsOf(
  entries: readonly PlaylistEntry[],
  newId: () => string,
  coverOf: (path: string) => string | null | undefined,
): LiveQueueItem[] {
  return entries
    .map((e) => itemFromEntry(e, newId, true, coverOf))
    .filter((i): i is LiveQueueItem => i !== null);
}

export const loopQuestion = (name: string) =>
  `"${name}" is set to loop. Add to queue in continuous loop mode?`;

const nonEmpty = (v: unknown): string | undefined =>
  typeof v === 'string' && v !== '' ? v : undefined;
const positive = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined;

/**
 * The entry of a chosen file: the library's values first, then the file's tags, else the stem.
 * `track` is undefined when the library lookup failed.
 */
export function entryFromFile(
  path: string,
  track: Record<string, unknown> | null | undefined,
  meta: Record<string, unknown> | null,
): PlaylistEntry {
  if (track === undefined) return { path, title: stem(path), durationSecs: 0, softScore: 0 };
  const pick = (k: string) => nonEmpty(track?.[k]) ?? nonEmpty(meta?.[k]);
  const e: PlaylistEntry = {
    path,
    title: pick('title') ?? stem(path),
    durationSecs: positive(track?.durationSecs) ?? positive(meta?.durationSecs) ?? 0,
    softScore: 0,
  };
  const artist = pick('artist');
  const album = pick('album');
  if (artist) e.artist = artist;
  if (album) e.album = album;
  return e;
}

// ---- segue editor ----------------------------------------------------------------------

export const SEGUE_MAX = 30;

export function segueConfig(f: number): { overlapMs: number; curve: 1 } | null {
  return f > 0 ? { overlapMs: Math.round(f * 1000), curve: 1 } : null;
}

export function segueReadout(f: number): string {
  return f === 0 ? 'no overlap' : `-${minutesText(f)} before end`;
}

export const overlapPercent = (f: number) => Math.min((f / SEGUE_MAX) * 100, 40);

/** Where deck A starts so B enters f seconds before its end after 2 s of A alone. */
export function previewStart(durationSecs: number | undefined, f: number): number {
  const d = durationSecs && durationSecs > 0 ? durationSecs : 60;
  return Math.max(0, d - f - 2);
}

export function badgeText(overlapMs: number): string {
  return minutesText(overlapMs / 1000);
}

export function updatedText(ms: number): string {
  return new Date(ms).toLocaleString('en-US', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

// ---- smart-playlist rule builder -------------------------------------------------------

export type FieldKind = 'text' | 'number' | 'days' | 'list' | 'yesno' | 'category';

export const FIELDS: readonly { field: string; label: string; kind: FieldKind }[] = [
  { field: 'category', label: 'Library Category', kind: 'category' },
  { field: 'title', label: 'Title', kind: 'text' },
  { field: 'artist', label: 'Artist', kind: 'text' },
  { field: 'album', label: 'Album', kind: 'text' },
  { field: 'genres', label: 'Genres', kind: 'list' },
  { field: 'year', label: 'Year', kind: 'number' },
  { field: 'durationSecs', label: 'Duration (secs)', kind: 'number' },
  { field: 'addedAtDays', label: 'Days since added', kind: 'days' },
  { field: 'bpm', label: 'BPM', kind: 'number' },
  { field: 'musicalKey', label: 'Musical Key', kind: 'text' },
  { field: 'energy', label: 'Energy (1–10)', kind: 'number' },
  { field: 'moodTags', label: 'Mood Tags', kind: 'list' },
  { field: 'explicit', label: 'Explicit', kind: 'yesno' },
  { field: 'customTags', label: 'Custom Tags', kind: 'list' },
];

export const OPERATORS: Record<FieldKind, readonly { value: string; label: string }[]> = {
  text: [
    { value: 'contains', label: 'contains' },
    { value: 'notContains', label: 'does not contain' },
    { value: 'is', label: 'is exactly' },
    { value: 'isNot', label: 'is not' },
    { value: 'isOneOf', label: 'is one of' },
    { value: 'isNotOneOf', label: 'is not one of' },
  ],
  number: [
    { value: 'greaterThan', label: 'greater than' },
    { value: 'lessThan', label: 'less than' },
    { value: 'between', label: 'between' },
    { value: 'is', label: 'is exactly' },
    { value: 'isNot', label: 'is not' },
  ],
  days: [
    { value: 'lessThan', label: 'in the last' },
    { value: 'greaterThan', label: 'more than … ago' },
    { value: 'between', label: 'between … and … days ago' },
  ],
  list: [
    { value: 'contains', label: 'includes' },
    { value: 'notContains', label: 'does not include' },
    { value: 'isOneOf', label: 'is one of' },
    { value: 'isNotOneOf', label: 'is not one of' },
  ],
  yesno: [
    { value: 'is', label: 'is' },
    { value: 'isNot', label: 'is not' },
  ],
  category: [
    { value: 'is', label: 'is' },
    { value: 'isNot', label: 'is not' },
  ],
};

export const kindOf = (field: string): FieldKind =>
  FIELDS.find((f) => f.field === field)?.kind ?? 'text';

export interface Condition {
  field: string;
  operator: string;
  value: string;
  value2?: string;
  mode?: string;
  weight?: number;
  [key: string]: unknown;
}

export interface Slot {
  id: string;
  logic: string;
  conditions: Condition[];
  count: number;
  [key: string]: unknown;
}

export const newCondition = (): Condition => ({
  field: 'title',
  operator: 'contains',
  value: '',
  mode: 'hard',
  weight: 1,
});

const randomTail = (random: () => number) =>
  Array.from({ length: 7 }, () => Math.floor(random() * 36).toString(36)).join('');

export const slotViewId = (position: number, random: () => number = uniform) =>
  `slot-${position}-${randomTail(random)}`;

export function newSlot(position: number, random?: () => number): Slot {
  return { id: slotViewId(position, random), logic: 'and', conditions: [newCondition()], count: 1 };
}

/** Slots of a stored record, deep copies with view ids. */
export function slotsOf(groups: unknown, random?: () => number): Slot[] {
  if (!Array.isArray(groups)) return [];
  return groups.map((g, i) => {
    const copy = JSON.parse(JSON.stringify(g ?? {})) as Record<string, unknown>;
    return {
      ...copy,
      id: typeof copy.id === 'string' && copy.id !== '' ? copy.id : slotViewId(i, random),
      logic: typeof copy.logic === 'string' ? copy.logic : 'and',
      conditions: Array.isArray(copy.conditions) ? (copy.conditions as Condition[]) : [],
      count: typeof copy.count === 'number' ? copy.count : 1,
    };
  });
}

/** A field change: the kind's first operator, an empty value, no second value. */
export function withField(c: Condition, field: string): Condition {
  const next: Condition = { ...c, field, operator: OPERATORS[kindOf(field)][0].value, value: '' };
  delete next.value2;
  return next;
}

export function clampCount(v: unknown): number {
  const n = typeof v === 'number' ? v : Number.parseInt(String(v ?? ''), 10);
  if (!Number.isFinite(n) || n === 0) return 1;
  return Math.max(1, Math.min(50, Math.trunc(n)));
}

/** The slots as saved: category conditions carry their category's paths as stored. */
export function ruleGroupsPayload(
  slots: readonly Slot[],
  categories: readonly LibraryCategory[],
): Slot[] {
  return slots.map((s) => ({
    ...s,
    conditions: s.conditions.map((c) => {
      if (c.field !== 'category') return c;
      const cat = categories.find((x) => x.name === c.value);
      return { ...c, value2: JSON.stringify(cat ? cat.paths : []) };
    }),
  }));
}

export function slotNumber(
  entry: { slotIndex?: unknown },
  slots: readonly { count?: number }[],
  p: number,
): number {
  if (typeof entry.slotIndex === 'number') return entry.slotIndex;
  let total = 0;
  for (let n = 0; n < slots.length; n++) {
    total += typeof slots[n].count === 'number' ? slots[n].count! : 1;
    if (total > p) return n + 1;
  }
  return 1;
}

export const slotsLine = (n: number) =>
  `${n} Rotation ${n === 1 ? 'Slot' : 'Slots'} • Dynamic Composition`;

export const SCRATCHPAD =
  '# zorvi Script\ntracks = library.all().shuffle().limit(20)\nplaylist.set(tracks)';
