import { useEffect, useRef } from 'react';
import { isInitializedStore } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { script } from './scriptInstance';

function useScriptKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (script.key(e)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
}

function TabName({ id, name }: { id: string; name: string }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <input
      ref={input}
      className="script-tab-name"
      aria-label="Page name"
      defaultValue={name}
      onBlur={(e) => script.finishRename(id, e.currentTarget.value)}
      onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
    />
  );
}

/** In the page frame: it stays open, and its keys act, over every workspace. */
export function ScriptPanelHost() {
  useScriptKeys();
  const ready = useValue(isInitializedStore);
  useEffect(() => {
    if (ready) void script.load();
  }, [ready]);
  const s = useValue(script.state);
  if (!s.open) return null;
  const page = s.pages[s.index] ?? s.pages[0];
  return (
    <aside className="script-panel" data-testid="script-panel" aria-label="Script / Cues">
      <header className="script-header">
        <strong>Script / Cues</strong>
        {s.changed && (
          <span className="script-changed" data-testid="script-changed" title="Unsaved changes">
            ●
          </span>
        )}
        {s.error && (
          <span className="script-error" role="alert" data-testid="script-error">
            {s.error}
          </span>
        )}
        <button type="button" disabled={!s.changed} onClick={() => void script.save()}>
          Save
        </button>
        <button type="button" onClick={() => script.setOpen(false)}>
          Close
        </button>
      </header>
      <div className="script-tabs" role="tablist">
        {s.pages.map((p, i) => (
          <div
            key={p.id}
            role="tab"
            tabIndex={0}
            aria-selected={i === s.index}
            className={'script-tab' + (i === s.index ? ' current' : '')}
            onClick={() => script.select(i)}
            onDoubleClick={() => script.startRename(p.id)}
            onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && script.select(i)}
          >
            {s.editingId === p.id ? <TabName id={p.id} name={p.name} /> : <span>{p.name}</span>}
            {s.pages.length > 1 && (
              <button
                type="button"
                className="script-tab-remove"
                aria-label={`Remove ${p.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  script.remove(p.id);
                }}
              >
                ×
              </button>
            )}
          </div>
        ))}
        <button
          type="button"
          className="script-add"
          aria-label="Add page"
          onClick={() => script.add()}
        >
          +
        </button>
      </div>
      <textarea
        className="script-text"
        aria-label="Script page"
        spellCheck={false}
        placeholder="Type script, cues, or notes here… Use PageDown / PageUp to navigate pages."
        value={page.content}
        onChange={(e) => script.setContent(e.currentTarget.value)}
      />
      <footer className="script-footer">
        <button type="button" disabled={s.index === 0} onClick={() => script.previous()}>
          Prev
        </button>
        <span data-testid="script-position">
          {s.index + 1} / {s.pages.length}
        </span>
        <span className="script-hint">PageUp/Down</span>
        <button
          type="button"
          disabled={s.index >= s.pages.length - 1}
          onClick={() => script.next()}
        >
          Next
        </button>
      </footer>
    </aside>
  );
}
