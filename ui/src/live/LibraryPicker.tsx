import { useEffect, useMemo, useState } from 'react';
import { coverArtCache } from '../frame/controls/coverArt';
import { CoverArtImage } from '../frame/controls/CoverArtImage';
import { SelectMenu } from '../frame/controls/SelectMenu';
import { valueStore, useValue } from '../frame/store';
import { invoke } from '../shell';
import {
  TRACKS_FILTER,
  durationText,
  footerText,
  headerText,
  insertLabel,
  readCategories,
  selectedEntries,
  toEntry,
  toggleAllVisible,
  toggleOne,
  visibleTracks,
  type LibraryCategory,
  type LibraryTrack,
  type PickerEntry,
} from './libraryPickerModel';

export interface LibraryPickerProps {
  onInsert(entries: PickerEntry[]): void;
  onClose(): void;
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const coverOf = (path: string) => coverArtCache.peek(path);

export function LibraryPicker({ onInsert, onClose }: LibraryPickerProps) {
  const [loading, setLoading] = useState(true);
  const [tracks, setTracks] = useState<LibraryTrack[]>([]);
  const [genres, setGenres] = useState<string[]>([]);
  const [categories] = useState<LibraryCategory[]>(() => readCategories(localStore()));
  const [search, setSearch] = useState('');
  const [categoryId, setCategoryId] = useState<string | null>(null);
  const [genre, setGenre] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let live = true;
    Promise.all([
      invoke<unknown>('get_library_tracks', { filter: TRACKS_FILTER }),
      invoke<unknown>('get_library_genres'),
    ])
      .then(([t, g]) => {
        if (!live) return;
        setTracks(Array.isArray(t) ? (t as LibraryTrack[]) : []);
        setGenres(Array.isArray(g) ? g.filter((x): x is string => typeof x === 'string') : []);
      })
      .catch((e) => console.error('Library load failed:', e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  // Escape anywhere in the window, before any control below gets to swallow it.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [onClose]);

  const category = categories.find((c) => c.id === categoryId) ?? null;
  const visible = useMemo(
    () => visibleTracks(tracks, { category, genre, search }),
    [tracks, category, genre, search],
  );
  const allSelected = visible.length > 0 && visible.every((t) => selected.has(t.path));
  const count = selected.size;

  const insert = () => {
    if (count === 0) return;
    onInsert(selectedEntries(tracks, selected, coverOf));
    setSelected(new Set());
  };

  return (
    <div
      className="dialog-backdrop"
      data-testid="library-picker"
      onClick={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        className="dialog-panel picker-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Add from Library"
      >
        <div className="dialog-header">
          <div>
            <h2 className="dialog-title">Add from Library</h2>
            <div className="picker-count" data-testid="picker-count">
              {headerText(visible.length, count)}
            </div>
          </div>
          <button
            type="button"
            className="dialog-close"
            aria-label="Close"
            title="Close"
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        <div className="picker-filters">
          <input
            type="search"
            className="picker-search"
            placeholder="Search..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {categories.length > 0 && (
            <SelectMenu
              size="sm"
              placeholder="All Folders"
              value={categoryId ?? ''}
              options={[
                { value: '', label: 'All Folders' },
                ...categories.map((c) => ({ value: c.id, label: c.name })),
              ]}
              onChange={(v) => setCategoryId(v === '' ? null : v)}
            />
          )}
          {genres.length > 0 && (
            <SelectMenu
              size="sm"
              placeholder="All Genres"
              value={genre}
              options={[
                { value: '', label: 'All Genres' },
                ...genres.map((g) => ({ value: g, label: g })),
              ]}
              onChange={setGenre}
            />
          )}
        </div>
        <div className="picker-list">
          {loading ? (
            <div className="picker-empty">
              <span className="spinner" aria-label="Loading" />
            </div>
          ) : visible.length === 0 ? (
            <div className="picker-empty">No tracks found</div>
          ) : (
            <>
              <label className="picker-row picker-all">
                <input
                  type="checkbox"
                  checked={allSelected}
                  onChange={() => setSelected((s) => toggleAllVisible(s, visible))}
                />
                <span>Select all ({visible.length})</span>
              </label>
              {visible.map((t) => {
                const on = selected.has(t.path);
                return (
                  <div
                    key={t.path}
                    className={'picker-row' + (on ? ' selected' : '')}
                    role="option"
                    aria-selected={on}
                    tabIndex={0}
                    onClick={() => setSelected((s) => toggleOne(s, t.path))}
                    onKeyDown={(e) => {
                      if (e.target !== e.currentTarget || (e.key !== ' ' && e.key !== 'Enter'))
                        return;
                      e.preventDefault();
                      setSelected((s) => toggleOne(s, t.path));
                    }}
                  >
                    <input type="checkbox" checked={on} readOnly tabIndex={-1} />
                    <CoverArtImage
                      className="picker-cover"
                      path={t.path}
                      alt={t.title || 'Cover'}
                    />
                    <div className="picker-text">
                      <div className="picker-title">{t.title}</div>
                      <div className="picker-artist">{t.artist ?? ''}</div>
                    </div>
                    <span className="picker-duration">{durationText(t.durationSecs)}</span>
                    <button
                      type="button"
                      className="picker-add"
                      title="Add to playlist"
                      aria-label="Add to playlist"
                      onClick={(e) => {
                        e.stopPropagation();
                        onInsert([toEntry(t, coverOf)]);
                      }}
                    >
                      +
                    </button>
                  </div>
                );
              })}
            </>
          )}
        </div>
        <div className="picker-footer">
          <span className="picker-footer-text">{footerText(count)}</span>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={count === 0} onClick={insert}>
            {insertLabel(count)}
          </button>
        </div>
      </div>
    </div>
  );
}

interface PickerRequest {
  id: number;
  onInsert(entries: PickerEntry[]): void;
  onClose(): void;
}

const pickerRequest = valueStore<PickerRequest | null>(null);
let nextRequest = 1;

/** Opens the picker for a caller that keeps it open until it calls close itself. */
export function showLibraryPicker(
  onInsert: (entries: PickerEntry[]) => void,
  onClose: () => void,
): () => void {
  const id = nextRequest++;
  pickerRequest.set({ id, onInsert, onClose });
  return () => pickerRequest.set((r) => (r?.id === id ? null : r));
}

/** Resolves with the first inserted entries (closing then), or an empty list when closed. */
export function openLibraryPicker(): Promise<PickerEntry[]> {
  return new Promise((resolve) => {
    let close = () => {};
    close = showLibraryPicker(
      (entries) => {
        close();
        resolve(entries);
      },
      () => {
        close();
        resolve([]);
      },
    );
  });
}

export function LibraryPickerHost() {
  const request = useValue(pickerRequest);
  if (!request) return null;
  return <LibraryPicker key={request.id} onInsert={request.onInsert} onClose={request.onClose} />;
}
