// Rules of the Content Library workspace and its browser: categories, which dropped paths it
// takes, texts, the library filter and the queue items handed to the Live workspace.
import { isAudioPath } from '../../frame/audioFiles';
import { lastComponent } from '../../frame/paths';
import {
  CATEGORIES_KEY,
  trackGenres,
  type LibraryCategory,
  type LibraryTrack,
} from '../../live/libraryPickerModel';
import { minutesText } from '../../live/queue/queueItems';
import type { LiveQueueItem } from '../../live/types';

export { CATEGORIES_KEY, trackGenres, type LibraryCategory, type LibraryTrack };

export const DEFAULT_CATEGORIES: readonly LibraryCategory[] = [
  { id: 'f1', name: 'Music Library', paths: [] },
  { id: 'f2', name: 'Sound Effects', paths: [] },
  { id: 'f3', name: 'Commercials', paths: [] },
  { id: 'f4', name: 'Station IDs', paths: [] },
  { id: 'f5', name: 'Voice Overs', paths: [] },
];

const defaults = () => DEFAULT_CATEGORIES.map((c) => ({ ...c, paths: [] }));

const isCategory = (c: unknown): c is LibraryCategory => {
  if (c === null || typeof c !== 'object') return false;
  const r = c as Record<string, unknown>;
  return (
    typeof r.id === 'string' &&
    typeof r.name === 'string' &&
    Array.isArray(r.paths) &&
    r.paths.every((p) => typeof p === 'string')
  );
};

/** The stored categories, or the defaults when the key is absent or not valid JSON. */
export function loadCategories(storage: Pick<Storage, 'getItem'> | null): LibraryCategory[] {
  try {
    const text = storage?.getItem(CATEGORIES_KEY);
    if (text == null) return defaults();
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return defaults();
    return parsed.filter(isCategory).map((c) => ({ id: c.id, name: c.name, paths: [...c.paths] }));
  } catch {
    return defaults();
  }
}

export function saveCategories(
  storage: Pick<Storage, 'setItem'> | null,
  categories: readonly LibraryCategory[],
): void {
  try {
    storage?.setItem(CATEGORIES_KEY, JSON.stringify(categories));
  } catch {
    // unavailable or full: the page goes on without storing
  }
}

/** A folder (its own name has no dot) or an audio file. */
export const isTakenPath = (path: string) =>
  !lastComponent(path).includes('.') || isAudioPath(path);

/**
 * Adds paths to a category: the new category list and the paths to scan (duplicates removed),
 * or null when nothing is taken.
 */
export function addPathsToCategory(
  categories: readonly LibraryCategory[],
  id: string,
  paths: readonly string[],
): { categories: LibraryCategory[]; scan: string[] } | null {
  const taken = paths.filter(isTakenPath);
  if (taken.length === 0) return null;
  const scan = [...new Set(taken)];
  let found = false;
  const next = categories.map((c) => {
    if (c.id !== id) return c;
    found = true;
    return { ...c, paths: [...c.paths, ...scan.filter((p) => !c.paths.includes(p))] };
  });
  return found ? { categories: next, scan } : null;
}

export function categoryName(typed: string): string {
  return typed.trim() || 'Unnamed';
}

export function durationWords(secs: number | undefined): string {
  if (secs === undefined || !Number.isFinite(secs)) return '—';
  const s = Math.max(0, secs);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

export function countWords(n: number | undefined): string {
  return n === undefined || !Number.isFinite(n) ? '—' : n.toLocaleString();
}

export const durationText = minutesText;

/** The file name a row shows, or null. */
export function fileNameOf(path: string): string | null {
  const last = lastComponent(path);
  if (!last.includes('.') || last.includes('?') || last.startsWith('api')) return null;
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

export function missingText(n: number): string {
  return `${n} ${n === 1 ? 'Track' : 'Tracks'} Missing`;
}

/** A typed tag as stored: trimmed, leading "#" removed; null when nothing is left. */
export function normaliseTag(typed: string): string | null {
  const t = typed.trim().replace(/^#+/, '');
  return t === '' ? null : t;
}

export function addTag(tags: readonly string[], typed: string): string[] | null {
  const t = normaliseTag(typed);
  if (t === null || tags.includes(t)) return null;
  return [...tags, t];
}

export function sampleRateText(rate: number | undefined | null): string {
  if (!rate) return '44.1 kHz';
  return `${Math.round(rate / 100) / 10} kHz`;
}

export function channelsText(n: number | undefined | null): string {
  if (!n || n === 2) return 'Stereo';
  return n === 1 ? 'Mono' : `${n} Channels`;
}

export function peaksOf(text: unknown): number[] | undefined {
  if (typeof text !== 'string' || text.length <= 2) return undefined;
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === 'number')
      ? v
      : undefined;
  } catch {
    return undefined;
  }
}

/** The queue item of a library track; absent values are left out. */
export function queueItemOf(
  t: LibraryTrack,
  coverOf: (path: string) => string | null | undefined,
): LiveQueueItem {
  const item: LiveQueueItem = {
    id: String(t.id),
    title: t.title,
    duration: Number.isFinite(t.durationSecs) ? t.durationSecs : 0,
    url: t.path,
  };
  const genre = trackGenres(t)[0];
  const year = typeof t.year === 'number' ? t.year : undefined;
  const cover = coverOf(t.path);
  const optional: Record<string, unknown> = {
    artist: t.artist ?? undefined,
    album: t.album ?? undefined,
    genre,
    year,
    waveformPeaks: peaksOf(t.waveformPeaksJson),
    coverArt: typeof cover === 'string' && cover !== '' ? cover : undefined,
  };
  for (const [k, v] of Object.entries(optional)) if (v !== undefined && v !== null) item[k] = v;
  return item;
}

export type SortKey = 'title' | 'artist' | 'album' | 'duration';

export interface FilterInput {
  search: string;
  sort: SortKey;
  descending: boolean;
  /** The selected category's paths, or null for "All Tracks". */
  categoryPaths: readonly string[] | null;
  tagFilter: string;
  trackTags: Readonly<Record<string, readonly string[]>>;
}

/** The library filter of a load, without paging. */
export function libraryFilter(f: FilterInput): Record<string, unknown> {
  const query = f.search.trim();
  const filter: Record<string, unknown> = {
    query: query === '' ? null : query,
    genre: null,
    sort: f.sort,
    descending: f.descending,
  };
  if (f.categoryPaths) filter.pathPrefixes = [...f.categoryPaths];
  if (f.tagFilter !== '') {
    const paths = Object.entries(f.trackTags)
      .filter(([, tags]) => tags.includes(f.tagFilter))
      .map(([path]) => path);
    filter.tagMatch = { genre: f.tagFilter, paths };
  }
  return filter;
}

/** Heading click: the same key flips the direction, another starts ascending. */
export function nextSort(
  current: { key: SortKey; descending: boolean },
  key: SortKey,
): { key: SortKey; descending: boolean } {
  return current.key === key
    ? { key, descending: !current.descending }
    : { key, descending: false };
}

export function popoverPosition(
  anchor: { right: number; top: number; bottom: number },
  win: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(8, Math.min(anchor.right - 320, win.width - 328));
  let top = anchor.bottom + 6;
  if (top + 360 > win.height) top = anchor.top - 366;
  return { left, top };
}

export function menuPosition(
  pointer: { x: number; y: number },
  win: { width: number; height: number },
): { x: number; y: number } {
  return { x: Math.min(pointer.x, win.width - 240), y: Math.min(pointer.y, win.height - 220) };
}

export type EmptyState =
  | { title: 'Category is empty'; hint: string }
  | { title: 'No tracks match filters'; hint: string }
  | { title: 'Library is empty'; hint: string };

export function emptyState(categorySelected: boolean, search: string, tag: string): EmptyState {
  if (categorySelected && search === '' && tag === '')
    return {
      title: 'Category is empty',
      hint: 'Use the "Add Assets" button above to populate this category',
    };
  if (search !== '' || tag !== '')
    return { title: 'No tracks match filters', hint: 'Try clearing search or tag filters' };
  return {
    title: 'Library is empty',
    hint: 'Select a folder on your computer to import audio tracks',
  };
}
