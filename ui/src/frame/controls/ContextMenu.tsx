import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { placeMenu, type MenuPlacement } from './menuPlacement';

/** A menu at a point, drawn hidden first to learn its size, then kept inside the window. */
export function ContextMenu({ x, y, children }: { x: number; y: number; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<MenuPlacement | null>(null);
  useLayoutEffect(() => {
    const r = ref.current!.getBoundingClientRect();
    setAt(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);
  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      style={{
        position: 'fixed',
        left: at?.left ?? x,
        top: at?.top ?? y,
        visibility: at ? 'visible' : 'hidden',
      }}
    >
      {children}
    </div>
  );
}
