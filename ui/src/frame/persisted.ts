// Stores that live in the webview's local storage. Reading never fails (defaults stand in
// for anything missing or unreadable) and writing failures are ignored: the page works the
// same without storage, it only forgets.
import { derivedStore, valueStore, type ValueStore } from './store';

export type StorageAccess = () => Pick<Storage, 'getItem' | 'setItem'> | null;

export function persistedStore<T>(
  key: string,
  fallback: () => T,
  storage: StorageAccess,
  accept: (value: unknown) => value is T,
): ValueStore<T> {
  let initial = fallback();
  try {
    const text = storage()?.getItem(key);
    if (text) {
      const parsed: unknown = JSON.parse(text);
      if (accept(parsed)) initial = parsed;
    }
  } catch {
    // unavailable or unreadable: keep the default
  }
  const store = valueStore<T>(initial);
  const write = (value: T) => {
    try {
      storage()?.setItem(key, JSON.stringify(value));
    } catch {
      // full or unavailable
    }
  };
  store.subscribe(write);
  // Written back at once, so an unreadable value is replaced before anyone reads it again.
  write(initial);
  return store;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

const isTagMap = (v: unknown): v is Record<string, string[]> =>
  isPlainObject(v) &&
  Object.values(v).every((tags) => Array.isArray(tags) && tags.every((t) => typeof t === 'string'));

const isNoteMap = (v: unknown): v is Record<string, string> =>
  isPlainObject(v) && Object.values(v).every((n) => typeof n === 'string');

export interface LoopingSource {
  tracks: unknown[];
  name: string;
  smartId?: string;
  behaviour?: unknown;
}

const isLoopingSource = (v: unknown): v is LoopingSource | null =>
  v === null || (isPlainObject(v) && Array.isArray(v.tracks) && typeof v.name === 'string');

export function createLocalStores(storage: StorageAccess) {
  const trackTags = persistedStore<Record<string, string[]>>(
    'zorvi-track-tags',
    () => ({}),
    storage,
    isTagMap,
  );
  const trackNotes = persistedStore<Record<string, string>>(
    'zorvi-track-notes',
    () => ({}),
    storage,
    isNoteMap,
  );
  const loopingPlaylistStore = persistedStore<LoopingSource | null>(
    'zorvi-looping-playlist',
    () => null,
    storage,
    isLoopingSource,
  );
  const allTags = derivedStore([trackTags], () => {
    const all = new Set<string>();
    for (const tags of Object.values(trackTags.get())) for (const t of tags) all.add(t);
    return [...all].sort((a, b) => a.localeCompare(b));
  });

  return {
    trackTags,
    trackNotes,
    loopingPlaylistStore,
    allTags,
    setTrackTags(path: string, tags: string[]) {
      trackTags.set((current) => {
        const next = { ...current };
        if (tags.length === 0) delete next[path];
        else next[path] = [...tags];
        return next;
      });
    },
    setTrackNote(path: string, text: string) {
      const note = text.trim();
      trackNotes.set((current) => {
        const next = { ...current };
        if (note === '') delete next[path];
        else next[path] = note;
        return next;
      });
    },
    setLoopingSource(tracks: unknown[], name: string, smartId?: string, behaviour?: unknown) {
      const source: LoopingSource = { tracks, name };
      if (smartId !== undefined) source.smartId = smartId;
      if (behaviour !== undefined) source.behaviour = behaviour;
      loopingPlaylistStore.set(source);
    },
    clearLoopingSource() {
      loopingPlaylistStore.set(null);
    },
  };
}
