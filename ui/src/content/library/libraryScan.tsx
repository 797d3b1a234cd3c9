// The library scan's progress as the table's bar shows it.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { onFrame } from '../../frame/frames';
import { lastComponent } from '../../frame/paths';
import { listen } from '../../shell';

export interface Scan {
  scanned: number;
  total: number;
  file: string;
}

/** The scan shown, and its setter for a scan the page starts itself. Once a scan has ended the
 *  library is loaded again and its missing files checked. */
export function useScanProgress(loadNow: RefObject<() => Promise<void>>, checkMissing: () => void) {
  const [scan, setScan] = useState<Scan | null>(null);
  // Scan progress arrives per file; the display follows once per frame. Subscribed once: a new
  // filter must not drop and renew the listeners (an update could fall in between).
  const scanRef = useRef<{ pending: Scan | null; hide: number | null }>({
    pending: null,
    hide: null,
  });
  useEffect(() => {
    const s = scanRef.current;
    const finish = () => {
      if (s.hide !== null) window.clearTimeout(s.hide);
      s.hide = window.setTimeout(() => {
        s.hide = null;
        s.pending = null;
        setScan(null);
        void loadNow.current();
        checkMissing();
      }, 600);
    };
    const offProgress = listen<{ scanned?: number; total?: number; currentFile?: string }>(
      'library-scan-progress',
      (p) => {
        if (s.hide !== null) {
          window.clearTimeout(s.hide);
          s.hide = null;
        }
        const scanned = Number(p?.scanned) || 0;
        const total = Number(p?.total) || 0;
        s.pending = { scanned, total, file: lastComponent(String(p?.currentFile ?? '')) };
        if (total > 0 && scanned >= total) finish();
      },
    );
    const offComplete = listen('library-scan-complete', () => finish());
    const offFrame = onFrame(() => {
      if (s.pending) {
        const next = s.pending;
        s.pending = null;
        setScan(next);
      }
    });
    return () => {
      offProgress();
      offComplete();
      offFrame();
      if (s.hide !== null) window.clearTimeout(s.hide);
    };
  }, [checkMissing]);
  return [scan, setScan] as const;
}

export function ScanDisplay({ scan }: { scan: Scan }) {
  return (
    <div className="scan-display" data-testid="scan-display">
      <div className="scan-bar">
        <div
          style={{
            width: `${scan.total > 0 ? Math.round((scan.scanned / scan.total) * 100) : 0}%`,
          }}
        />
      </div>
      <span data-testid="scan-count">
        {scan.scanned} / {scan.total}
      </span>
      <span className="scan-file">{scan.file}</span>
    </div>
  );
}
