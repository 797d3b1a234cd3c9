// A scrolling list of fixed-height rows that draws only the rows in view (plus a few), so a
// list of any length costs the same to scroll. The owner says how many rows there are and
// draws each one; it hears which rows are in view to fetch what they need.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface VirtualListProps {
  count: number;
  rowHeight: number;
  renderRow(index: number): ReactNode;
  /** The rows in view, first and last index; called when they change. */
  onRange?(first: number, last: number): void;
  overscan?: number;
  /** Drawn instead of rows while the list moves by more than a screen per event. */
  renderPlaceholder?(index: number): ReactNode;
  className?: string;
  testId?: string;
  header?: ReactNode;
}

const FLING_SETTLE_MS = 120;

export function visibleRange(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
): { first: number; last: number } {
  if (count <= 0 || rowHeight <= 0) return { first: 0, last: -1 };
  const first = Math.min(count - 1, Math.max(0, Math.floor(scrollTop / rowHeight)));
  const last = Math.min(count - 1, Math.max(first, Math.ceil((scrollTop + viewport) / rowHeight) - 1));
  return { first, last };
}

export function VirtualList({
  count,
  rowHeight,
  renderRow,
  onRange,
  overscan = 8,
  renderPlaceholder,
  className,
  testId,
  header,
}: VirtualListProps) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  // A fling passes more rows than anyone reads: until it slows, cheap placeholders are drawn.
  const [flinging, setFlinging] = useState(false);
  const settle = useRef<number | null>(null);
  useEffect(() => () => {
    if (settle.current !== null) window.clearTimeout(settle.current);
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight || 600 });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const { first, last } = visibleRange(view.top, view.height, rowHeight, count);
  useEffect(() => {
    if (last >= first) onRange?.(first, last);
  }, [first, last, count, onRange]);

  const from = Math.max(0, first - overscan);
  const to = Math.min(count - 1, last + overscan);
  const rows: ReactNode[] = [];
  // Keyed by slot, not index: a row scrolled out hands its elements to the row coming in, so a
  // fast scroll updates the same few rows instead of building new ones on every frame.
  const slots = Math.max(1, to - from + 1);
  for (let i = from; i <= to; i++) {
    rows.push(
      <div
        key={i % slots}
        className="virtual-row"
        style={{ position: 'absolute', top: i * rowHeight, left: 0, right: 0, height: rowHeight, contain: 'strict' }}
        data-index={i}
      >
        {flinging && renderPlaceholder ? renderPlaceholder(i) : renderRow(i)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      className={className}
      data-testid={testId}
      style={{ overflowY: 'auto', position: 'relative' }}
      onScroll={(e) => {
        // The rows move with the native scroll; drawing again is needed only when another
        // row comes into view.
        const el = e.currentTarget;
        const next = { top: el.scrollTop, height: el.clientHeight || 600 };
        const a = visibleRange(next.top, next.height, rowHeight, count);
        if (a.first === first && a.last === last) return;
        if (renderPlaceholder && Math.abs(a.first - first) > last - first + 1) {
          setFlinging(true);
          if (settle.current !== null) window.clearTimeout(settle.current);
          settle.current = window.setTimeout(() => {
            settle.current = null;
            setFlinging(false);
          }, FLING_SETTLE_MS);
        }
        setView(next);
      }}
    >
      {header}
      {/* Contained: moving or refilling rows lays out only the list, not the page around it. */}
      <div style={{ position: 'relative', height: count * rowHeight, contain: 'strict' }}>{rows}</div>
    </div>
  );
}
