// The parts of the Programming workspace's side beside the program bin: the selected block's
// inspector, the schedule's statistics, and the bin's strip while it is collapsed.
import type { ScheduleBlock } from './scheduleBlock';
import { statistics, typeIcon, typeName } from './schedule';
import { durationText, hhmm } from './timeline';

export function BlockInspector({
  block: selected,
  onDeselect,
  onLoadToDeck,
  onQueuePlaylist,
  onConfig,
  onDelete,
}: {
  block: ScheduleBlock;
  onDeselect(): void;
  onLoadToDeck(b: ScheduleBlock): void;
  onQueuePlaylist(b: ScheduleBlock): void;
  onConfig(): void;
  onDelete(b: ScheduleBlock): void;
}) {
  return (
    <div className="prog-inspector" data-testid="block-inspector">
      <div className="prog-panel-head">
        <h3>Block Inspector</h3>
        <button
          type="button"
          title="Deselect block"
          aria-label="Deselect block"
          onClick={onDeselect}
        >
          ✕
        </button>
      </div>
      <div className="bd-head">
        <span className="bd-icon" aria-hidden="true">
          {typeIcon(selected.blockType)}
        </span>
        <div>
          <div className="bd-label">{selected.label}</div>
          <div className="muted">{typeName(selected.blockType)}</div>
        </div>
      </div>
      <div className="prog-range">
        {hhmm(selected.startMinute)} – {hhmm(selected.startMinute + selected.durationMinutes)} (
        {durationText(selected.durationMinutes)})
      </div>
      <div className="prog-inspector-actions">
        {selected.blockType === 'file' && (
          <button type="button" onClick={() => onLoadToDeck(selected)}>
            Load Deck
          </button>
        )}
        {selected.blockType === 'playlist' && (
          <button type="button" onClick={() => onQueuePlaylist(selected)}>
            Queue
          </button>
        )}
        <button type="button" onClick={onConfig}>
          Config
        </button>
        <button
          type="button"
          title="Delete block"
          aria-label="Delete block"
          onClick={() => onDelete(selected)}
        >
          Delete
        </button>
      </div>
    </div>
  );
}

export function ScheduleStats({
  stats,
  scope,
  onScope,
}: {
  stats: ReturnType<typeof statistics>;
  scope: 'today' | 'month';
  onScope(scope: 'today' | 'month'): void;
}) {
  return (
    <div className="prog-stats" data-testid="schedule-stats">
      <div className="prog-panel-head">
        <div className="prog-scope">
          <button type="button" aria-pressed={scope === 'today'} onClick={() => onScope('today')}>
            Today
          </button>
          <button type="button" aria-pressed={scope === 'month'} onClick={() => onScope('month')}>
            Month
          </button>
        </div>
      </div>
      <div className="stat-cells">
        <div className="stat-cell" data-stat="Airtime">
          <span className="stat-value">{stats.airtime}</span>
          <span className="stat-label">Airtime</span>
        </div>
        <div className="stat-cell" data-stat="Blocks">
          <span className="stat-value">{stats.blocks}</span>
          <span className="stat-label">Blocks</span>
        </div>
        <div className="stat-cell" data-stat={stats.third.label}>
          <span className="stat-value">{stats.third.value}</span>
          <span className="stat-label">{stats.third.label}</span>
        </div>
      </div>
      <div className="prog-ratio">
        <div className="prog-ratio-head">
          <span>Rundown Ratio</span>
          <span>{stats.total}</span>
        </div>
        <div className="prog-ratio-bar">
          <span
            className="seg live"
            title={`Live: ${stats.pct.live}%`}
            style={{ width: `${stats.pct.live}%` }}
          />
          <span
            className="seg file"
            title={`File: ${stats.pct.file}%`}
            style={{ width: `${stats.pct.file}%` }}
          />
          <span
            className="seg playlist"
            title={`Playlist: ${stats.pct.playlist}%`}
            style={{ width: `${stats.pct.playlist}%` }}
          />
        </div>
        <div className="prog-legend muted">
          <span>Live {stats.pct.live}%</span>
          <span>Files {stats.pct.file}%</span>
          <span>Lists {stats.pct.playlist}%</span>
        </div>
      </div>
    </div>
  );
}

export function CollapsedBin({
  binCount,
  onExpand,
  onCreate,
}: {
  binCount: number;
  onExpand(): void;
  onCreate(): void;
}) {
  return (
    <aside className="prog-side collapsed" data-testid="programming-sidebar-collapsed">
      <button
        type="button"
        title="Expand station programs"
        aria-label="Expand station programs"
        onClick={onExpand}
      >
        ‹
      </button>
      <button
        type="button"
        title="Create new program"
        aria-label="Create new program"
        onClick={onCreate}
      >
        +
      </button>
      <span className="pb-count">{binCount}</span>
      <button type="button" className="prog-vertical" onClick={onExpand}>
        Programs Bin
      </button>
    </aside>
  );
}
