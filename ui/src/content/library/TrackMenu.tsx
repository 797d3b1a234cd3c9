// The context menu of a library row.
import type { Popover } from './DetailsPopover';
import type { LibraryTrack } from './libraryModel';

export interface TrackMenuAt {
  track: LibraryTrack;
  x: number;
  y: number;
}

export function TrackMenu({
  menu,
  missing,
  onClose,
  onAddToQueue,
  onRelocate,
  onEdit,
  onRemove,
}: {
  menu: TrackMenuAt;
  /** The track's file is missing from disk. */
  missing: boolean;
  onClose(): void;
  onAddToQueue(list: LibraryTrack[]): void;
  onRelocate(t: LibraryTrack): Promise<void>;
  onEdit(t: LibraryTrack, anchor: DOMRect, tab: Popover['tab']): void;
  onRemove(t: LibraryTrack): Promise<void>;
}) {
  return (
    <div
      className="context-menu"
      role="menu"
      style={{ position: 'fixed', left: menu.x, top: menu.y }}
    >
      <div className="menu-title">{menu.track.title}</div>
      {missing && <div className="menu-warning">File Missing</div>}
      <button type="button" role="menuitem" onClick={() => (onClose(), onAddToQueue([menu.track]))}>
        Add to Queue
      </button>
      <button
        type="button"
        role="menuitem"
        className={missing ? 'highlight' : ''}
        onClick={() => (onClose(), void onRelocate(menu.track))}
      >
        Relocate Track...
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          onClose();
          onEdit(menu.track, r, 'tags');
        }}
      >
        Edit Tags &amp; Notes
      </button>
      <hr />
      <button type="button" role="menuitem" onClick={() => (onClose(), void onRemove(menu.track))}>
        Remove from Library
      </button>
    </div>
  );
}
