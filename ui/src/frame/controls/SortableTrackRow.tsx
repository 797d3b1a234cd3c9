import { CoverArtImage } from './CoverArtImage';
import { SortableItem } from './sortable';

export interface SortableTrack {
  id: string;
  title: string;
  artist?: string | null;
  duration: number;
  coverArt?: string | null;
  url: string;
}

export interface SortableTrackRowProps {
  track: SortableTrack;
  index: number;
  count: number;
  formatTime(seconds: number): string;
  onMoveUp(index: number): void;
  onMoveDown(index: number): void;
  onRemove(index: number): void;
}

// Buttons inside the row must not start a drag.
const stop = (e: React.PointerEvent | React.KeyboardEvent) => e.stopPropagation();

export function SortableTrackRow({
  track,
  index,
  count,
  formatTime,
  onMoveUp,
  onMoveDown,
  onRemove,
}: SortableTrackRowProps) {
  return (
    <SortableItem id={track.id}>
      {({ isDragging, isOver }) => (
        <div
          className={'track-row' + (isDragging ? ' dragging' : '') + (isOver ? ' drop-target' : '')}
        >
          <CoverArtImage
            className="track-row-cover"
            src={track.coverArt ?? undefined}
            path={track.coverArt ? undefined : track.url}
          />
          <div className="track-row-text">
            <div className="track-row-title">{track.title}</div>
            {track.artist ? <div className="track-row-artist">{track.artist}</div> : null}
          </div>
          <div className="track-row-duration">{formatTime(track.duration)}</div>
          <div className="track-row-actions" onPointerDown={stop} onKeyDown={stop}>
            <button
              type="button"
              title="Move up"
              aria-label="Move up"
              disabled={index === 0}
              onClick={() => onMoveUp(index)}
            >
              ↑
            </button>
            <button
              type="button"
              title="Move down"
              aria-label="Move down"
              disabled={index === count - 1}
              onClick={() => onMoveDown(index)}
            >
              ↓
            </button>
            <button
              type="button"
              title="Remove"
              aria-label="Remove"
              onClick={() => onRemove(index)}
            >
              ✕
            </button>
          </div>
        </div>
      )}
    </SortableItem>
  );
}
