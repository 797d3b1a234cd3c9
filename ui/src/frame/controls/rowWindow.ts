// Draws only the fixed-height rows a scrolling ancestor shows (plus a few on each side), for
// tables and grids that scroll with their page instead of in a box of their own. The rows
// left out are stood for by space before and after the drawn ones.
import { useLayoutEffect, useRef, useState } from 'react';
import { visibleRange } from './VirtualList';

export interface RowWindow {
  /** First drawn row. */
  from: number;
  /** One past the last drawn row. */
  to: number;
  /** Space standing for the rows before `from` and after `to`, in px. */
  before: number;
  after: number;
}

/** The rows to draw when the first row's top is `offset` px above the viewport's top. */
export function windowRows(
  offset: number,
  viewport: number,
  rowHeight: number,
  count: number,
  overscan: number,
): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { from: 0, to: 0, before: 0, after: 0 };
  // Rows that start below the viewport's top shrink the part of it they can fill.
  const seen = offset < 0 ? Math.max(0, viewport + offset) : viewport;
  const { first, last } = visibleRange(Math.max(0, offset), seen, rowHeight, count);
  const from = Math.max(0, first - overscan);
  const to = Math.min(count, last + 1 + overscan);
  return { from, to, before: from * rowHeight, after: (count - to) * rowHeight };
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

interface Seen {
  offset: number;
  viewport: number;
}

/**
 * The window of `count` rows of `rowHeight` px (the owner's styles fix that height). Put
 * `anchorRef` on an element whose top is the first row's top (the space before the rows).
 * Before the first look the window assumes the rows start at the viewport's top, so a first
 * draw is already small.
 */
export function useRowWindow(count: number, rowHeight: number, overscan = 6) {
  // The anchor is kept in a ref, not in state: a table that appears with its first rows is
  // then drawn once, not drawn again for its anchor.
  const anchor = useRef<HTMLElement | null>(null);
  const [anchorRef] = useState(() => (el: HTMLElement | null) => {
    anchor.current = el;
  });
  const watched = useRef<{ el: HTMLElement; stop: () => void } | null>(null);
  const [seen, setSeen] = useState<Seen>({ offset: 0, viewport: 900 });

  useLayoutEffect(() => {
    const el = anchor.current;
    if (watched.current?.el === el) return;
    watched.current?.stop();
    watched.current = el ? { el, stop: watchAnchor(el, setSeen) } : null;
  });
  useLayoutEffect(
    () => () => {
      watched.current?.stop();
      watched.current = null;
    },
    [],
  );

  const win = windowRows(seen.offset, seen.viewport, rowHeight, count, overscan);
  const seenRows = windowRows(seen.offset, seen.viewport, rowHeight, count, 0);
  return { ...win, inView: { from: seenRows.from, to: seenRows.to }, anchorRef };
}

function watchAnchor(anchor: HTMLElement, setSeen: (f: (v: Seen) => Seen) => void): () => void {
  // The scroller is found at the first look, after layout: reading styles in a commit would
  // make the commit lay the page out.
  let target: HTMLElement | Window | null = null;
  let scroller: HTMLElement | null = null;
  const observer = new ResizeObserver(() => look());
  // Read on scroll (once a frame at most) and after layout (the observer), never in a commit,
  // and with no animation-frame timer, which a page's paused test clock would hold.
  const look = () => {
    // A hidden owner (display: none) keeps the window it had, to draw it again when shown.
    if (anchor.getClientRects().length === 0) return;
    if (!target) {
      scroller = scrollParent(anchor);
      target = scroller ?? window;
      target.addEventListener('scroll', look, { passive: true });
      if (scroller) observer.observe(scroller);
    }
    const a = anchor.getBoundingClientRect();
    const s = scroller ? scroller.getBoundingClientRect() : { top: 0, height: window.innerHeight };
    const next = { offset: Math.round(s.top - a.top), viewport: Math.round(s.height) };
    setSeen((v) => (v.offset === next.offset && v.viewport === next.viewport ? v : next));
  };
  // The parent too: an anchor of no height is never reported.
  observer.observe(anchor);
  if (anchor.parentElement) observer.observe(anchor.parentElement);
  return () => {
    target?.removeEventListener('scroll', look);
    observer.disconnect();
  };
}
