// Filters, selection rules, texts and entries of the "Add from Library" dialog.

export interface LibraryTrack {
  path: string;
  title: string;
  artist?: string | null;
  album?: string | null;
  durationSecs: number;
  genresJson?: string | null;
  [key: string]: unknown;
}

export interface LibraryCategory {
  id: string;
  name: string;
  paths: string[];
}

export interface PickerEntry {
  path: string;
  title: string;
  artist?: string;
  album?: string;
  durationSecs: number;
  softScore: number;
  coverArt?: string;
}

export const CATEGORIES_KEY = 'zorvi-library-folders';

export const TRACKS_FILTER = { query: null, genre: null, sort: 'title', limit: 5000, offset: 0 };

export function readCategories(storage: Pick<Storage, 'getItem'> | null): LibraryCategory[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(CATEGORIES_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter((c) => c !== null && typeof c === 'object' && typeof c.id === 'string')
      .map((c) => ({
        id: c.id,
        name: typeof c.name === 'string' ? c.name : c.id,
        paths: Array.isArray(c.paths) ? c.paths.filter((p: unknown) => typeof p === 'string') : [],
      }));
  } catch {
    return [];
  }
}

export function trackGenres(t: LibraryTrack): string[] {
  if (!t.genresJson) return [];
  try {
    const g: unknown = JSON.parse(t.genresJson);
    return Array.isArray(g) ? g.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export interface PickerFilter {
  category: LibraryCategory | null;
  genre: string;
  search: string;
}

export function visibleTracks(tracks: readonly LibraryTrack[], f: PickerFilter): LibraryTrack[] {
  // Paths are compared as stored: a backslash is an ordinary file-name character here.
  const prefixes = f.category?.paths ?? [];
  const needle = f.search.trim().toLowerCase();
  return tracks.filter((t) => {
    if (prefixes.length > 0 && !prefixes.some((p) => t.path.startsWith(p))) return false;
    if (f.genre !== '' && !trackGenres(t).includes(f.genre)) return false;
    if (needle !== '') {
      const hay = [t.title, t.artist, t.album].map((v) =>
        typeof v === 'string' ? v.toLowerCase() : '',
      );
      if (!hay.some((v) => v.includes(needle))) return false;
    }
    return true;
  });
}

/** Acts on the visible rows only; selected rows outside them keep their state. */
export function toggleAllVisible(
  selected: ReadonlySet<string>,
  visible: readonly LibraryTrack[],
): Set<string> {
  const next = new Set(selected);
  const all = visible.length > 0 && visible.every((t) => selected.has(t.path));
  for (const t of visible) {
    if (all) next.delete(t.path);
    else next.add(t.path);
  }
  return next;
}

export function toggleOne(selected: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selected);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

export function toEntry(
  t: LibraryTrack,
  coverOf: (path: string) => string | null | undefined,
): PickerEntry {
  const e: PickerEntry = {
    path: t.path,
    title: t.title,
    durationSecs: t.durationSecs,
    softScore: 0,
  };
  if (t.artist) e.artist = t.artist;
  if (t.album) e.album = t.album;
  const cover = coverOf(t.path);
  if (typeof cover === 'string' && cover !== '') e.coverArt = cover;
  return e;
}

/** The whole selection, hidden rows too, in the order the library gave. */
export function selectedEntries(
  tracks: readonly LibraryTrack[],
  selected: ReadonlySet<string>,
  coverOf: (path: string) => string | null | undefined,
): PickerEntry[] {
  return tracks.filter((t) => selected.has(t.path)).map((t) => toEntry(t, coverOf));
}

export const countText = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function headerText(visible: number, selected: number): string {
  return countText(visible, 'track') + (selected > 0 ? ` · ${selected} selected` : '');
}

export function footerText(selected: number): string {
  return selected > 0
    ? `${countText(selected, 'track')} selected`
    : 'Click tracks or use checkboxes to select';
}

export function insertLabel(selected: number): string {
  return selected > 0 ? `Insert (${selected})` : 'Insert Selected';
}

export function durationText(secs: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
