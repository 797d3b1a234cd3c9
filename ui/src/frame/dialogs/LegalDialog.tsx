import { useCallback } from 'react';
import { DialogFrame } from '../controls/DialogFrame';
import { useValue } from '../store';
import { legalActiveTab, legalModalOpen } from '../stores';
import {
  ASSET_NOTICES,
  PAGE_NOTICES,
  PROGRAM_NOTICES,
  RIGHTS_NOTICE,
  TERMS,
  type Notice,
} from './legalText';
import { useEscapeWhileOpen } from './useEscape';

const TABS = [
  { id: 'terms', label: 'Terms & EULA' },
  { id: 'third-party', label: 'Third-Party Notices' },
] as const;

function NoticeList({ title, notices }: { title: string; notices: Notice[] }) {
  return (
    <>
      <h4>{title}</h4>
      <ul className="legal-notices">
        {notices.map((n) => (
          <li key={n.name}>
            <strong>{n.name}</strong> — {n.licence} ({n.use})
          </li>
        ))}
      </ul>
    </>
  );
}

export function LegalDialog() {
  const open = useValue(legalModalOpen);
  const tab = useValue(legalActiveTab);
  const close = useCallback(() => legalModalOpen.set(false), []);
  useEscapeWhileOpen(open, close);
  return (
    <DialogFrame
      open={open}
      title="Legal & Compliance Notices"
      maxWidth="720px"
      onClose={close}
      testId="legal-dialog"
    >
      <div className="legal">
        <p className="legal-sub">zorvi Desktop Professional Broadcast Studio</p>
        <div className="legal-tabs" role="tablist">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              className={'legal-tab' + (tab === t.id ? ' current' : '')}
              onClick={() => legalActiveTab.set(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div className="legal-body" data-testid="legal-body" data-tab={tab}>
          {tab === 'terms' ? (
            TERMS.map((s) => (
              <section key={s.title}>
                <h4>{s.title}</h4>
                <p>{s.text}</p>
              </section>
            ))
          ) : (
            <>
              <NoticeList title="Page libraries" notices={PAGE_NOTICES} />
              <NoticeList title="Program libraries" notices={PROGRAM_NOTICES} />
              <h4>Font, icons and sounds</h4>
              <ul className="legal-notices">
                {ASSET_NOTICES.map((a) => (
                  <li key={a}>{a}</li>
                ))}
              </ul>
            </>
          )}
        </div>
        <div className="legal-foot">
          <span>{RIGHTS_NOTICE}</span>
          <button type="button" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
