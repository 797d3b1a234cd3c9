import { memo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { categoryChips, drawableArtwork, filterPrograms, type StationProgram } from './programs';
import { programDuration } from './timeline';

export interface ProgramBinProps {
  programs: readonly StationProgram[];
  loading: boolean;
  search: string;
  chip: string;
  onSearch(s: string): void;
  onChip(c: string): void;
  onCreate(): void;
  onEdit(p: StationProgram): void;
  onCue(p: StationProgram): void;
  onCollapse(): void;
  /** Drag hooks into the timeline. */
  preview(x: number, y: number, p: StationProgram): void;
  drop(x: number, y: number, p: StationProgram): void;
  cancel(): void;
}

export function ProgramTile({ p }: { p: StationProgram }) {
  // Not natively draggable: the browser's own image drag would cancel the card's pointer drag.
  if (drawableArtwork(p.artwork_url))
    return <img className="pb-art" src={p.artwork_url} alt="" draggable={false} />;
  return (
    <span className="pb-art pb-initial" style={{ background: p.color || 'var(--color-primary)' }}>
      {(p.title || '?').charAt(0).toUpperCase()}
    </span>
  );
}

// Memoised: the workspace draws again for every schedule refresh and month change.
export const ProgramBin = memo(function ProgramBin(props: ProgramBinProps) {
  const { programs, loading, search, chip } = props;
  const shown = filterPrograms(programs, search, chip);
  const chips = categoryChips(programs);
  const [ghost, setGhost] = useState<{ p: StationProgram; x: number; y: number } | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const press = (e: ReactPointerEvent, p: StationProgram) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    if ((e.target as HTMLElement).closest('[data-no-drag]')) return;
    const sx = e.clientX;
    const sy = e.clientY;
    let started = false;
    const move = (ev: PointerEvent) => {
      if (!started && Math.hypot(ev.clientX - sx, ev.clientY - sy) > 5) started = true;
      if (!started) return;
      setGhost({ p, x: ev.clientX, y: ev.clientY });
      propsRef.current.preview(ev.clientX, ev.clientY, p);
    };
    const end = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      if (started && ev.type === 'pointerup') propsRef.current.drop(ev.clientX, ev.clientY, p);
      else propsRef.current.cancel();
      window.setTimeout(() => setGhost(null), 50);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };

  return (
    <div className="pb" data-testid="program-bin">
      <div className="pb-head">
        <h3>
          Program Bin <span className="pb-count">{shown.length}</span>
        </h3>
        <button type="button" title="Create a new station program" onClick={props.onCreate}>
          New
        </button>
        <button
          type="button"
          title="Collapse sidebar"
          aria-label="Collapse sidebar"
          onClick={props.onCollapse}
        >
          ⟩
        </button>
      </div>
      <div className="pb-search">
        <input
          type="search"
          placeholder="Search programs by name or host..."
          value={search}
          onChange={(e) => props.onSearch(e.target.value)}
        />
        {search && (
          <button
            type="button"
            title="Clear search"
            aria-label="Clear search"
            onClick={() => props.onSearch('')}
          >
            ✕
          </button>
        )}
      </div>
      {chips.length > 0 && (
        <div className="pb-chips">
          {chips.map((c) => (
            <button
              key={c}
              type="button"
              className={c === chip ? 'selected' : ''}
              onClick={() => props.onChip(c)}
            >
              {c}
            </button>
          ))}
        </div>
      )}
      <div className="pb-hint muted">
        Drag cartridge to slot or click <em>Cue</em> <span className="pb-ready">READY</span>
      </div>
      <div className="pb-list">
        {loading ? (
          <div className="muted">Loading programs...</div>
        ) : shown.length === 0 ? (
          <div className="pb-empty">
            <p className="muted">No programs matching criteria</p>
            <button type="button" onClick={props.onCreate}>
              Create Program
            </button>
          </div>
        ) : (
          shown.map((p) => (
            <div
              key={p.id}
              className="pb-card"
              role="group"
              aria-label={p.title}
              data-program-id={p.id}
              onPointerDown={(e) => press(e, p)}
              onDragStart={(e) => e.preventDefault()}
            >
              <span
                className="pb-strip"
                style={{ background: p.color || 'var(--color-primary)' }}
              />
              <ProgramTile p={p} />
              <div className="pb-words">
                <div className="pb-title">{p.title}</div>
                <div className="muted pb-host">{p.host_name || 'Station Host'}</div>
                <div className="pb-meta">
                  <span>{programDuration(p)}m</span>
                  {p.category && <span className="pb-cat">{p.category}</span>}
                  {p.auto_record && <span title="Automatically records transmission">REC</span>}
                </div>
              </div>
              <div className="pb-hover">
                <button
                  type="button"
                  data-no-drag
                  title="Quick schedule program today"
                  onClick={() => props.onCue(p)}
                >
                  Cue
                </button>
                <button
                  type="button"
                  data-no-drag
                  title="Edit program definition"
                  aria-label="Edit program definition"
                  onClick={() => props.onEdit(p)}
                >
                  ✎
                </button>
                <span className="pb-handle" title="Drag to calendar" aria-hidden="true">
                  ⠿
                </span>
              </div>
            </div>
          ))
        )}
      </div>
      {ghost && (
        <div className="pb-ghost" style={{ left: ghost.x + 18, top: ghost.y + 18 }}>
          <ProgramTile p={ghost.p} />
          <div>
            <div className="pb-title">{ghost.p.title}</div>
            <div className="muted">{ghost.p.host_name || 'Station Host'}</div>
            <div className="pb-meta">
              <span>{programDuration(ghost.p)}m</span>
              {ghost.p.category && <span className="pb-cat">{ghost.p.category}</span>}
            </div>
          </div>
        </div>
      )}
    </div>
  );
});
