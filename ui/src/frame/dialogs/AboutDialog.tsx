import { useCallback, useEffect, useState } from 'react';
import { DialogFrame } from '../controls/DialogFrame';
import { useValue } from '../store';
import { aboutModalOpen } from '../stores';
import { RIGHTS_NOTICE } from './legalText';
import { useEscapeWhileOpen } from './useEscape';

// Shown until the shell answers, and kept when it cannot.
const FALLBACK_VERSION = '0.19.0';

export function AboutDialog({ getVersion }: { getVersion: () => Promise<string> }) {
  const open = useValue(aboutModalOpen);
  const [version, setVersion] = useState(FALLBACK_VERSION);
  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && typeof v === 'string' && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [getVersion]);
  const close = useCallback(() => aboutModalOpen.set(false), []);
  useEscapeWhileOpen(open, close);
  return (
    <DialogFrame
      open={open}
      title="About zorvi"
      maxWidth="360px"
      onClose={close}
      testId="about-dialog"
    >
      <div className="about">
        <img className="about-logo" src="logo.svg" alt="" width={64} height={64} />
        <div className="about-name">
          zorvi <span className="about-studio">Studio</span>
        </div>
        <div className="about-badges">
          <span className="about-badge" data-testid="about-version">
            v{version}
          </span>
          <span className="about-badge">Freeware</span>
        </div>
        <p className="about-rights">{RIGHTS_NOTICE}</p>
      </div>
    </DialogFrame>
  );
}
