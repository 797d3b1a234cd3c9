import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { VirtualList } from '../../frame/controls/VirtualList';
import { confirmDialog } from '../../frame/modals';
import { setTrackTags, trackNotes, trackTags } from '../../frame/state';
import { useValue } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import { invoke } from '../../shell';
import type { LiveQueueItem } from '../../live/types';
import { BrowserBar, EmptyLibrary, SelectionBar } from './BrowserBars';
import { DetailsPopover, type Popover } from './DetailsPopover';
import { askMusicFolder, askNewPath, deleteFromLibrary } from './libraryActions';
import { LibraryPager } from './libraryPager';
import {
  LibraryHead,
  ROW_HEIGHT,
  coverOf,
  libraryPlaceholder,
  libraryRow,
  type RowContext,
} from './LibraryRow';
import { useScanProgress } from './libraryScan';
import { libraryView } from './libraryView';
import { useMissingTracks } from './missingTracks';
import {
  emptyState,
  libraryFilter,
  nextSort,
  popoverPosition,
  queueItemOf,
  type LibraryCategory,
  type LibraryTrack,
  type SortKey,
} from './libraryModel';
import { useRowCovers } from './rowCovers';
import { TrackMenu, type TrackMenuAt } from './TrackMenu';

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

const SEARCH_WAIT_MS = 200;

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
  const [menu, setMenu] = useState<TrackMenuAt | null>(null);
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

  const { missing, checkMissing } = useMissingTracks(initialized);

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

  const [scan, setScan] = useScanProgress(loadNow, checkMissing);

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
    for (const t of list) if (await deleteFromLibrary(t, setNotice)) gone.add(t.id as number);
    setSelection(new Map());
    pager.removed(gone);
    if (gone.size > 0) props.onRemoved?.();
    checkMissing();
  };

  const removeOne = async (t: LibraryTrack) => {
    if (!(await deleteFromLibrary(t, setNotice))) return;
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
    const newPath = await askNewPath(t);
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
    const path = await askMusicFolder();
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

  const { coverVersion, watchCovers } = useRowCovers(pager, range, version);

  const onRange = useCallback(
    (first: number, last: number) => {
      range.current = { first, last };
      pager.ensure(first, last);
      watchCovers();
    },
    [pager, watchCovers],
  );

  const rowContext: RowContext = {
    missing,
    tags,
    notes,
    selection,
    toggle,
    openMenu: setMenu,
    relocate,
    openPopover,
    addToQueue,
  };
  const drawRow = (i: number) => {
    const t = pager.rowAt(i);
    return t ? libraryRow(t, rowContext) : libraryPlaceholder();
  };

  const drawNow = useRef(drawRow);
  drawNow.current = drawRow;
  // Rows are drawn again when what they show changes, not on each keystroke in the search field.
  const renderRow = useCallback(
    (i: number) => drawNow.current(i),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [version, tags, notes, missing, selection, coverVersion],
  );

  const empty = loaded && count === 0 ? emptyState(category !== null, search, tagFilter) : null;

  return (
    <div className="library-browser">
      <BrowserBar
        scan={scan}
        status={
          loaded && {
            count,
            missing: missing.size,
            notice,
            onRecheck: checkMissing,
            onDismiss: () => setNotice(null),
          }
        }
        assets={
          category && {
            categoryId: category.id,
            open: assetsMenu,
            setOpen: setAssetsMenu,
            onAddFiles: props.onAddFiles,
            onAddFolder: props.onAddFolder,
          }
        }
      />
      {selection.size > 0 && (
        <SelectionBar
          count={selection.size}
          onAddToQueue={() => {
            addToQueue([...selection.values()]);
            setSelection(new Map());
          }}
          onRemove={() => void removeSelected()}
          onCancel={() => setSelection(new Map())}
        />
      )}
      {!loaded && <div className="empty-state">Loading Library...</div>}
      {empty && <EmptyLibrary empty={empty} onImport={() => void importFolder()} />}
      {/* Kept while a result is empty, so the next one draws only its rows; the list itself starts
          afresh then, so its first frame already holds them. */}
      <div className="library-table" hidden={!loaded || empty !== null}>
        <LibraryHead
          sort={sort}
          onSort={(key) => setSort((s) => nextSort(s, key))}
          allSelected={allSelected}
          someSelected={selection.size > 0}
          onSelectAll={() => void selectAll()}
        />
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
        <TrackMenu
          menu={menu}
          missing={missing.has(menu.track.path)}
          onClose={() => setMenu(null)}
          onAddToQueue={addToQueue}
          onRelocate={relocate}
          onEdit={openPopover}
          onRemove={removeOne}
        />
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
