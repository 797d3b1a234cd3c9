// The bars around the library table: its status, the add-assets menu, the selection's actions
// and the empty state.
import type { Dispatch, SetStateAction } from 'react';
import { missingText, type EmptyState } from './libraryModel';
import { ScanDisplay, type Scan } from './libraryScan';

type StatusProps = Parameters<typeof StatusLine>[0];
type AssetsProps = Parameters<typeof AssetsMenu>[0];

/** The bar over the table: the status once loaded (the scan's progress while one runs), and the
 *  add-assets menu while a category is chosen. */
export function BrowserBar({
  scan,
  status,
  assets,
}: {
  scan: Scan | null;
  status: StatusProps | false;
  assets: AssetsProps | null;
}) {
  return (
    <div className="browser-bar">
      {!scan && status && <StatusLine {...status} />}
      {scan && <ScanDisplay scan={scan} />}
      {assets && <AssetsMenu {...assets} />}
    </div>
  );
}

export function StatusLine({
  count,
  missing,
  notice,
  onRecheck,
  onDismiss,
}: {
  count: number;
  /** How many tracks' files are missing from disk. */
  missing: number;
  notice: string | null;
  onRecheck(): void;
  onDismiss(): void;
}) {
  return (
    <div className="status-line" data-testid="library-status">
      <span data-testid="tracks-found">{count} Tracks Found</span>
      <span className="missing-badge">
        {missing > 0 && <span data-testid="missing-count">{missingText(missing)}</span>}
        {/* Offered with nothing missing too: the check runs only when asked or after changes. */}
        <button type="button" title="Re-check files on disk" onClick={onRecheck}>
          Re-check
        </button>
      </span>
      {notice && (
        <span className="notice" role="alert" data-testid="library-notice">
          {notice}
          <button type="button" aria-label="Dismiss" onClick={onDismiss}>
            ✕
          </button>
        </span>
      )}
    </div>
  );
}

export function AssetsMenu({
  categoryId,
  open,
  setOpen,
  onAddFiles,
  onAddFolder,
}: {
  categoryId: string;
  open: boolean;
  setOpen: Dispatch<SetStateAction<boolean>>;
  onAddFiles(id: string): void;
  onAddFolder(id: string): void;
}) {
  return (
    <div className="assets-menu">
      <button type="button" aria-label="Add Content" onClick={() => setOpen((o) => !o)}>
        Add Assets
      </button>
      {open && (
        <div className="menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => (setOpen(false), onAddFiles(categoryId))}
          >
            Add Files <small>Select specific audio files</small>
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => (setOpen(false), onAddFolder(categoryId))}
          >
            Add Directory <small>Recursive scan with subfolders</small>
          </button>
        </div>
      )}
    </div>
  );
}

export function SelectionBar({
  count,
  onAddToQueue,
  onRemove,
  onCancel,
}: {
  count: number;
  onAddToQueue(): void;
  onRemove(): void;
  onCancel(): void;
}) {
  return (
    <div className="selection-bar" data-testid="selection-bar">
      <span>{count} Selected</span>
      <button type="button" onClick={onAddToQueue}>
        Add to Queue
      </button>
      <button type="button" onClick={onRemove}>
        Remove
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

export function EmptyLibrary({ empty, onImport }: { empty: EmptyState; onImport(): void }) {
  return (
    <div className="empty-state" data-testid="library-empty">
      <h3>{empty.title}</h3>
      <p>{empty.hint}</p>
      {empty.title === 'Library is empty' && (
        <button type="button" className="primary" onClick={onImport}>
          Import Audio Folder
        </button>
      )}
    </div>
  );
}
