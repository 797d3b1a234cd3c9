import { useCallback, useState } from 'react';
import { DialogFrame } from '../controls/DialogFrame';
import { useValue } from '../store';
import { shortcutsModalOpen } from '../stores';
import { useEscapeWhileOpen } from './useEscape';
import {
  displayKeys,
  filterShortcuts,
  SHORTCUT_TABS,
  type ShortcutCategory,
} from '../shortcuts/table';

/** Created once with the frame, so the tab and the search survive closing it. */
export function ShortcutsDialog({ mac }: { mac: boolean }) {
  const open = useValue(shortcutsModalOpen);
  const [tab, setTab] = useState<ShortcutCategory | 'all'>('all');
  const [search, setSearch] = useState('');
  const close = useCallback(() => shortcutsModalOpen.set(false), []);
  // Wherever the focus is inside the dialog, Escape closes it and nothing else.
  useEscapeWhileOpen(open, close);
  const rows = filterShortcuts(tab, search, mac);
  return (
    <DialogFrame
      open={open}
      title="Keyboard Shortcuts Map"
      maxWidth="760px"
      onClose={close}
      testId="shortcuts-dialog"
    >
      <div className="shortcuts">
        <p className="shortcuts-sub">
          Full workspace shortcuts reference • Isolated from text inputs
        </p>
        <div className="shortcuts-tabs" role="tablist">
          {SHORTCUT_TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              className={'shortcuts-tab' + (tab === t.id ? ' current' : '')}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div className="shortcuts-search">
          <input
            type="search"
            placeholder="Search shortcuts…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search && (
            <button type="button" aria-label="Clear search" onClick={() => setSearch('')}>
              ✕
            </button>
          )}
        </div>
        <ul className="shortcuts-list">
          {rows.map((s) => (
            <li key={s.id} className="shortcut-row">
              <div className="shortcut-text">
                <span className="shortcut-title">{s.title}</span>
                <span className="shortcut-scope">{s.scope}</span>
                <span className="shortcut-desc">{s.description}</span>
              </div>
              <span className="shortcut-keys">
                {displayKeys(s, mac).map((k, i) => (
                  <kbd key={i}>{k}</kbd>
                ))}
              </span>
            </li>
          ))}
          {rows.length === 0 && <li className="shortcuts-none">No matching shortcuts found</li>}
        </ul>
        <p className="shortcuts-foot">
          Single-key shortcuts are automatically bypassed while typing in any text field or code
          editor.
        </p>
        <p className="shortcuts-foot">
          Press <kbd>Esc</kbd> to close
        </p>
      </div>
    </DialogFrame>
  );
}
