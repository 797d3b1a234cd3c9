import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { SECTION_CONTENTS, SECTION_EARLY } from './sectionContents';
import { SETTINGS_SECTIONS, type SettingsSectionId } from './sections';
import './settings.css';

const SECTION_WAIT_MS = 150;

// Created afresh at every visit to the workspace, so the chosen section starts at "broadcast".
export function StudioSettingsView() {
  const [chosen, setChosen] = useState<SettingsSectionId>('broadcast');
  // A section that asks for its rows at the click is shown when they have come (or failed), in
  // the answer's task and with its rows, instead of drawing an empty section the answer then
  // waits behind; a slow answer does not hold the old section on screen.
  const pending = useRef<{ id: SettingsSectionId; timer: number } | null>(null);
  const show = (id: SettingsSectionId) => {
    if (pending.current) window.clearTimeout(pending.current.timer);
    pending.current = null;
    setChosen(id);
  };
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
    const mine = { id, timer: window.setTimeout(() => pending.current === mine && show(id), SECTION_WAIT_MS) };
    if (pending.current) window.clearTimeout(pending.current.timer);
    pending.current = mine;
    void asked.then(() => {
      if (pending.current === mine) flushSync(() => show(id));
    });
  };
  const section = SETTINGS_SECTIONS.find((s) => s.id === chosen) ?? SETTINGS_SECTIONS[0];
  const Content = SECTION_CONTENTS[section.id];
  return (
    <div className="settings-workspace" data-testid="studio-settings">
      <nav className="settings-nav" aria-label="Settings sections">
        <div className="settings-nav-head">
          <h1>Settings</h1>
          <p className="muted">Studio Configuration</p>
        </div>
        <ul className="settings-section-list">
          {SETTINGS_SECTIONS.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className={`settings-section-button${s.id === chosen ? ' selected' : ''}`}
                aria-current={s.id === chosen ? 'page' : undefined}
                data-section={s.id}
                onClick={() => choose(s.id)}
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
          ))}
        </ul>
        <div className="settings-engine-label">Engine Online</div>
      </nav>
      <section className="settings-content" data-testid={`settings-section-${section.id}`} key={section.id}>
        {section.header && (
          <header className="settings-content-head">
            <h2>{section.header.title}</h2>
            <p className="muted">{section.header.text}</p>
          </header>
        )}
        {Content ? <Content /> : null}
      </section>
    </div>
  );
}
