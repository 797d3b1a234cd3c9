import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { SECTION_CONTENTS, SECTION_EARLY, SECTION_KEPT } from './sectionContents';
import { SETTINGS_SECTIONS, type SettingsSection, type SettingsSectionId } from './sections';
import './settings.css';

const SECTION_WAIT_MS = 150;

// Memoised: a change of section draws only the two buttons whose mark moves.
const SectionButton = memo(function SectionButton({
  section: s,
  selected,
  pick,
}: {
  section: SettingsSection;
  selected: boolean;
  pick: (id: SettingsSectionId) => void;
}) {
  return (
    <li>
      <button
        type="button"
        className={`settings-section-button${selected ? ' selected' : ''}`}
        aria-current={selected ? 'page' : undefined}
        data-section={s.id}
        onClick={() => pick(s.id)}
      >
        <span className="settings-section-icon" aria-hidden="true">
          {s.icon}
        </span>
        <span className="settings-section-words">
          <span className="settings-section-label">{s.label}</span>
          <span className="settings-section-caption">{s.caption}</span>
        </span>
      </button>
    </li>
  );
});

interface Shown {
  chosen: SettingsSectionId;
  /** Visits of each section so far; a kept view starts afresh when its count changes. */
  visits: Partial<Record<SettingsSectionId, number>>;
  /** Kept sections visited so far, mounted while hidden. */
  kept: readonly SettingsSectionId[];
}

// Created afresh at every visit to the workspace, so the chosen section starts at "broadcast".
export function StudioSettingsView() {
  const [shown, setShown] = useState<Shown>({
    chosen: 'broadcast',
    visits: { broadcast: 1 },
    kept: [],
  });
  const chosen = shown.chosen;
  // A kept section scrolled before it was hidden starts its next visit at the top, as a new
  // section would; one that was not is left alone, so showing it asks for no layout.
  const scrolled = useRef(new Set<SettingsSectionId>());
  const contents = useRef(new Map<SettingsSectionId, HTMLElement>());
  // A section that asks for its rows at the click is shown when they have come (or failed), in
  // the answer's task and with its rows, instead of drawing an empty section the answer then
  // waits behind; a slow answer does not hold the old section on screen.
  const pending = useRef<{ id: SettingsSectionId; timer: number } | null>(null);
  const show = (id: SettingsSectionId) => {
    if (pending.current) window.clearTimeout(pending.current.timer);
    pending.current = null;
    setShown((s) =>
      s.chosen === id
        ? s
        : {
            chosen: id,
            visits: { ...s.visits, [id]: (s.visits[id] ?? 0) + 1 },
            kept: SECTION_KEPT.has(id) && !s.kept.includes(id) ? [...s.kept, id] : s.kept,
          },
    );
  };
  useLayoutEffect(() => {
    if (!scrolled.current.delete(chosen)) return;
    const el = contents.current.get(chosen);
    if (el) el.scrollTop = 0;
  }, [chosen, shown.visits]);
  useEffect(
    () => () => {
      if (pending.current) window.clearTimeout(pending.current.timer);
      pending.current = null;
    },
    [],
  );
  const choose = (id: SettingsSectionId) => {
    if (id === chosen) {
      show(id);
      return;
    }
    if (pending.current?.id === id) return;
    const asked = SECTION_EARLY[id]?.();
    if (!asked) {
      show(id);
      return;
    }
    const mine = {
      id,
      timer: window.setTimeout(() => pending.current === mine && show(id), SECTION_WAIT_MS),
    };
    if (pending.current) window.clearTimeout(pending.current.timer);
    pending.current = mine;
    void asked.then(() => {
      if (pending.current === mine) flushSync(() => show(id));
    });
  };
  const chooseNow = useRef(choose);
  chooseNow.current = choose;
  const [pick] = useState(() => (id: SettingsSectionId) => chooseNow.current(id));
  const mounted = SETTINGS_SECTIONS.filter((s) => s.id === chosen || shown.kept.includes(s.id));
  return (
    <div className="settings-workspace" data-testid="studio-settings">
      <nav className="settings-nav" aria-label="Settings sections">
        <div className="settings-nav-head">
          <h1>Settings</h1>
          <p className="muted">Studio Configuration</p>
        </div>
        <ul className="settings-section-list">
          {SETTINGS_SECTIONS.map((s) => (
            <SectionButton key={s.id} section={s} selected={s.id === chosen} pick={pick} />
          ))}
        </ul>
        <div className="settings-engine-label">Engine Online</div>
      </nav>
      {mounted.map((s) => {
        const on = s.id === chosen;
        const Content = SECTION_CONTENTS[s.id];
        return (
          <section
            key={s.id}
            className={on ? 'settings-content' : 'settings-content-kept'}
            hidden={!on}
            data-testid={on ? `settings-section-${s.id}` : undefined}
            ref={(el) => {
              if (el) contents.current.set(s.id, el);
              else contents.current.delete(s.id);
            }}
            onScroll={
              SECTION_KEPT.has(s.id)
                ? (e) => {
                    if (e.currentTarget.scrollTop > 0) scrolled.current.add(s.id);
                    else scrolled.current.delete(s.id);
                  }
                : undefined
            }
          >
            {s.header && (
              <header className="settings-content-head">
                <h2>{s.header.title}</h2>
                <p className="muted">{s.header.text}</p>
              </header>
            )}
            {Content ? <Content shown={on} visit={shown.visits[s.id] ?? 0} /> : null}
          </section>
        );
      })}
    </div>
  );
}
