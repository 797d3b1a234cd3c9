import { useEffect, useState } from 'react';
import { connection, type BridgeStatus } from '../shell';

const TEXTS: Partial<Record<BridgeStatus, string>> = {
  reconnecting: 'Reconnecting to the studio…',
  superseded: 'The studio is open in another window',
  unauthorized:
    'This page can no longer reach the studio. Open the address the program printed when it started (the line "zorvi: studio at …").',
  'no-token':
    'This page was opened without its access key. Open the address the program printed when it started (the line "zorvi: studio at …").',
};

export function ConnectionOverlay() {
  const [status, setStatus] = useState(connection.status);
  useEffect(() => {
    setStatus(connection.status);
    return connection.onStatus(setStatus);
  }, []);
  const text = TEXTS[status];
  if (!text) return null;
  return (
    <div
      className="connection-overlay"
      role="alertdialog"
      aria-live="assertive"
      data-testid="connection-overlay"
    >
      <div className="connection-overlay-panel">
        {status === 'reconnecting' && <div className="spinner" aria-hidden />}
        <p>{text}</p>
      </div>
    </div>
  );
}
