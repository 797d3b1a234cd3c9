import { useEffect, useState } from 'react';
import { app } from '../shell';
import { openLegalDialog } from '../frame/stores';

export function AboutSection() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => void (live = false);
  }, []);
  return (
    <>
      <div className="settings-card about-card">
        <h3>zorvi Desktop</h3>
        <p className="muted" data-testid="about-version">
          Version {version}
        </p>
        <div className="about-blocks">
          <div>
            <h4>Publisher</h4>
            <p className="muted">
              The zorvi project, Europe —{' '}
              <a href="https://zorvi.example.org" target="_blank" rel="noreferrer">
                zorvi.example.org
              </a>
            </p>
          </div>
          <div>
            <h4>Rights</h4>
            <p className="muted">© The zorvi authors. All rights reserved.</p>
          </div>
        </div>
      </div>
      <div className="settings-card">
        <h3>Legal Terms &amp; Attribution</h3>
        <p className="muted">
          Review the end user agreement, broadcast music royalty indemnification terms, and
          open-source licenses.
        </p>
        <div className="settings-row">
          <button type="button" onClick={() => openLegalDialog('terms')}>
            Terms &amp; EULA
          </button>
          <button type="button" onClick={() => openLegalDialog('third-party')}>
            Third-Party Notices
          </button>
        </div>
      </div>
    </>
  );
}
