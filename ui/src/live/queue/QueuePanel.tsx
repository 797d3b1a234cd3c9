import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useStore } from 'zustand';
import { SortableList } from '../../frame/controls/sortable';
import { SortableTrackRow } from '../../frame/controls/SortableTrackRow';
import { coverArtCache } from '../../frame/controls/coverArt';
import { newId } from '../../frame/ids';
import { loopingPlaylistStore } from '../../frame/state';
import { useValue } from '../../frame/store';
import { showLibraryPicker } from '../LibraryPicker';
import { live } from '../liveInstance';
import { AutoDjPickerView } from './AutoDjPickerView';
import { PlaylistDialogView } from './PlaylistDialogView';
import {
  addWithWaveforms,
  autoDj,
  liveQueue,
  playlistDialog,
  wireLiveQueue,
} from './queueInstance';
import {
  emptyRowsText,
  headerText,
  itemsFromEntries,
  minutesText,
  visibleRows,
} from './queueItems';
import './queue.css';

const AUTO_DJ_TITLE = 'Auto DJ — pick a smart or looping playlist to drive the queue';

/** `area` holds the menu and the button that opens it: a click elsewhere closes the menu. */
function AddMenu({ area, onClose }: { area: RefObject<HTMLDivElement | null>; onClose(): void }) {
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (area.current && !area.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener('pointerdown', away, true);
    return () => window.removeEventListener('pointerdown', away, true);
  }, [area, onClose]);
  const choose = (fn: () => void) => () => {
    onClose();
    fn();
  };
  const library = () => {
    const close = showLibraryPicker(
      (entries) => {
        close();
        void addWithWaveforms(itemsFromEntries(entries, newId, true, (p) => coverArtCache.peek(p)));
      },
      () => close(),
    );
  };
  return (
    <div className="queue-add-menu" role="menu" data-testid="queue-add-menu">
      <button type="button" role="menuitem" onClick={choose(() => void liveQueue.addLocalFiles())}>
        <span className="queue-add-name">Local File</span>
        <span className="queue-add-hint">Browse files</span>
      </button>
      <button type="button" role="menuitem" onClick={choose(library)}>
        <span className="queue-add-name">Content Library</span>
        <span className="queue-add-hint">Open library</span>
      </button>
      <button type="button" role="menuitem" onClick={choose(() => void playlistDialog.open())}>
        <span className="queue-add-name">Playlist</span>
        <span className="queue-add-hint">Select a playlist</span>
      </button>
    </div>
  );
}

export function QueuePanel() {
  useEffect(() => wireLiveQueue(), []);
  const q = useValue(liveQueue.state);
  // Only what the panel shows of the workspace: deck positions change every frame.
  const deckHolds = useStore(
    live.state.api,
    (x) => x.value.decks.A.item !== null || x.value.decks.B.item !== null,
  );
  const warning = useStore(live.state.api, (x) => x.value.warning);
  const looping = useValue(loopingPlaylistStore);
  const picker = useValue(autoDj.state);
  const [search, setSearch] = useState('');
  const [menuOpen, setMenuOpen] = useState(false);
  const addArea = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  // A search hidden under the Auto DJ bar or picker could not be cleared: drop it.
  const fieldShown = !looping && !picker.open;
  useEffect(() => {
    if (!fieldShown) setSearch('');
  }, [fieldShown]);
  const applied = fieldShown ? search : '';

  const rows = useMemo(() => visibleRows(q.items, applied), [q.items, applied]);
  const ids = useMemo(() => rows.map((r) => r.item.id), [rows]);
  const count = q.items.length;

  const notice = emptyRowsText(applied, q.standbyArmed, q.standbyName);
  const empty =
    'standby' in notice ? (
      <div className="queue-empty queue-standby" data-testid="queue-standby">
        <div className="queue-standby-title">Standby Auto DJ Armed</div>
        <div>{notice.standby}</div>
      </div>
    ) : (
      <div className="queue-empty">{notice.text}</div>
    );

  return (
    <section className="queue-panel" data-testid="queue-panel">
      <header className="queue-header">
        <div>
          <h3 className="queue-title">Broadcast Queue</h3>
          <div className="queue-count" data-testid="queue-count">
            {headerText(q.items)}
          </div>
        </div>
        <div className="queue-buttons">
          {!looping && (
            <button type="button" title={AUTO_DJ_TITLE} onClick={() => autoDj.toggle()}>
              Auto DJ
            </button>
          )}
          <div className="queue-add" ref={addArea}>
            <button
              type="button"
              title={looping ? 'Disabled while loop is active' : 'Add Tracks'}
              disabled={q.fileDialogBusy || looping !== null}
              onClick={() => setMenuOpen((o) => !o)}
            >
              Add Tracks
            </button>
            {menuOpen && <AddMenu area={addArea} onClose={closeMenu} />}
          </div>
          <button type="button" disabled={count === 0} onClick={() => void liveQueue.clear()}>
            Clear Queue
          </button>
        </div>
      </header>

      {warning !== null && (
        <div className="queue-warning" role="alert" data-testid="queue-warning">
          <span>{warning}</span>
          <button type="button" onClick={() => live.dismissWarning()}>
            Dismiss
          </button>
        </div>
      )}

      {looping ? (
        <div className="queue-autodj-bar" data-testid="autodj-bar">
          <span>Auto DJ · {looping.name}</span>
          {!deckHolds && (
            <button type="button" title="Start Playback" onClick={() => live.startFromQueue()}>
              Start
            </button>
          )}
          <button type="button" title="Stop Auto DJ" onClick={() => liveQueue.stopLoop()}>
            Stop
          </button>
        </div>
      ) : picker.open ? (
        <AutoDjPickerView />
      ) : (
        <input
          type="search"
          className="queue-search"
          placeholder="Search broadcast queue..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      {!deckHolds && count > 0 && (
        <button type="button" className="primary queue-start" onClick={() => live.startFromQueue()}>
          Start
        </button>
      )}

      <div className="queue-rows" data-testid="queue-rows">
        {rows.length === 0 ? (
          empty
        ) : (
          <SortableList
            ids={ids}
            onMove={(from, to) => liveQueue.reorder(rows[from].index, rows[to].index)}
          >
            {rows.map(({ item, index }) => (
              <SortableTrackRow
                key={item.id}
                track={item}
                index={index}
                count={count}
                formatTime={minutesText}
                onMoveUp={(i) => liveQueue.moveUp(i)}
                onMoveDown={(i) => liveQueue.moveDown(i)}
                onRemove={() => liveQueue.remove(item.id)}
              />
            ))}
          </SortableList>
        )}
      </div>
      <PlaylistDialogView />
    </section>
  );
}
