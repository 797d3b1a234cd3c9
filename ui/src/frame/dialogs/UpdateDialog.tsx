import { useCallback } from 'react';
import { DialogFrame } from '../controls/DialogFrame';
import { useValue } from '../store';
import { updateStateStore, updaterModalOpen } from '../stores';
import { useEscapeWhileOpen } from './useEscape';

export interface UpdateDialogProps {
  install(): Promise<void>;
  restart(): Promise<void>;
  error(...args: unknown[]): void;
}

export function UpdateDialog({ install, restart, error }: UpdateDialogProps) {
  const open = useValue(updaterModalOpen);
  const s = useValue(updateStateStore);
  const close = useCallback(() => updaterModalOpen.set(false), []);
  useEscapeWhileOpen(open && s !== null, close);
  if (!s) return null;
  const staged = s.isReadyToRestart;
  const downloading = Boolean(s.isDownloading);
  const progress = s.downloadProgress ?? 0;
  const main = async () => {
    if (!updateStateStore.get()?.isReadyToRestart) await install();
    if (updateStateStore.get()?.isReadyToRestart) {
      // A failed restart leaves the studio running and the dialog staged.
      await restart().catch((e) => error('[updater] restart failed:', e));
    }
  };
  return (
    <DialogFrame
      open={open}
      title={staged ? 'Update Ready to Install' : 'Software Update Available'}
      maxWidth="520px"
      onClose={close}
      testId="update-dialog"
    >
      <div className="update">
        <div className="update-versions">
          <span className="update-icon" aria-hidden>
            {staged ? '✓' : downloading ? '⟳' : '⬇'}
          </span>
          v{s.currentVersion ?? ''} → v{s.version ?? ''}
        </div>
        {s.body ? (
          <div className="update-notes">
            <h4>Release Notes</h4>
            {/* Text only: notes come from the network and are never markup. */}
            <pre className="update-notes-text">{s.body}</pre>
          </div>
        ) : null}
        <div className="update-status" data-testid="update-status">
          {downloading ? (
            <>
              <strong>Staging update in background…</strong>
              <span className="update-percent">{progress}%</span>
              <div className="update-bar">
                <div className="update-bar-fill" style={{ width: `${progress}%` }} />
              </div>
              <p>Live broadcast and playout continue uninterrupted.</p>
            </>
          ) : staged ? (
            <>
              <strong>Staged for next launch</strong>
              <p>
                {`v${s.version ?? ''} is ready and will apply automatically next time zorvi restarts, or you can restart now.`}
              </p>
            </>
          ) : (
            <>
              <strong>Safe Broadcast Staging</strong>
              <p>
                Stage the update now to apply on your next scheduled restart without dropping
                listeners or stopping playout.
              </p>
            </>
          )}
        </div>
        {s.error ? (
          <div className="update-error" role="alert">
            {s.error}
          </div>
        ) : null}
        <div className="modal-buttons">
          {!staged && (
            <button type="button" disabled={downloading} onClick={() => void install()}>
              Update on Next Restart
            </button>
          )}
          <button
            type="button"
            className="primary"
            disabled={downloading}
            onClick={() => void main()}
          >
            {staged ? 'Restart Now' : 'Install & Restart'}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
