// A scrolling list of fixed-height rows that draws only the rows in view (plus a few), so a
// list of any length costs the same to scroll. The owner says how many rows there are and
// draws each one; it hears which rows are in view to fetch what they need.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { afterFrame } from '../frames';

export interface VirtualListProps {
  count: number;
  /** Every row is this tall: nothing is measured. */
  rowHeight: number;
  renderRow(index: number): ReactNode;
  /** The rows in view, first and last index; called when they change. */
  onRange?(first: number, last: number): void;
  overscan?: number;
  /** Drawn instead of rows while the list moves by more than a screen a frame; after a single
   *  such jump, only until the owner draws its rows anew. */
  renderPlaceholder?(index: number): ReactNode;
  className?: string;
  testId?: string;
  header?: ReactNode;
}

export function visibleRange(
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
): { first: number; last: number } {
  if (count <= 0 || rowHeight <= 0) return { first: 0, last: -1 };
  const first = Math.min(count - 1, Math.max(0, Math.floor(scrollTop / rowHeight)));
  const last = Math.min(
    count - 1,
    Math.max(first, Math.ceil((scrollTop + viewport) / rowHeight) - 1),
  );
  return { first, last };
}

export interface ListView {
  first: number;
  last: number;
  /** Moved by more than a screen since the frame before: placeholders are drawn (for a
   *  single jump, until the owner draws its rows anew). */
  far: boolean;
  /** Moved that far in two frames running (a fling): nothing is fetched until it slows. */
  fling: boolean;
}

/** The view for this frame's scroll position. A single far move (a jump) fetches at once and
 *  draws its rows once they are there; a fling draws placeholders and fetches nothing. */
export function nextView(
  prev: ListView,
  scrollTop: number,
  viewport: number,
  rowHeight: number,
  count: number,
): ListView {
  const { first, last } = visibleRange(scrollTop, viewport, rowHeight, count);
  const far = Math.abs(first - prev.first) > Math.max(1, prev.last - prev.first + 1);
  return { first, last, far, fling: far && prev.far };
}

/** What row `i` is drawn with. A new drawing of the owner's reaches the rows in view
 *  (`first`..`last`) at once and the rows off view after the next frame (`lagging` until then):
 *  those keep what they were drawn with (`was`), or stand as placeholders when they are new. */
export function rowDrawing<D>(
  i: number,
  first: number,
  last: number,
  draw: D,
  lagging: boolean,
  was: ReadonlyMap<number, D>,
  placeholder: D | undefined,
): D {
  if (!lagging || (i >= first && i <= last)) return draw;
  return was.get(i) ?? placeholder ?? draw;
}

/** What a view draws: placeholders while the list flings; nothing for a single jump until the
 *  owner draws anew (`sameAsFar`: its drawing is still the one the jump found) or the next
 *  frame; else the owner's rows. */
export function frameDrawing(
  view: ListView,
  sameAsFar: boolean,
  hasPlaceholder: boolean,
): 'rows' | 'placeholders' | 'none' {
  if (view.fling) return hasPlaceholder ? 'placeholders' : 'rows';
  return view.far && sameAsFar ? 'none' : 'rows';
}

/** Whether two views draw the same rows. */
export const sameRows = (a: ListView, b: ListView) =>
  a.first === b.first && a.last === b.last && a.far === b.far;

interface RowProps {
  /** Undefined for a placeholder, which is the same at every index. */
  index?: number;
  height: number;
  draw(index: number): ReactNode;
}

// Rows that stay in view are not drawn again while the list scrolls.
const Row = memo(function Row({ index, height, draw }: RowProps) {
  return (
    <div className="virtual-row" style={{ height, contain: 'strict' }} data-index={index}>
      {draw(index ?? 0)}
    </div>
  );
});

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
  const [height, setHeight] = useState(600);
  const [view, setView] = useState<ListView>(() => ({
    ...visibleRange(0, 600, rowHeight, count),
    far: false,
    fling: false,
  }));
  const frame = useRef<number | null>(null);
  // The last frame's view, which the next one compares against.
  const seen = useRef(view);
  const latest = useRef({ height, count, rowHeight, renderRow, onRange });
  latest.current = { height, count, rowHeight, renderRow, onRange };
  // The rows last told to the owner, so a range is told once.
  const told = useRef<{
    first: number;
    last: number;
    count: number;
    onRange?: VirtualListProps['onRange'];
  } | null>(null);
  const tell = (first: number, last: number, n: number, to: VirtualListProps['onRange']) => {
    const t = told.current;
    if (t && t.first === first && t.last === last && t.count === n && t.onRange === to) return;
    told.current = { first, last, count: n, onRange: to };
    to?.(first, last);
  };
  // The rows' drawing when a far view was set: placeholders stand in until the owner draws anew.
  const farDraw = useRef<VirtualListProps['renderRow'] | null>(null);
  // The drawing every row may take (rows off view take a newer one late), and what each row of
  // the last commit was drawn with.
  const settled = useRef(renderRow);
  const drawnWith = useRef(new Map<number, VirtualListProps['renderRow']>());
  const catchUp = useRef<(() => void) | null>(null);
  const [, redraw] = useState(0);

  // The scroll position is read once per frame, before this list writes anything in it, so the
  // read never forces a layout of rows just drawn.
  const step = () => {
    frame.current = null;
    const el = box.current;
    if (!el) return;
    const l = latest.current;
    const prev = seen.current;
    const next = nextView(prev, el.scrollTop, l.height, l.rowHeight, l.count);
    seen.current = next;
    // Told before this frame draws, so the owner's reads are on their way meanwhile.
    if (!next.fling && next.last >= next.first) tell(next.first, next.last, l.count, l.onRange);
    farDraw.current = next.far ? l.renderRow : null;
    if (!sameRows(prev, next)) flushSync(() => setView(next));
    // A far move is followed by one more look: once the list stops, the real rows are drawn.
    if (next.far) schedule();
  };
  const schedule = () => {
    if (frame.current === null) frame.current = requestAnimationFrame(step);
  };

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    // The observer hears the size after layout: nothing is read from the element.
    const observer = new ResizeObserver((entries) => {
      const h = entries[entries.length - 1].contentRect.height;
      setHeight(h > 0 ? h : 600);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, []);

  // A new size or count changes the rows in view without a scroll.
  useLayoutEffect(() => {
    schedule();
  }, [height, count, rowHeight]);

  const { first, last, fling } = view;
  useEffect(() => {
    if (!fling && last >= first) tell(first, last, count, onRange);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [first, last, fling, count, onRange]);

  // A single jump draws no rows until the owner's rows change (its read answered) or the next
  // frame: its frame only takes the old rows away, so it ends before the answer lands, and
  // nothing is mounted that the answer replaces. A fling draws placeholders until it stops.
  const drawing = frameDrawing(
    view,
    renderRow === farDraw.current,
    renderPlaceholder !== undefined,
  );
  const placeholders = drawing === 'placeholders';

  const shownLast = Math.min(count - 1, last);
  const from = Math.max(0, first - overscan);
  const to = Math.min(count - 1, shownLast + overscan);
  // Rows off view take a new drawing after the next frame: an answer's rows in view come first.
  const lagging = drawing === 'rows' && settled.current !== renderRow;
  const was = drawnWith.current;
  const draws = new Map<number, VirtualListProps['renderRow']>();
  const rows: ReactNode[] = [];
  for (let i = from; i <= to && drawing !== 'none'; i++) {
    // Placeholders are keyed by place in the window, so a fling changes nothing but the
    // window's offset; real rows by index, so rows staying in view are kept as they are.
    if (placeholders) {
      rows.push(<Row key={`p${i - from}`} height={rowHeight} draw={renderPlaceholder!} />);
      continue;
    }
    const draw = rowDrawing(i, first, shownLast, renderRow, lagging, was, renderPlaceholder);
    draws.set(i, draw);
    rows.push(<Row key={i} index={i} height={rowHeight} draw={draw} />);
  }
  useLayoutEffect(() => {
    drawnWith.current = draws;
    if (drawing !== 'rows') settled.current = renderRow;
  });
  useEffect(() => {
    if (!lagging || catchUp.current) return;
    catchUp.current = afterFrame(() => {
      catchUp.current = null;
      settled.current = latest.current.renderRow;
      redraw((n) => n + 1);
    });
  });
  useEffect(() => () => catchUp.current?.(), []);
  return (
    <div
      ref={box}
      className={className}
      data-testid={testId}
      // Contained: drawing rows lays out and paints the list alone, never the page around it.
      style={{ overflowY: 'auto', position: 'relative', contain: 'strict' }}
      onScroll={schedule}
    >
      {header}
      <div style={{ position: 'relative', height: count * rowHeight, contain: 'strict' }}>
        <div
          style={{
            position: 'absolute',
            left: 0,
            right: 0,
            top: 0,
            transform: `translateY(${from * rowHeight}px)`,
          }}
        >
          {rows}
        </div>
      </div>
    </div>
  );
}
