// The Programming workspace's heading: month navigation, the notice, and the grid's tools.

export function ProgrammingHeader({
  title,
  offerThisMonth,
  onMonth,
  onThisMonth,
  onNow,
  notice,
  onDismiss,
  zoomLabel,
  onZoom,
  snapMinutes,
  onSnap,
  onAdd,
  expanded,
  binCount,
  onToggleBin,
}: {
  title: string;
  /** Another month than the current one is shown. */
  offerThisMonth: boolean;
  onMonth(by: -1 | 1): void;
  onThisMonth(): void;
  onNow(): void;
  notice: string | null;
  onDismiss(): void;
  zoomLabel: string;
  onZoom(): void;
  snapMinutes: number;
  onSnap(): void;
  onAdd(): void;
  /** The program bin is open. */
  expanded: boolean;
  binCount: number;
  onToggleBin(): void;
}) {
  return (
    <header className="prog-head">
      <div className="prog-nav">
        <button type="button" aria-label="Previous month" onClick={() => onMonth(-1)}>
          ‹
        </button>
        <h1 className="prog-month">{title}</h1>
        <button type="button" aria-label="Next month" onClick={() => onMonth(1)}>
          ›
        </button>
        {offerThisMonth && (
          <button type="button" onClick={onThisMonth}>
            This Month
          </button>
        )}
        <button type="button" title="Jump to current air time" onClick={onNow}>
          Now
        </button>
      </div>
      {notice && (
        <div className="notice" role="alert" data-testid="programming-notice">
          <span>{notice}</span>
          <button type="button" aria-label="Dismiss" onClick={onDismiss}>
            ✕
          </button>
        </div>
      )}
      <div className="prog-tools">
        <button type="button" title="Toggle timeline zoom" onClick={onZoom}>
          {zoomLabel}
        </button>
        <button type="button" title="Toggle snap grid interval" onClick={onSnap}>
          {snapMinutes}m
        </button>
        <button type="button" className="primary" onClick={onAdd}>
          Add Block
        </button>
        <button
          type="button"
          title={expanded ? 'Collapse program bin' : 'Expand program bin'}
          onClick={onToggleBin}
        >
          Programs <span className="pb-count">{binCount}</span>
        </button>
      </div>
    </header>
  );
}
