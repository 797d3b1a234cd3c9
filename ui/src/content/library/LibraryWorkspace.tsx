import { useCallback, useEffect, useRef, useState } from 'react';
import { confirmDialog } from '../../frame/modals';
import { allTags } from '../../frame/state';
import { isInitializedStore, queueTracksForLive } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { libraryView } from './libraryView';
import { dialog, invoke, listen } from '../../shell';
import { CategoryNameDialog, type CategoryDialog } from './CategoryNameDialog';
import { LibraryBrowser } from './LibraryBrowser';
import { LibraryHeader, type Stats } from './LibraryHeader';
import { CategoryPanel, TagPanel } from './LibrarySidebar';
import {
  addPathsToCategory,
  categoryName,
  loadCategories,
  saveCategories,
  type LibraryCategory,
} from './libraryModel';
import '../content.css';

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

// The file dialog's filter as the operator reads it; which paths are audio is frame/audioFiles.
const AUDIO_EXTENSIONS = ['mp3', 'flac', 'wav', 'aiff', 'ogg', 'm4a', 'aac', 'opus'];

const asList = (answer: string | string[] | null): string[] =>
  answer === null ? [] : Array.isArray(answer) ? answer : [answer];

/** The category row under a point of the window. */
function categoryAt(x: number, y: number): string | null {
  const find = (px: number, py: number) =>
    (document.elementFromPoint(px, py)?.closest('[data-category-id]') as HTMLElement | null)
      ?.dataset.categoryId ?? null;
  const hit = find(x, y);
  const ratio = window.devicePixelRatio || 1;
  return hit ?? (ratio !== 1 ? find(x / ratio, y / ratio) : null);
}

export function LibraryWorkspace() {
  const initialized = useValue(isInitializedStore);
  const tags = useValue(allTags);
  const [categories, setCategories] = useState<LibraryCategory[]>(() => loadCategories(storage()));
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearchText] = useState('');
  // When the search last changed: the browser's wait runs from the change, not from its render.
  const searchAt = useRef(0);
  const setSearch = useCallback((text: string) => {
    searchAt.current = performance.now();
    setSearchText(text);
  }, []);
  const [tagFilter, setTagFilter] = useState('');
  const [stats, setStats] = useState<Stats | null>(null);
  const [genres, setGenres] = useState<string[]>([]);
  const [catDialog, setCatDialog] = useState<CategoryDialog | null>(null);
  const [overlay, setOverlay] = useState(false);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const dragDepth = useRef(0);
  const searchField = useRef<HTMLInputElement>(null);
  const nameField = useRef<HTMLInputElement>(null);

  // The handlers below read the newest state through this.
  const now = useRef({ categories, selectedId, dropTarget, catDialog, search });
  now.current = { categories, selectedId, dropTarget, catDialog, search };

  const writeCategories = useCallback((next: LibraryCategory[]) => {
    setCategories(next);
    saveCategories(storage(), next);
  }, []);

  useEffect(() => {
    libraryView.set((v) => ({ ...v, categories, selectedCategoryId: selectedId }));
  }, [categories, selectedId]);

  const loadStats = useCallback(() => {
    invoke<Stats>('get_library_stats').then(setStats, (e) =>
      console.error('Failed to load stats:', e),
    );
    invoke<unknown>('get_library_genres').then(
      (g) => setGenres(Array.isArray(g) ? g.filter((x): x is string => typeof x === 'string') : []),
      (e) => console.error('Failed to load genres:', e),
    );
  }, []);

  const addPaths = useCallback(
    (id: string, paths: string[]) => {
      if (paths.length === 0) return;
      const result = addPathsToCategory(now.current.categories, id, paths);
      if (!result) return;
      writeCategories(result.categories);
      invoke('scan_paths', { paths: result.scan }).catch((e) => console.error('Scan failed:', e));
    },
    [writeCategories],
  );

  const addFiles = useCallback(
    async (id: string) => {
      const answer = await dialog
        .open({
          multiple: true,
          title: 'Add Files to Category',
          filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
        })
        .catch(() => null);
      addPaths(id, asList(answer));
    },
    [addPaths],
  );

  const addFolder = useCallback(
    async (id: string) => {
      const answer = await dialog
        .open({ directory: true, multiple: true, title: 'Add Folder to Category' })
        .catch(() => null);
      addPaths(id, asList(answer));
    },
    [addPaths],
  );

  const dropInto = useCallback(
    (target: string | null, paths: string[]) => {
      const { categories: cats, selectedId: sel } = now.current;
      const id = target ?? sel ?? cats[0]?.id ?? null;
      if (!id || paths.length === 0) return;
      setSelectedId(id);
      addPaths(id, paths);
    },
    [addPaths],
  );

  useEffect(() => {
    loadStats();
    const offs: (() => void)[] = [listen('library-scan-complete', () => loadStats())];
    const onWindow = (name: string, fn: () => void) => {
      window.addEventListener(name, fn);
      offs.push(() => window.removeEventListener(name, fn));
    };
    onWindow('zorvi:focus-search', () => {
      searchField.current?.focus();
      searchField.current?.select();
    });
    onWindow('zorvi:library-new-category', () =>
      setCatDialog({ mode: 'create', id: null, name: '' }),
    );
    onWindow('zorvi:import-tracks', () => {
      const { categories: cats, selectedId: sel } = now.current;
      const id = sel ?? cats[0]?.id;
      if (id) void addFiles(id);
    });
    onWindow('zorvi:scan-library', async () => {
      const folder = await dialog.open({ directory: true, multiple: false }).catch(() => null);
      const path = asList(folder)[0];
      if (path)
        invoke('scan_folder', { folderPath: path }).catch((e) => console.error('Scan failed:', e));
    });
    onWindow('zorvi:escape', () => {
      if (now.current.catDialog) setCatDialog(null);
      else if (now.current.search !== '') setSearch('');
    });
    type DragPayload = { paths?: unknown; position?: { x?: unknown; y?: unknown } };
    const point = (p: DragPayload) =>
      typeof p?.position?.x === 'number' && typeof p?.position?.y === 'number'
        ? categoryAt(p.position.x, p.position.y)
        : null;
    offs.push(
      listen<DragPayload>('window-drag-over', (p) => {
        setOverlay(true);
        setDropTarget(point(p));
      }),
      listen('window-drag-leave', () => {
        setOverlay(false);
        setDropTarget(null);
      }),
      listen<DragPayload>('window-drag-drop', (p) => {
        setOverlay(false);
        const target = now.current.dropTarget ?? point(p);
        setDropTarget(null);
        const paths = Array.isArray(p?.paths)
          ? p.paths.filter((x): x is string => typeof x === 'string')
          : [];
        dropInto(target, paths);
      }),
    );
    return () => offs.forEach((off) => off());
  }, [loadStats, addFiles, dropInto]);

  useEffect(() => {
    if (!catDialog) return;
    const t = window.setTimeout(() => {
      nameField.current?.focus();
      if (catDialog.mode === 'rename') nameField.current?.select();
    }, 30);
    return () => window.clearTimeout(t);
    // Only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [catDialog?.mode, catDialog?.id]);

  const confirmCategory = () => {
    if (!catDialog) return;
    const name = categoryName(catDialog.name);
    if (catDialog.mode === 'create') {
      writeCategories([...categories, { id: crypto.randomUUID().slice(0, 8), name, paths: [] }]);
    } else {
      writeCategories(categories.map((c) => (c.id === catDialog.id ? { ...c, name } : c)));
    }
    setCatDialog(null);
  };

  const deleteCategory = async (c: LibraryCategory) => {
    if (!(await confirmDialog(`Delete "${c.name}"?`))) return;
    const next = now.current.categories.filter((x) => x.id !== c.id);
    if (now.current.selectedId === c.id) setSelectedId(null);
    writeCategories(next);
  };

  // The page's own drag events, for files dragged from the browser's file chooser.
  const hasFiles = (e: React.DragEvent) => e.dataTransfer.types.includes('Files');
  const rowOf = (e: React.DragEvent) =>
    ((e.target as HTMLElement).closest?.('[data-category-id]') as HTMLElement | null)?.dataset
      .categoryId ?? null;

  const selected = categories.find((c) => c.id === selectedId) ?? null;
  const uploadName =
    categories.find((c) => c.id === dropTarget)?.name ??
    selected?.name ??
    categories[0]?.name ??
    'Music Library';

  return (
    <div
      className="content-workspace library-workspace"
      data-testid="library-workspace"
      onDragEnter={(e) => {
        if (!hasFiles(e)) return;
        dragDepth.current++;
        setOverlay(true);
      }}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        setOverlay(true);
        const row = rowOf(e);
        if (row) setDropTarget(row);
      }}
      onDragLeave={(e) => {
        if (!hasFiles(e)) return;
        dragDepth.current--;
        if (dragDepth.current <= 0) {
          dragDepth.current = 0;
          setOverlay(false);
          setDropTarget(null);
        }
      }}
      onDrop={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        dragDepth.current = 0;
        setOverlay(false);
        const target = rowOf(e) ?? now.current.dropTarget;
        setDropTarget(null);
        const paths = [...e.dataTransfer.files]
          .map((f) => (f as File & { path?: string }).path)
          .filter((p): p is string => typeof p === 'string' && p !== '');
        if (paths.length > 0) dropInto(target, paths);
      }}
    >
      <aside className="content-sidebar">
        <CategoryPanel
          categories={categories}
          selectedId={selectedId}
          dropTarget={dropTarget}
          onSelect={setSelectedId}
          onNew={() => setCatDialog({ mode: 'create', id: null, name: '' })}
          onRename={(c) => setCatDialog({ mode: 'rename', id: c.id, name: c.name })}
          onDelete={(c) => void deleteCategory(c)}
        />
        <TagPanel genres={genres} tags={tags} tagFilter={tagFilter} onFilter={setTagFilter} />
      </aside>
      <section className="content-main">
        <LibraryHeader
          stats={stats}
          search={search}
          searchField={searchField}
          onSearch={setSearch}
        />
        <LibraryBrowser
          key="browser"
          initialized={initialized}
          search={search}
          searchAt={searchAt.current}
          tagFilter={tagFilter}
          category={selected}
          onAddFiles={addFiles}
          onAddFolder={addFolder}
          onAddToQueue={(items) => queueTracksForLive(items)}
          onRemoved={loadStats}
        />
      </section>
      {overlay && (
        <div className="drop-overlay" data-testid="drop-overlay">
          <p>Drop Audio Files or Folders Here</p>
          <p>Uploading to {uploadName}</p>
        </div>
      )}
      {catDialog && (
        <CategoryNameDialog
          dialog={catDialog}
          nameField={nameField}
          onChange={setCatDialog}
          onCancel={() => setCatDialog(null)}
          onConfirm={confirmCategory}
        />
      )}
    </div>
  );
}
