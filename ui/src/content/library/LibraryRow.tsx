// The library table's head and its rows. A track's row is drawn by a plain call rather than as
// a component of its own: the list draws many of them and they hold no state.
import { coverArtCache } from '../../frame/controls/coverArt';
import { COVER_PLACEHOLDER } from '../../frame/controls/CoverArtImage';
import {
  durationText,
  fileNameOf,
  menuPosition,
  trackGenres,
  type LibraryTrack,
  type SortKey,
} from './libraryModel';

export const ROW_HEIGHT = 52;

export const coverOf = (path: string) => coverArtCache.peek(path);

const HEADINGS: { key: SortKey; label: string }[] = [
  { key: 'title', label: 'Title' },
  { key: 'artist', label: 'Artist' },
  { key: 'album', label: 'Album' },
];

export const libraryPlaceholder = () => <div className="library-row placeholder" />;

/** What a row shows besides its track, and what its controls do. */
export interface RowContext {
  missing: ReadonlySet<string>;
  tags: Readonly<Record<string, string[]>>;
  notes: Readonly<Record<string, string>>;
  selection: ReadonlyMap<number, LibraryTrack>;
  toggle(t: LibraryTrack): void;
  openMenu(menu: { track: LibraryTrack; x: number; y: number }): void;
  relocate(t: LibraryTrack): Promise<void>;
  openPopover(t: LibraryTrack, anchor: DOMRect): void;
  addToQueue(list: LibraryTrack[]): void;
}

export function libraryRow(t: LibraryTrack, c: RowContext) {
  const isMissing = c.missing.has(t.path);
  const own = c.tags[t.path] ?? [];
  const note = c.notes[t.path];
  const file = fileNameOf(t.path);
  const year = typeof t.year === 'number' ? t.year : null;
  const genre = trackGenres(t)[0];
  const selected = c.selection.has(t.id as number);
  const cover = coverOf(t.path);
  return (
    <div
      className={`library-row${selected ? ' selected' : ''}${isMissing ? ' missing' : ''}`}
      data-testid="library-row"
      onClick={() => c.toggle(t)}
      onContextMenu={(e) => {
        e.preventDefault();
        const at = menuPosition(
          { x: e.clientX, y: e.clientY },
          { width: window.innerWidth, height: window.innerHeight },
        );
        c.openMenu({ track: t, ...at });
      }}
    >
      <span className="cell check">
        <input
          type="checkbox"
          aria-label="Select track"
          checked={selected}
          onChange={() => c.toggle(t)}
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
            onClick={() => void c.relocate(t)}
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
          onClick={(e) => c.openPopover(t, e.currentTarget.getBoundingClientRect())}
        >
          {own.length > 0 || note !== undefined ? '★' : 'i'}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="Add to Queue"
          title="Add to Queue"
          onClick={() => c.addToQueue([t])}
        >
          ＋
        </button>
      </span>
    </div>
  );
}

/** The table's head: select all, and the sort of each sortable column. */
export function LibraryHead({
  sort,
  onSort,
  allSelected,
  someSelected,
  onSelectAll,
}: {
  sort: { key: SortKey; descending: boolean };
  onSort(key: SortKey): void;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll(): void;
}) {
  const heading = (key: SortKey, label: string) => (
    <button type="button" className="heading" onClick={() => onSort(key)}>
      {label}
      {sort.key === key ? (sort.descending ? ' ↓' : ' ↑') : ''}
    </button>
  );
  return (
    <div className="library-row head">
      <span className="cell check">
        <input
          type="checkbox"
          aria-label="Select all"
          checked={allSelected}
          ref={(el) => {
            if (el) el.indeterminate = someSelected && !allSelected;
          }}
          onChange={onSelectAll}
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
  );
}
