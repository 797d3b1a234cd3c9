import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { coverArtCache } from '../../frame/controls/coverArt';
import { CoverWatch } from '../../frame/controls/coverArtCache';
import { COVER_PLACEHOLDER } from '../../frame/controls/CoverArtImage';
import { VirtualList } from '../../frame/controls/VirtualList';
import { afterFrame, onFrame } from '../../frame/frames';
import { confirmDialog } from '../../frame/modals';
import { setTrackNote, setTrackTags, trackNotes, trackTags } from '../../frame/state';
import { useValue } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import { dialog, invoke, listen } from '../../shell';
import { lastComponent } from '../../frame/paths';
import type { LiveQueueItem } from '../../live/types';
import { LibraryPager } from './libraryPager';
import { libraryView } from './libraryView';
import {
  addTag,
  channelsText,
  durationText,
  emptyState,
  fileNameOf,
  libraryFilter,
  menuPosition,
  missingText,
  nextSort,
  popoverPosition,
  queueItemOf,
  sampleRateText,
  trackGenres,
  type LibraryCategory,
  type LibraryTrack,
  type SortKey,
} from './libraryModel';

export interface LibraryBrowserProps {
  initialized: boolean;
  search: string;
  /** performance.now() of the search's last change; the wait runs from it. */
  searchAt?: number;
  tagFilter: string;
  category: LibraryCategory | null;
  onAddFiles(id: string): void;
  onAddFolder(id: string): void;
  onAddToQueue(items: LiveQueueItem[]): void;
  /** Tracks left the library: the workspace's counts are read again. */
  onRemoved?(): void;
}

const ROW_HEIGHT = 52;
const SEARCH_WAIT_MS = 200;
/** Rows beyond the view whose covers are asked for too: the list draws as many. */
const COVER_OVERSCAN = 8;
const coverOf = (path: string) => coverArtCache.peek(path);

interface Scan {
  scanned: number;
  total: number;
  file: string;
}

interface Popover {
  track: LibraryTrack;
  tab: 'tags' | 'note' | 'info';
  left: number;
  top: number;
}

const HEADINGS: { key: SortKey; label: string }[] = [
  { key: 'title', label: 'Title' },
  { key: 'artist', label: 'Artist' },
  { key: 'album', label: 'Album' },
];

const libraryPlaceholder = () => <div className="library-row placeholder" />;

export function LibraryBrowser(props: LibraryBrowserProps) {
  const { initialized, search, tagFilter, category } = props;
  const tags = useValue(trackTags);
  const notes = useValue(trackNotes);
  const [sort, setSort] = useState<{ key: SortKey; descending: boolean }>({
    key: 'title',
    descending: false,
  });
  const [query, setQuery] = useState(search);
  const [version, redraw] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [selection, setSelection] = useState<Map<number, LibraryTrack>>(new Map());
  const [missing, setMissing] = useState<Set<string>>(new Set());
  const [scan, setScan] = useState<Scan | null>(null);
  const [menu, setMenu] = useState<{ track: LibraryTrack; x: number; y: number } | null>(null);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [typedTag, setTypedTag] = useState('');
  const [assetsMenu, setAssetsMenu] = useState(false);
  const range = useRef({ first: 0, last: 0 });

  const pager = useMemo(
    () =>
      new LibraryPager(
        (cmd, args) => invoke(cmd as 'get_library_tracks', args),
        // Drawn in the task the answer came in: the rows show in the next frame.
        () => flushSync(() => redraw((n) => n + 1)),
        (e) => {
          console.warn('Library load failed:', e);
          setNotice(failureMessage(e));
        },
      ),
    [],
  );

  // Operator tags matter to the filter only while a tag filter is set.
  const tagKey = tagFilter === '' ? '' : JSON.stringify(tags);
  const filterFor = (text: string) =>
    libraryFilter({
      search: text,
      sort: sort.key,
      descending: sort.descending,
      categoryPaths: category ? category.paths : null,
      tagFilter,
      trackTags: tagFilter === '' ? {} : tags,
    });
  const filterNow = useRef(filterFor);
  filterNow.current = filterFor;
  const filter = useMemo(
    () => filterFor(query),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [query, sort, category?.id, category?.paths, tagFilter, tagKey],
  );

  // The filter whose load was started last, so the render after the search's own start does
  // not read it again.
  const started = useRef<string | null>(null);
  const loadFilter = useCallback(
    async (f: Record<string, unknown>, applying?: () => void) => {
      started.current = JSON.stringify(f);
      const ok = await pager.load(f, applying);
      // A failed or overtaken load still leaves its own state set.
      if (!ok) applying?.();
      if (ok) {
        setNotice(null);
        setLoaded(true);
        pager.ensure(range.current.first, range.current.last);
      }
    },
    [pager],
  );
  const load = useCallback(() => loadFilter(filter), [loadFilter, filter]);
  const loadNow = useRef(load);
  loadNow.current = load;

  useEffect(() => {
    if (!initialized) {
      started.current = null;
      return;
    }
    if (started.current !== JSON.stringify(filter)) void load();
  }, [initialized, load]);

  // The search waits for typing to pause; the other inputs load at once.
  const searchAt = props.searchAt;
  const initializedNow = useRef(initialized);
  const searchSeq = useRef(0);
  initializedNow.current = initialized;
  useEffect(() => {
    // Counted from the keystroke, so the render that brought the new text is not added to it.
    const since = searchAt === undefined ? 0 : Math.max(0, performance.now() - searchAt);
    const t = window.setTimeout(
      () => {
        // The new query is drawn with the answer's rows: a render while the read is out would
        // only hold the answer up.
        // An overtaken search sets nothing: the newer one's text comes with its own answer.
        const mine = ++searchSeq.current;
        const commit = () => {
          if (mine === searchSeq.current) setQuery(search);
        };
        const f = filterNow.current(search);
        if (initializedNow.current && started.current !== JSON.stringify(f))
          void loadFilter(f, commit);
        else flushSync(commit);
      },
      Math.max(0, SEARCH_WAIT_MS - since),
    );
    return () => window.clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search]);

  const checkMissing = useCallback(() => {
    invoke<unknown>('get_missing_library_tracks').then(
      (m) =>
        setMissing(
          new Set(Array.isArray(m) ? m.filter((x): x is string => typeof x === 'string') : []),
        ),
      (e) => console.error('Failed to check missing tracks:', e),
    );
  }, []);

  // Reading every file is slow on a large library: only at opening and after changes of files.
  useEffect(() => {
    if (initialized) checkMissing();
  }, [initialized, checkMissing]);

  const count = pager.count ?? 0;
  useEffect(() => {
    libraryView.set((v) => ({
      ...v,
      selection: [...selection.keys()],
      count: pager.count,
      pages: pager.state.pages,
      missing: [...missing],
    }));
  });

  // Scan progress arrives per file; the display follows once per frame. Subscribed once: a new
  // filter must not drop and renew the listeners (an update could fall in between).
  const scanRef = useRef<{ pending: Scan | null; hide: number | null }>({
    pending: null,
    hide: null,
  });
  useEffect(() => {
    const s = scanRef.current;
    const finish = () => {
      if (s.hide !== null) window.clearTimeout(s.hide);
      s.hide = window.setTimeout(() => {
        s.hide = null;
        s.pending = null;
        setScan(null);
        void loadNow.current();
        checkMissing();
      }, 600);
    };
    const offProgress = listen<{ scanned?: number; total?: number; currentFile?: string }>(
      'library-scan-progress',
      (p) => {
        if (s.hide !== null) {
          window.clearTimeout(s.hide);
          s.hide = null;
        }
        const scanned = Number(p?.scanned) || 0;
        const total = Number(p?.total) || 0;
        s.pending = { scanned, total, file: lastComponent(String(p?.currentFile ?? '')) };
        if (total > 0 && scanned >= total) finish();
      },
    );
    const offComplete = listen('library-scan-complete', () => finish());
    const offFrame = onFrame(() => {
      if (s.pending) {
        const next = s.pending;
        s.pending = null;
        setScan(next);
      }
    });
    return () => {
      offProgress();
      offComplete();
      offFrame();
      if (s.hide !== null) window.clearTimeout(s.hide);
    };
  }, [checkMissing]);

  useEffect(() => {
    if (!menu && !assetsMenu && !popover) return;
    const close = (e: MouseEvent) => {
      const t = e.target as HTMLElement;
      if (menu && !t.closest('.context-menu')) setMenu(null);
      if (assetsMenu && !t.closest('.assets-menu')) setAssetsMenu(false);
      if (popover && !t.closest('.details-popover')) setPopover(null);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [menu, assetsMenu, popover]);

  const toggle = (t: LibraryTrack) =>
    setSelection((s) => {
      const next = new Map(s);
      if (next.has(t.id as number)) next.delete(t.id as number);
      else next.set(t.id as number, t);
      return next;
    });

  const allSelected = count > 0 && selection.size >= count;
  const selectAll = async () => {
    if (allSelected) {
      setSelection(new Map());
      return;
    }
    const rows = await pager.allRows().catch((e) => {
      setNotice(failureMessage(e));
      return null;
    });
    if (rows) setSelection(new Map(rows.map((t) => [t.id as number, t])));
  };

  const onAddToQueue = useRef(props.onAddToQueue);
  onAddToQueue.current = props.onAddToQueue;
  const addToQueue = (list: LibraryTrack[]) => {
    if (list.length > 0) onAddToQueue.current(list.map((t) => queueItemOf(t, coverOf)));
  };

  const removeSelected = async () => {
    const list = [...selection.values()];
    const ok = await confirmDialog(
      `Remove ${list.length} track(s) from library?\n\nNote: this only removes them from the library database. Your actual files will not be deleted.`,
    );
    if (!ok) return;
    const gone = new Set<number>();
    for (const t of list) {
      try {
        await invoke('delete_track_from_library', { path: t.path });
        gone.add(t.id as number);
      } catch (e) {
        console.warn('Failed to delete track:', e);
        setNotice(failureMessage(e));
      }
    }
    setSelection(new Map());
    pager.removed(gone);
    if (gone.size > 0) props.onRemoved?.();
    checkMissing();
  };

  const removeOne = async (t: LibraryTrack) => {
    try {
      await invoke('delete_track_from_library', { path: t.path });
    } catch (e) {
      console.warn('Failed to delete track:', e);
      setNotice(failureMessage(e));
      return;
    }
    pager.removed(new Set([t.id as number]));
    props.onRemoved?.();
    setSelection((s) => {
      const next = new Map(s);
      next.delete(t.id as number);
      return next;
    });
    checkMissing();
  };

  const relocate = async (t: LibraryTrack) => {
    const dot = t.path.lastIndexOf('.');
    const ext = dot >= 0 && !t.path.slice(dot).includes('/') ? t.path.slice(dot + 1) : 'mp3';
    const answer = await dialog
      .open({
        multiple: false,
        title: `Locate file for "${t.title}"`,
        filters: [
          {
            name: 'Audio Files',
            extensions: [ext, 'mp3', 'flac', 'wav', 'm4a', 'aac', 'ogg', 'opus', 'aiff'],
          },
        ],
      })
      .catch(() => null);
    const newPath = Array.isArray(answer) ? answer[0] : answer;
    if (!newPath) return;
    try {
      const moved = await invoke<boolean>('relocate_library_track', { oldPath: t.path, newPath });
      if (!moved) return;
    } catch (e) {
      console.warn('Failed to relocate track:', e);
      setNotice(failureMessage(e));
      return;
    }
    const old = trackTags.get()[t.path];
    if (old && old.length > 0) setTrackTags(newPath, [...old]);
    await loadNow.current();
    checkMissing();
  };

  const importFolder = async () => {
    const folder = await dialog
      .open({ directory: true, multiple: false, title: 'Select Music Folder to Scan' })
      .catch(() => null);
    const path = Array.isArray(folder) ? folder[0] : folder;
    if (!path) return;
    setScan({ scanned: 0, total: 0, file: 'Starting scan…' });
    invoke('scan_folder', { folderPath: path }).catch((e) => console.error('Scan failed:', e));
  };

  const openPopover = (t: LibraryTrack, anchor: DOMRect, tab?: Popover['tab']) => {
    const has = (tags[t.path]?.length ?? 0) > 0 || notes[t.path] !== undefined;
    const at = popoverPosition(anchor, { width: window.innerWidth, height: window.innerHeight });
    setTypedTag('');
    setPopover({ track: t, tab: tab ?? (has ? 'tags' : 'info'), ...at });
  };

  // Covers of the rows drawn are asked for after the frame that shows the rows, from here and
  // not from each row, so drawing rows sends nothing and mounts no effect per row. Covers that
  // land draw the rows again, once a frame.
  const [coverVersion, coversLanded] = useState(0);
  const [covers] = useState(() => {
    const c = {
      after: null as (() => void) | null,
      landed: null as number | null,
      watch: new CoverWatch(coverArtCache, () => {
        c.landed ??= requestAnimationFrame(() => {
          c.landed = null;
          coversLanded((n) => n + 1);
        });
      }),
    };
    return c;
  });
  const watchCovers = useCallback(() => {
    covers.after ??= afterFrame(() => {
      covers.after = null;
      const { first, last } = range.current;
      const paths: string[] = [];
      for (let i = Math.max(0, first - COVER_OVERSCAN); i <= last + COVER_OVERSCAN; i++) {
        const t = pager.rowAt(i);
        if (t) paths.push(t.path);
      }
      covers.watch.show(paths);
    });
  }, [covers, pager]);
  useEffect(() => {
    watchCovers();
  }, [version, watchCovers]);
  useEffect(
    () => () => {
      covers.after?.();
      covers.after = null;
      if (covers.landed !== null) cancelAnimationFrame(covers.landed);
      covers.landed = null;
      covers.watch.show([]);
    },
    [covers],
  );

  const onRange = useCallback(
    (first: number, last: number) => {
      range.current = { first, last };
      pager.ensure(first, last);
      watchCovers();
    },
    [pager, watchCovers],
  );

  const drawRow = (i: number) => {
    const t = pager.rowAt(i);
    if (!t) return libraryPlaceholder();
    const isMissing = missing.has(t.path);
    const own = tags[t.path] ?? [];
    const note = notes[t.path];
    const file = fileNameOf(t.path);
    const year = typeof t.year === 'number' ? t.year : null;
    const genre = trackGenres(t)[0];
    const selected = selection.has(t.id as number);
    const cover = coverOf(t.path);
    return (
      <div
        className={`library-row${selected ? ' selected' : ''}${isMissing ? ' missing' : ''}`}
        data-testid="library-row"
        onClick={() => toggle(t)}
        onContextMenu={(e) => {
          e.preventDefault();
          const at = menuPosition(
            { x: e.clientX, y: e.clientY },
            { width: window.innerWidth, height: window.innerHeight },
          );
          setMenu({ track: t, ...at });
        }}
      >
        <span className="cell check">
          <input
            type="checkbox"
            aria-label="Select track"
            checked={selected}
            onChange={() => toggle(t)}
            onClick={(e) => e.stopPropagation()}
          />
        </span>
        <span className="cell title">
          {cover ? (
            <img
              key={t.path}
              className="row-cover"
              src={cover}
              alt={t.title || 'Cover'}
              loading="lazy"
              draggable={false}
              onError={(e) => {
                e.currentTarget.src = COVER_PLACEHOLDER;
              }}
            />
          ) : (
            // The placeholder is the style's one picture: an image element each would decode it per row.
            <span className="row-cover no-cover" role="img" aria-label={t.title || 'Cover'} />
          )}
          {isMissing && (
            <span
              className="missing-mark"
              title="File missing from disk. Right-click or click Relocate."
            >
              ⚠
            </span>
          )}
          <span className="title-lines">
            <span className="row-title" data-testid="row-title">
              {t.title}
            </span>
            <span className="row-sub">
              {file}
              {file && year !== null ? ' • ' : ''}
              {year ?? ''}
            </span>
          </span>
        </span>
        <span className="cell">{t.artist || '—'}</span>
        <span className="cell">{t.album || '—'}</span>
        <span className="cell tags">
          {genre && <span className="badge">{genre}</span>}
          {own.slice(0, 2).map((tag) => (
            <span key={tag} className="badge tag">
              #{tag}
            </span>
          ))}
          {own.length > 2 && <span className="badge">+{own.length - 2}</span>}
        </span>
        <span className="cell time">{durationText(t.durationSecs)}</span>
        <span className="cell actions" onClick={(e) => e.stopPropagation()}>
          {isMissing && (
            <button
              type="button"
              title="Relocate this missing audio file"
              onClick={() => void relocate(t)}
            >
              Relocate
            </button>
          )}
          {note !== undefined && (
            <span className="note-dot" aria-hidden>
              •
            </span>
          )}
          <button
            type="button"
            className="icon-button"
            aria-label="Track info and annotations"
            title="Track info and annotations"
            onClick={(e) => openPopover(t, e.currentTarget.getBoundingClientRect())}
          >
            {own.length > 0 || note !== undefined ? '★' : 'i'}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Add to Queue"
            title="Add to Queue"
            onClick={() => addToQueue([t])}
          >
            ＋
          </button>
        </span>
      </div>
    );
  };

  const drawNow = useRef(drawRow);
  drawNow.current = drawRow;
  // Rows are drawn again when what they show changes, not on each keystroke in the search field.
  const renderRow = useCallback(
    (i: number) => drawNow.current(i),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [version, tags, notes, missing, selection, coverVersion],
  );

  const heading = (key: SortKey, label: string) => (
    <button type="button" className="heading" onClick={() => setSort((s) => nextSort(s, key))}>
      {label}
      {sort.key === key ? (sort.descending ? ' ↓' : ' ↑') : ''}
    </button>
  );

  const empty = loaded && count === 0 ? emptyState(category !== null, search, tagFilter) : null;
  const statusLine = !scan && loaded && (
    <div className="status-line" data-testid="library-status">
      <span data-testid="tracks-found">{count} Tracks Found</span>
      <span className="missing-badge">
        {missing.size > 0 && <span data-testid="missing-count">{missingText(missing.size)}</span>}
        {/* Offered with nothing missing too: the check runs only when asked or after changes. */}
        <button type="button" title="Re-check files on disk" onClick={checkMissing}>
          Re-check
        </button>
      </span>
      {notice && (
        <span className="notice" role="alert" data-testid="library-notice">
          {notice}
          <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>
            ✕
          </button>
        </span>
      )}
    </div>
  );

  return (
    <div className="library-browser">
      <div className="browser-bar">
        {statusLine}
        {scan && (
          <div className="scan-display" data-testid="scan-display">
            <div className="scan-bar">
              <div
                style={{
                  width: `${scan.total > 0 ? Math.round((scan.scanned / scan.total) * 100) : 0}%`,
                }}
              />
            </div>
            <span data-testid="scan-count">
              {scan.scanned} / {scan.total}
            </span>
            <span className="scan-file">{scan.file}</span>
          </div>
        )}
        {category && (
          <div className="assets-menu">
            <button type="button" aria-label="Add Content" onClick={() => setAssetsMenu((o) => !o)}>
              Add Assets
            </button>
            {assetsMenu && (
              <div className="menu" role="menu">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => (setAssetsMenu(false), props.onAddFiles(category.id))}
                >
                  Add Files <small>Select specific audio files</small>
                </button>
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => (setAssetsMenu(false), props.onAddFolder(category.id))}
                >
                  Add Directory <small>Recursive scan with subfolders</small>
                </button>
              </div>
            )}
          </div>
        )}
      </div>
      {selection.size > 0 && (
        <div className="selection-bar" data-testid="selection-bar">
          <span>{selection.size} Selected</span>
          <button
            type="button"
            onClick={() => {
              addToQueue([...selection.values()]);
              setSelection(new Map());
            }}
          >
            Add to Queue
          </button>
          <button type="button" onClick={() => void removeSelected()}>
            Remove
          </button>
          <button type="button" onClick={() => setSelection(new Map())}>
            Cancel
          </button>
        </div>
      )}
      {!loaded && <div className="empty-state">Loading Library...</div>}
      {empty && (
        <div className="empty-state" data-testid="library-empty">
          <h3>{empty.title}</h3>
          <p>{empty.hint}</p>
          {empty.title === 'Library is empty' && (
            <button type="button" className="primary" onClick={() => void importFolder()}>
              Import Audio Folder
            </button>
          )}
        </div>
      )}
      {/* Kept while a result is empty, so the next one draws only its rows; the list itself starts
          afresh then, so its first frame already holds them. */}
      <div className="library-table" hidden={!loaded || empty !== null}>
        <div className="library-row head">
          <span className="cell check">
            <input
              type="checkbox"
              aria-label="Select all"
              checked={allSelected}
              ref={(el) => {
                if (el) el.indeterminate = selection.size > 0 && !allSelected;
              }}
              onChange={() => void selectAll()}
            />
          </span>
          {HEADINGS.map((h) => (
            <span key={h.key} className={`cell${h.key === 'title' ? ' title' : ''}`}>
              {heading(h.key, h.label)}
            </span>
          ))}
          <span className="cell tags">Tags</span>
          <span className="cell time">{heading('duration', 'Time')}</span>
          <span className="cell actions" />
        </div>
        <VirtualList
          key={count > 0 ? 'rows' : 'none'}
          className="library-rows"
          testId="library-rows"
          count={count}
          rowHeight={ROW_HEIGHT}
          renderRow={renderRow}
          renderPlaceholder={libraryPlaceholder}
          onRange={onRange}
        />
      </div>
      {menu && (
        <div
          className="context-menu"
          role="menu"
          style={{ position: 'fixed', left: menu.x, top: menu.y }}
        >
          <div className="menu-title">{menu.track.title}</div>
          {missing.has(menu.track.path) && <div className="menu-warning">File Missing</div>}
          <button
            type="button"
            role="menuitem"
            onClick={() => (setMenu(null), addToQueue([menu.track]))}
          >
            Add to Queue
          </button>
          <button
            type="button"
            role="menuitem"
            className={missing.has(menu.track.path) ? 'highlight' : ''}
            onClick={() => (setMenu(null), void relocate(menu.track))}
          >
            Relocate Track...
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu(null);
              openPopover(menu.track, r, 'tags');
            }}
          >
            Edit Tags &amp; Notes
          </button>
          <hr />
          <button
            type="button"
            role="menuitem"
            onClick={() => (setMenu(null), void removeOne(menu.track))}
          >
            Remove from Library
          </button>
        </div>
      )}
      {popover && (
        <DetailsPopover
          popover={popover}
          tags={tags[popover.track.path] ?? []}
          note={notes[popover.track.path] ?? ''}
          typedTag={typedTag}
          onTyped={setTypedTag}
          onTab={(tab) => setPopover({ ...popover, tab })}
          onClose={() => setPopover(null)}
        />
      )}
    </div>
  );
}

function DetailsPopover(p: {
  popover: Popover;
  tags: string[];
  note: string;
  typedTag: string;
  onTyped(t: string): void;
  onTab(tab: Popover['tab']): void;
  onClose(): void;
}) {
  const t = p.popover.track;
  const genre = trackGenres(t)[0];
  const file = fileNameOf(t.path);
  const add = () => {
    const next = addTag(p.tags, p.typedTag);
    if (next) setTrackTags(t.path, next);
    p.onTyped('');
  };
  const esc = (e: React.KeyboardEvent) => e.key === 'Escape' && p.onClose();
  return (
    <div
      className="details-popover"
      role="dialog"
      aria-label="Tags and notes"
      style={{ position: 'fixed', left: p.popover.left, top: p.popover.top, width: 320 }}
    >
      <div className="popover-head">
        <strong>Track Details</strong>
        <div>{t.title}</div>
        {file && <div className="muted">{file}</div>}
      </div>
      <div className="tabs" role="tablist">
        {(['tags', 'note', 'info'] as const).map((tab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={p.popover.tab === tab}
            onClick={() => p.onTab(tab)}
          >
            {tab === 'tags' ? 'Tags' : tab === 'note' ? 'Note' : 'Info'}
          </button>
        ))}
      </div>
      {p.popover.tab === 'tags' && (
        <div className="popover-body">
          {genre && (
            <p>
              Auto-detected Genre <span className="badge">{genre}</span>
            </p>
          )}
          <p>Custom Tags</p>
          <div className="chip-list">
            {p.tags.length === 0 && <span className="muted">No tags added</span>}
            {p.tags.map((tag) => (
              <span key={tag} className="chip">
                #{tag}
                <button
                  type="button"
                  aria-label="Remove tag"
                  onClick={() =>
                    setTrackTags(
                      t.path,
                      p.tags.filter((x) => x !== tag),
                    )
                  }
                >
                  ✕
                </button>
              </span>
            ))}
          </div>
          <div className="tag-entry">
            <input
              type="text"
              placeholder="Tag name..."
              value={p.typedTag}
              onChange={(e) => p.onTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') add();
                esc(e);
              }}
            />
            <button type="button" aria-label="Add tag" onClick={add}>
              ＋
            </button>
          </div>
        </div>
      )}
      {p.popover.tab === 'note' && (
        <div className="popover-body">
          <p>Track Notes</p>
          <textarea
            rows={6}
            placeholder="Important notes for live broadcast..."
            defaultValue={p.note}
            onChange={(e) => setTrackNote(t.path, e.target.value.trim())}
            onKeyDown={esc}
          />
          <p className="muted">Changes auto-saved</p>
          <p className="muted">Esc to close</p>
        </div>
      )}
      {p.popover.tab === 'info' && (
        <div className="popover-body info">
          <p>Audio Properties</p>
          <dl>
            {file && (
              <>
                <dt>Original File</dt>
                <dd>{file}</dd>
              </>
            )}
            <dt>Duration</dt>
            <dd>{durationText(t.durationSecs)}</dd>
            <dt>Sample Rate</dt>
            <dd>{sampleRateText(t.sampleRate as number | undefined)}</dd>
            <dt>Channels</dt>
            <dd>{channelsText(t.channels as number | undefined)}</dd>
            <dt>Tempo (BPM)</dt>
            <dd>{typeof t.bpm === 'number' && t.bpm ? `${Math.round(t.bpm)} BPM` : '—'}</dd>
            <dt>Musical Key</dt>
            <dd>{typeof t.musicalKey === 'string' && t.musicalKey ? t.musicalKey : '—'}</dd>
          </dl>
          <p>Track Metadata</p>
          <dl>
            <dt>Artist</dt>
            <dd>{t.artist || '—'}</dd>
            <dt>Album</dt>
            <dd>{t.album || '—'}</dd>
            {genre && (
              <>
                <dt>Genre</dt>
                <dd>{genre}</dd>
              </>
            )}
            {typeof t.year === 'number' && (
              <>
                <dt>Year</dt>
                <dd>{t.year}</dd>
              </>
            )}
          </dl>
        </div>
      )}
    </div>
  );
}
