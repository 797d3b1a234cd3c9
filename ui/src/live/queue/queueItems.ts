// Live queue items: built from the back end's records, made unique, turned into the entries
// the back end's queue accepts, and the texts the panel shows of them.
import { stem } from '../../frame/paths';
import type { LiveQueueItem } from '../types';

type Rec = Record<string, unknown>;

const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined =>
  typeof v === 'string' && v !== '' ? v : undefined;
const seconds = (v: unknown): number =>
  typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0;

function withOptional(item: LiveQueueItem, fields: Rec): LiveQueueItem {
  for (const [k, v] of Object.entries(fields)) if (v !== undefined) item[k] = v;
  return item;
}

/** A `PlaylistEntry`; `cover` says whether its cover art comes along. */
export function itemFromEntry(
  entry: unknown,
  newId: () => string,
  cover: boolean,
  coverOf?: (path: string) => string | null | undefined,
): LiveQueueItem | null {
  if (!isRec(entry)) return null;
  const url = typeof entry.path === 'string' ? entry.path : '';
  const item: LiveQueueItem = {
    id: newId(),
    title: typeof entry.title === 'string' ? entry.title : '',
    duration: seconds(entry.durationSecs),
    url,
  };
  let coverArt: string | undefined;
  if (cover) coverArt = text(entry.coverArt) ?? (url && coverOf ? text(coverOf(url)) : undefined);
  return withOptional(item, {
    artist: text(entry.artist),
    album: text(entry.album),
    musicalKey: text(entry.musicalKey),
    coverArt,
  });
}

export function itemsFromEntries(
  entries: unknown,
  newId: () => string,
  cover: boolean,
  coverOf?: (path: string) => string | null | undefined,
): LiveQueueItem[] {
  if (!Array.isArray(entries)) return [];
  return entries
    .map((e) => itemFromEntry(e, newId, cover, coverOf))
    .filter((i): i is LiveQueueItem => i !== null);
}

/** A slot of `queue_snapshot`: the slot's id stays the item's id. */
export function itemFromSlot(slot: unknown, newId: () => string): LiveQueueItem | null {
  if (!isRec(slot) || !isRec(slot.entry)) return null;
  const e = slot.entry;
  const item: LiveQueueItem = {
    id: typeof slot.slotId === 'string' && slot.slotId !== '' ? slot.slotId : newId(),
    title: typeof e.title === 'string' ? e.title : '',
    duration: seconds(e.durationSecs),
    url: typeof e.path === 'string' ? e.path : '',
  };
  return withOptional(item, { artist: text(e.artist) });
}

/** Anything another view hands over (library browser, playlists): the fields the queue reads. */
export function normaliseItem(raw: unknown): LiveQueueItem | null {
  if (!isRec(raw)) return null;
  const item: LiveQueueItem = { ...raw } as LiveQueueItem;
  item.id = typeof raw.id === 'string' ? raw.id : '';
  item.title = typeof raw.title === 'string' ? raw.title : '';
  item.duration = seconds(raw.duration);
  item.url = typeof raw.url === 'string' ? raw.url : '';
  for (const k of ['artist', 'album', 'coverArt', 'musicalKey'] as const) {
    if (raw[k] !== undefined && typeof raw[k] !== 'string') delete item[k];
  }
  if (raw.waveformPeaks !== undefined && !Array.isArray(raw.waveformPeaks)) {
    delete item.waveformPeaks;
  }
  return item;
}

/**
 * Gives an item a new id when it has none, or when its id is already queued or was used earlier
 * in the same batch.
 */
export function uniqueIds(
  queued: readonly LiveQueueItem[],
  batch: readonly LiveQueueItem[],
  newId: () => string,
): LiveQueueItem[] {
  const seen = new Set(queued.map((i) => i.id));
  return batch.map((item) => {
    let id = item.id;
    while (!id || seen.has(id)) id = newId();
    seen.add(id);
    return id === item.id ? item : { ...item, id };
  });
}

/** The entry `queue_push` takes for an item added to the queue. */
export function pushEntry(item: LiveQueueItem) {
  return {
    path: item.url ?? '',
    title: item.title,
    artist: item.artist ?? null,
    album: null,
    durationSecs: item.duration,
    bpm: null,
    cueInSecs: null,
    cueOutSecs: null,
    crossfadeOverride: null,
    softScore: 0,
  };
}

/** The entry pushed when the local queue is handed to an empty back-end queue at start-up. */
export function restoreEntry(item: LiveQueueItem) {
  const bpm = typeof item.bpm === 'number' && Number.isFinite(item.bpm) ? item.bpm : null;
  return {
    path: item.url,
    title: item.title,
    artist: item.artist ?? null,
    album: item.album ?? null,
    durationSecs: item.duration,
    bpm,
    softScore: 0,
  };
}

/** Minutes (not wrapped into hours), a colon and two-digit seconds. */
export function minutesText(secs: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(secs) ? secs : 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function headerText(items: readonly LiveQueueItem[]): string {
  const total = items.reduce((sum, i) => sum + (Number.isFinite(i.duration) ? i.duration : 0), 0);
  return `${items.length} Tracks Loaded • ${minutesText(total)}`;
}

/** Rows the search shows, each with its position in the whole queue. */
export function visibleRows(
  items: readonly LiveQueueItem[],
  search: string,
): { item: LiveQueueItem; index: number }[] {
  const q = search.toLowerCase();
  const rows = items.map((item, index) => ({ item, index }));
  if (q === '') return rows;
  return rows.filter(
    ({ item }) =>
      item.title.toLowerCase().includes(q) || (item.artist ?? '').toLowerCase().includes(q),
  );
}

/** The last path component without its extension. */
export const baseName = stem;

/** What the rows area says when no row shows: the standby notice only without a search. */
export function emptyRowsText(
  search: string,
  standbyArmed: boolean,
  standbyName: string | null,
): { standby: string } | { text: string } {
  if (search === '' && standbyArmed && standbyName) {
    return {
      standby: `After the current playing track, Auto DJ will continue with ${standbyName}.`,
    };
  }
  return { text: search !== '' ? 'No results found' : 'The queue is currently empty' };
}

export const countLabel = (n: number) => `${n} ${n === 1 ? 'track' : 'tracks'}`;
