// The application menu inside the page, for a studio opened in a browser (the window has the
// native menu bar instead).
import { useEffect, useRef, useState } from 'react';
import { PREDEFINED_TEXT, type MenuEntry, type MenuModel, type PredefinedItem } from './model';

// A browser tab cannot close the studio or read the clipboard from a menu.
const DISABLED_IN_PAGE = new Set<PredefinedItem>(['quit', 'paste']);

export interface MenuStripProps {
  model: MenuModel;
  onItem(id: string): void;
  onPredefined(item: PredefinedItem): void;
}

function Entries({ items, pick }: { items: MenuEntry[]; pick: (e: MenuEntry) => void }) {
  return (
    <>
      {items.map((e, i) => {
        if (e.kind === 'separator') return <div key={i} className="menu-line" role="separator" />;
        if (e.kind === 'submenu')
          return (
            <div key={i} className="menu-sub" role="group" aria-label={e.text}>
              <div className="menu-sub-title">{e.text}</div>
              <Entries items={e.items} pick={pick} />
            </div>
          );
        const text = e.kind === 'item' ? e.text : PREDEFINED_TEXT[e.item];
        const enabled = e.kind === 'item' ? e.enabled : !DISABLED_IN_PAGE.has(e.item);
        return (
          <button
            key={i}
            type="button"
            role="menuitem"
            className="menu-item"
            disabled={!enabled}
            // Keep the page's selection and focus for the editing items.
            onMouseDown={(ev) => ev.preventDefault()}
            onClick={() => pick(e)}
          >
            <span>{text}</span>
            {e.kind === 'item' && e.accelerator && (
              <span className="menu-accel">{e.accelerator}</span>
            )}
          </button>
        );
      })}
    </>
  );
}

export function MenuStrip({ model, onItem, onPredefined }: MenuStripProps) {
  const [open, setOpen] = useState<number | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (open === null) return;
    const away = (e: MouseEvent) => {
      if (!strip.current?.contains(e.target as Node)) setOpen(null);
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(null);
    document.addEventListener('mousedown', away);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', away);
      window.removeEventListener('keydown', key, true);
    };
  }, [open]);
  const pick = (e: MenuEntry) => {
    setOpen(null);
    if (e.kind === 'item') onItem(e.id);
    else if (e.kind === 'predefined') onPredefined(e.item);
  };
  return (
    <div className="menu-strip" role="menubar" ref={strip} data-testid="menu-strip">
      {model.menus.map((m, i) => (
        <div key={m.text} className="menu-top">
          <button
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === i}
            className={'menu-title' + (open === i ? ' open' : '')}
            onClick={() => setOpen(open === i ? null : i)}
            onMouseEnter={() => open !== null && setOpen(i)}
          >
            {m.text}
          </button>
          {open === i && (
            <div className="menu-drop" role="menu" aria-label={m.text}>
              <Entries items={m.items} pick={pick} />
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
