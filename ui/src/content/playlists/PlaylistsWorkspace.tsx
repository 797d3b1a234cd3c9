import { useCallback, useEffect, useRef, useState } from 'react';
import { coverArtCache } from '../../frame/controls/coverArt';
import { CoverArtImage } from '../../frame/controls/CoverArtImage';
import { SortableItem, SortableList } from '../../frame/controls/sortable';
import { newId } from '../../frame/ids';
import { confirmDialog } from '../../frame/modals';
import { setLoopingSource } from '../../frame/state';
import { queueTracksForLive } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import { showLibraryPicker } from '../../live/LibraryPicker';
import { dialog, invoke } from '../../shell';
import {
  badgeText,
  durationText,
  entryFromFile,
  loopQuestion,
  playlistList,
  queueItemsOf,
  shownList,
  shuffled,
  updatedText,
  type PlaylistDetail,
  type PlaylistEntry,
  type PlaylistSummary,
} from './playlistModel';
import { playlistsView, type Selection } from './playlistsView';
import { ScriptPlaylistEditor } from './ScriptPlaylistEditor';
import { SegueEditor } from './SegueEditor';
import { SmartPlaylistEditor } from './SmartPlaylistEditor';
import { smartPlaylistStore } from './smartPlaylistStore';
import '../content.css';

// The file dialog's filter as the operator reads it; which paths are audio is frame/audioFiles.
const AUDIO = ['mp3', 'flac', 'ogg', 'wav', 'aiff', 'm4a', 'aac', 'opus'];
const coverOf = (path: string) => coverArtCache.peek(path);

type CreateType = 'regular' | 'smart' | 'script';

export function PlaylistsWorkspace() {
  const smart = useValue(smartPlaylistStore.state);
  const [regular, setRegular] = useState<PlaylistSummary[]>([]);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<Selection>(null);
  const [detail, setDetail] = useState<PlaylistDetail | null>(null);
  const [creating, setCreating] = useState(false);
  const [picker, setPicker] = useState(false);
  const [segue, setSegue] = useState<number | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const fetching = useRef(new Set<string>());
  const noCover = useRef(new Set<string>());
  const now = useRef({ selected, creating, picker, segue, search });
  now.current = { selected, creating, picker, segue, search };

  const regularId = selected?.kind === 'regular' ? selected.id : null;

  /** Runs an operator's action; its failure becomes the header's notice. */
  const act = useCallback(async (fn: () => Promise<unknown>) => {
    try {
      await fn();
      return true;
    } catch (e) {
      setNotice(failureMessage(e));
      return false;
    }
  }, []);

  const loadRegular = useCallback(async () => {
    const list = await invoke<PlaylistSummary[]>('list_playlists');
    setRegular(Array.isArray(list) ? list : []);
  }, []);

  const loadDetail = useCallback(async (id: string | null) => {
    if (!id) {
      setDetail(null);
      return;
    }
    const d = await invoke<PlaylistDetail>('get_playlist', { id });
    if (now.current.selected?.id !== id) return;
    setDetail(d);
    for (const e of d.entries ?? []) {
      if (e.coverArt || fetching.current.has(e.path) || noCover.current.has(e.path)) continue;
      fetching.current.add(e.path);
      invoke<unknown>('cache_playlist_track_cover_art', { id, path: e.path })
        .then(
          (answer) => {
            const cover = typeof answer === 'string' && answer !== '' ? answer : null;
            coverArtCache.set(e.path, cover);
            if (cover === null) noCover.current.add(e.path);
            else
              setDetail((cur) =>
                cur && cur.id === id
                  ? {
                      ...cur,
                      entries: cur.entries.map((x) =>
                        x.path === e.path ? { ...x, coverArt: cover } : x,
                      ),
                    }
                  : cur,
              );
          },
          () => {},
        )
        .finally(() => fetching.current.delete(e.path));
    }
  }, []);

  useEffect(() => {
    void (async () => {
      try {
        await loadRegular();
        await smartPlaylistStore.load();
      } catch (e) {
        setNotice(failureMessage(e));
      }
    })();
    const offs: (() => void)[] = [];
    const on = (name: string, fn: () => void) => {
      window.addEventListener(name, fn);
      offs.push(() => window.removeEventListener(name, fn));
    };
    on('zorvi:playlist-new', () => setCreating(true));
    on('zorvi:playlist-add-library', () => {
      if (now.current.selected?.kind === 'regular') setPicker(true);
    });
    on('zorvi:focus-search', () => {
      searchField.current?.focus();
      searchField.current?.select();
    });
    on('zorvi:escape', () => {
      const c = now.current;
      if (c.creating) setCreating(false);
      else if (c.picker) setPicker(false);
      else if (c.segue !== null) setSegue(null);
      else if (c.search !== '') setSearch('');
    });
    return () => offs.forEach((off) => off());
  }, [loadRegular]);

  useEffect(() => {
    void act(() => loadDetail(regularId));
  }, [regularId, loadDetail, act]);

  // The page's one library picker; it stays open for several inserts until closed.
  const addRef = useRef<(entries: PlaylistEntry[]) => void>(() => {});
  useEffect(() => {
    if (!picker || !regularId) return;
    addRef.current = (entries) => void addEntries(regularId, entries);
    return showLibraryPicker(
      (entries) => addRef.current(entries as PlaylistEntry[]),
      () => setPicker(false),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [picker, regularId]);

  useEffect(() => {
    playlistsView.set({ regular, selected, detail });
  }, [regular, selected, detail]);

  const reloadBoth = () =>
    act(async () => {
      if (regularId) await loadDetail(regularId);
      await loadRegular();
    });

  const list = shownList(playlistList(regular, smart.summaries), search);
  const smartCount = smart.summaries.filter((s) => s.ruleMode !== 'script').length;
  const scriptCount = smart.summaries.length - smartCount;

  const addEntries = (id: string, entries: PlaylistEntry[]) =>
    act(async () => {
      await invoke('add_tracks_to_playlist', { id, entries });
      await loadDetail(id);
      await loadRegular();
    });

  const browseFiles = async (id: string) => {
    const answer = await dialog
      .open({
        multiple: true,
        title: 'Add Tracks to Playlist',
        filters: [{ name: 'Audio', extensions: AUDIO }],
      })
      .catch(() => null);
    const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
    if (paths.length === 0) return;
    const entries = await Promise.all(
      paths.map(async (path) => {
        let track: Record<string, unknown> | null | undefined;
        try {
          track = await invoke<Record<string, unknown> | null>('get_track_by_path', { path });
        } catch {
          return entryFromFile(path, undefined, null);
        }
        let meta: Record<string, unknown> | null = null;
        if (!track)
          meta = await invoke<Record<string, unknown> | null>('get_file_metadata', { path }).catch(
            () => null,
          );
        return entryFromFile(path, track, meta);
      }),
    );
    await addEntries(id, entries);
  };

  const addToQueue = async (d: PlaylistDetail) => {
    const entries = d.mode === 'shuffle' ? shuffled(d.entries) : [...d.entries];
    const items = queueItemsOf(entries, newId, coverOf);
    if (d.loopMode === 'playlist' && (await confirmDialog(loopQuestion(d.name))))
      setLoopingSource(items, d.name);
    queueTracksForLive(items);
  };

  const duplicate = (s: PlaylistSummary) =>
    act(async () => {
      const d = await invoke<PlaylistDetail>('get_playlist', { id: s.id });
      const copy = await invoke<PlaylistDetail>('create_playlist', {
        name: `${s.name} (Copy)`,
        description: d.description ?? '',
        scope: d.scope ?? 'local',
      });
      if (d.entries.length > 0)
        await invoke('add_tracks_to_playlist', { id: copy.id, entries: d.entries });
      await loadRegular();
    });

  const remove = async (id: string) => {
    if (!(await confirmDialog('Are you sure you want to delete this playlist?'))) return;
    await act(async () => {
      await invoke('delete_playlist', { id });
      await loadRegular();
      if (now.current.selected?.id === id) setSelected(null);
    });
  };

  const onCreated = async (kind: CreateType, id: string) => {
    setCreating(false);
    await act(async () => {
      await loadRegular();
      await smartPlaylistStore.load();
    });
    setSelected({ kind, id });
  };

  const onStandbyChanged = () =>
    act(async () => {
      await loadRegular();
      await smartPlaylistStore.load();
      if (regularId) await loadDetail(regularId);
    });

  const summary = regular.find((r) => r.id === regularId);

  return (
    <div className="content-workspace playlists-workspace" data-testid="playlists-workspace">
      <header className="content-header">
        <div>
          <h1>Playlist Management</h1>
          <p className="content-stats">
            <span>{regular.length} Regular</span>
            <span>{smartCount} Smart</span>
            <span>{scriptCount} Script</span>
          </p>
        </div>
        {notice && (
          <div className="notice" role="alert" data-testid="playlists-notice">
            {notice}
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>
              ✕
            </button>
          </div>
        )}
        <div className="search-field">
          <input
            ref={searchField}
            type="text"
            placeholder="Search playlists..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search !== '' && (
            <button
              type="button"
              className="icon-button"
              aria-label="Clear search"
              title="Clear search"
              onClick={() => setSearch('')}
            >
              ✕
            </button>
          )}
        </div>
        <button type="button" className="primary" onClick={() => setCreating(true)}>
          New Playlist
        </button>
      </header>
      <div className="playlists-body">
        <aside className="content-sidebar">
          <div className="content-panel">
            <div className="content-panel-head">
              <h2>All Playlists</h2>
            </div>
            <ul className="playlist-list" data-testid="playlist-list">
              {list.length === 0 && (
                <li className="muted">
                  {search !== '' ? 'No playlists found' : 'No playlists yet'}
                </li>
              )}
              {list.map((l) => (
                <li key={l.key}>
                  <button
                    type="button"
                    className={`playlist-item${selected?.id === l.item.id && (selected.kind === 'regular') === (l.kind === 'regular') ? ' selected' : ''}`}
                    onClick={() => setSelected({ kind: l.kind, id: l.item.id })}
                  >
                    <span className="kind-icon" aria-hidden>
                      {l.kind === 'regular' ? '♫' : l.kind === 'smart' ? '⚙' : '⌘'}
                    </span>
                    <span className="playlist-name">{l.item.name}</span>
                    {l.item.isStandby && <span className="badge standby">Standby</span>}
                    {l.item.description ? (
                      <span className="muted playlist-desc">{l.item.description}</span>
                    ) : null}
                    <span className="muted playlist-meta">
                      {l.kind === 'regular'
                        ? `${(l.item as PlaylistSummary).trackCount ?? 0} • ${durationText((l.item as PlaylistSummary).totalDurationSecs ?? 0)}`
                        : l.kind === 'smart'
                          ? 'Rules • Smart'
                          : 'Script • Script'}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </aside>
        <section className="content-main">
          {selected?.kind === 'regular' && detail && detail.id === selected.id ? (
            <RegularView
              detail={detail}
              summaryName={summary?.name ?? detail.name}
              act={act}
              onReload={reloadBoth}
              onReloadDetail={() => act(() => loadDetail(detail.id))}
              onStandbyChanged={onStandbyChanged}
              onAddToQueue={() => void addToQueue(detail)}
              onDuplicate={() => void duplicate(summary ?? { id: detail.id, name: detail.name })}
              onDelete={() => void remove(detail.id)}
              onAddFromLibrary={() => setPicker(true)}
              onBrowse={() => void browseFiles(detail.id)}
              onEditSegue={(i) => setSegue(i)}
            />
          ) : selected?.kind === 'smart' ? (
            <SmartPlaylistEditor
              id={selected.id}
              onStandbyChanged={() => void onStandbyChanged()}
              onDeleted={() => setSelected(null)}
            />
          ) : selected?.kind === 'script' ? (
            <ScriptPlaylistEditor
              id={selected.id}
              onStandbyChanged={() => void onStandbyChanged()}
              onDeleted={() => setSelected(null)}
            />
          ) : (
            <div className="empty-state">Select a playlist to edit</div>
          )}
        </section>
      </div>
      {segue !== null && regularId && (
        <SegueEditor
          playlistId={regularId}
          index={segue}
          onClose={() => setSegue(null)}
          onSaved={() => void act(() => loadDetail(regularId))}
        />
      )}
      <CreateDialog
        open={creating}
        onClose={() => setCreating(false)}
        onCreated={(k, id) => void onCreated(k, id)}
      />
    </div>
  );
}

function Toggle({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange(v: boolean): void;
}) {
  return (
    <label className="toggle">
      <input
        type="checkbox"
        role="switch"
        checked={checked}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

function RegularView(p: {
  detail: PlaylistDetail;
  summaryName: string;
  act(fn: () => Promise<unknown>): Promise<boolean>;
  onReload(): Promise<boolean>;
  onReloadDetail(): Promise<boolean>;
  onStandbyChanged(): Promise<boolean>;
  onAddToQueue(): void;
  onDuplicate(): void;
  onDelete(): void;
  onAddFromLibrary(): void;
  onBrowse(): void;
  onEditSegue(i: number): void;
}) {
  const d = p.detail;
  const keys = d.entries.map((e, i) => `${e.path}_${i}`);
  const total = d.entries.reduce(
    (s, e) => s + (Number.isFinite(e.durationSecs) ? e.durationSecs : 0),
    0,
  );
  const id = d.id;
  return (
    <div className="regular-view" data-testid="regular-view">
      <div className="regular-head">
        <div>
          <h2>{d.name}</h2>
          <p className="content-stats">
            <span>{d.entries.length} Tracks</span>
            <span>{durationText(total)}</span>
          </p>
          {d.description ? <p className="muted">{d.description}</p> : null}
        </div>
        <div className="regular-buttons">
          <button
            type="button"
            title="Add to Queue"
            disabled={d.entries.length === 0}
            onClick={p.onAddToQueue}
          >
            Add to Queue
          </button>
          <button
            type="button"
            title="Duplicate Playlist"
            aria-label="Duplicate Playlist"
            onClick={p.onDuplicate}
          >
            Copy
          </button>
          <button
            type="button"
            title="Delete Playlist"
            aria-label="Delete Playlist"
            onClick={p.onDelete}
          >
            Delete
          </button>
        </div>
      </div>
      <div className="toggles">
        <Toggle
          label="Shuffle Mode"
          checked={d.mode === 'shuffle'}
          onChange={(v) =>
            void p.act(async () => {
              await invoke('set_playlist_mode', { id, mode: v ? 'shuffle' : 'ordered' });
              await p.onReload();
            })
          }
        />
        <Toggle
          label="Continuous Loop"
          checked={d.loopMode === 'playlist'}
          onChange={(v) =>
            void p.act(async () => {
              await invoke('set_playlist_loop_mode', { id, mode: v ? 'playlist' : 'none' });
              await p.onReloadDetail();
            })
          }
        />
        <Toggle
          label="Standby Playlist"
          checked={!!d.isStandby}
          onChange={(v) =>
            void p.act(async () => {
              if (v) await invoke('set_standby_source', { id, kind: 'playlist' });
              else await invoke('clear_standby_source');
              await p.onStandbyChanged();
            })
          }
        />
        {typeof d.updatedAt === 'number' && (
          <span className="muted">Last updated {updatedText(d.updatedAt)}</span>
        )}
      </div>
      <div className="content-panel-head">
        <h3>
          Playlist Content <span className="content-count">{d.entries.length} Tracks</span>
        </h3>
        <div>
          <button type="button" onClick={p.onAddFromLibrary}>
            Add from Library
          </button>
          <button
            type="button"
            title="Browse local files"
            aria-label="Browse local files"
            onClick={p.onBrowse}
          >
            Files…
          </button>
        </div>
      </div>
      {d.entries.length === 0 ? (
        <div className="empty-state">
          <h3>Empty Playlist</h3>
          <p>Start building your broadcast by importing assets from the library.</p>
        </div>
      ) : (
        <div className="entry-list" data-testid="entry-list">
          <SortableList
            ids={keys}
            onMove={(from, to) =>
              void p.act(async () => {
                await invoke('reorder_playlist_tracks', { id, from, to });
                await p.onReloadDetail();
              })
            }
          >
            {d.entries.map((e, i) => (
              <SortableItem key={keys[i]} id={keys[i]} className="entry-row">
                {() => (
                  <>
                    <CoverArtImage
                      className="row-cover"
                      src={e.coverArt ?? null}
                      path={e.path}
                      alt={e.title || 'Cover'}
                    />
                    <span className="title-lines">
                      <span className="row-title" data-testid="entry-title">
                        {e.title}
                      </span>
                      {e.artist ? <span className="row-sub">{e.artist}</span> : null}
                    </span>
                    <span className="time">{durationText(e.durationSecs)}</span>
                    {e.crossfadeOverride && (
                      <span
                        className="badge segue-badge"
                        data-testid="segue-badge"
                        title={`Segue: ${badgeText(e.crossfadeOverride.overlapMs)} overlap`}
                      >
                        {badgeText(e.crossfadeOverride.overlapMs)}
                      </span>
                    )}
                    <span
                      className="entry-buttons"
                      onPointerDown={(ev) => ev.stopPropagation()}
                      onKeyDown={(ev) => ev.stopPropagation()}
                    >
                      {i < d.entries.length - 1 && (
                        <button
                          type="button"
                          aria-label="Edit segue"
                          title="Edit segue to next track"
                          onClick={() => p.onEditSegue(i)}
                        >
                          ⇄
                        </button>
                      )}
                      <button
                        type="button"
                        aria-label="Remove track"
                        title="Remove track"
                        onClick={() =>
                          void p.act(async () => {
                            await invoke('remove_track_from_playlist', { id, index: i });
                            await p.onReload();
                          })
                        }
                      >
                        ✕
                      </button>
                    </span>
                  </>
                )}
              </SortableItem>
            ))}
          </SortableList>
        </div>
      )}
    </div>
  );
}

function CreateDialog({
  open,
  onClose,
  onCreated,
}: {
  open: boolean;
  onClose(): void;
  onCreated(kind: CreateType, id: string): void;
}) {
  const [type, setType] = useState<CreateType>('regular');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reset = () => {
    setType('regular');
    setName('');
    setDescription('');
    setError(null);
  };
  const cancel = () => {
    reset();
    onClose();
  };
  if (!open) return null;
  const create = async () => {
    const n = name.trim();
    if (n === '' || busy) return;
    const desc = description.trim();
    setBusy(true);
    setError(null);
    try {
      let id: string;
      if (type === 'regular') {
        const d = await invoke<{ id: string }>('create_playlist', {
          name: n,
          description: desc,
          scope: 'local',
        });
        id = d.id;
      } else {
        const r = await invoke<{ id: string; name: string }>('create_smart_playlist', {
          name: n,
          description: desc,
        });
        id = r.id;
        if (type === 'script') {
          await invoke('update_smart_playlist', {
            id,
            payload: {
              name: r.name,
              description: desc,
              ruleMode: 'script',
              ruleGroups: [],
              behaviour: { preferHarmonic: false },
            },
          });
        }
      }
      reset();
      onCreated(type, id);
    } catch (e) {
      setError(failureMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const types: { value: CreateType; label: string; note: string }[] = [
    { value: 'regular', label: 'Regular', note: 'Manually curated tracks' },
    { value: 'smart', label: 'Smart', note: 'Filter rules' },
    { value: 'script', label: 'Script', note: 'Automation script' },
  ];
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && cancel()}>
      <div className="dialog-panel" role="dialog" aria-modal="true" aria-label="New Playlist">
        <div className="dialog-header">
          <h2 className="dialog-title">New Playlist</h2>
          <button type="button" className="dialog-close" aria-label="Close" onClick={cancel}>
            ✕
          </button>
        </div>
        <div className="dialog-content">
          <div className="field">
            <span>Playlist Type</span>
            <div className="type-choices" role="radiogroup">
              {types.map((t) => (
                <button
                  key={t.value}
                  type="button"
                  role="radio"
                  aria-checked={type === t.value}
                  className={`type-choice${type === t.value ? ' selected' : ''}`}
                  onClick={() => setType(t.value)}
                >
                  <strong>{t.label}</strong>
                  <small>{t.note}</small>
                </button>
              ))}
            </div>
          </div>
          <label className="field">
            <span>Name *</span>
            <input
              type="text"
              autoFocus
              value={name}
              placeholder={
                type === 'regular'
                  ? 'My Playlist'
                  : type === 'smart'
                    ? 'My Smart Playlist'
                    : 'My Script Playlist'
              }
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void create()}
            />
          </label>
          <label className="field">
            <span>Description</span>
            <input
              type="text"
              value={description}
              placeholder="Optional description..."
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          {error && (
            <p className="notice" role="alert">
              {error}
            </p>
          )}
          <div className="modal-buttons">
            <button type="button" onClick={cancel}>
              Cancel
            </button>
            <button
              type="button"
              className="primary"
              disabled={busy || name.trim() === ''}
              onClick={() => void create()}
            >
              {busy
                ? 'Creating…'
                : type === 'regular'
                  ? 'Create Playlist'
                  : type === 'smart'
                    ? 'Create Smart Playlist'
                    : 'Create Script Playlist'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
