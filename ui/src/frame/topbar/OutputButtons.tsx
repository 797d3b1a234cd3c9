import {
  broadcastErrorStore,
  broadcastOutputsStore,
  broadcastStatusStore,
  isConnectingStore,
  isStreamingStore,
  liveOutputIdsStore,
  toggleOutputLive,
} from '../broadcast';
import { useValue } from '../store';
import { isInitializedStore } from '../stores';
import { outputButtonView, outputIconKind, type OutputIconKind } from './outputButton';

const ICON_PATHS: Record<OutputIconKind, string> = {
  stream: 'M8 9.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3zM4.5 4.5a5 5 0 0 0 0 7M11.5 4.5a5 5 0 0 1 0 7M2.5 2.5a8 8 0 0 0 0 11M13.5 2.5a8 8 0 0 1 0 11',
  record: 'M8 14A6 6 0 1 0 8 2a6 6 0 0 0 0 12zM8 10a2 2 0 1 0 0-4 2 2 0 0 0 0 4z',
  device: 'M2.5 6h2.5l3.5-3v10L5 10H2.5zM11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9',
};

function KindIcon({ kind }: { kind: string }) {
  return (
    <svg className="output-icon" viewBox="0 0 16 16" width="12" height="12" aria-hidden>
      <path d={ICON_PATHS[outputIconKind(kind)]} fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function onOutputClick(id: string): void {
  if (!isInitializedStore.get() || isConnectingStore.get()) return;
  void toggleOutputLive(id);
}

function SwitchNotice() {
  const text = useValue(broadcastErrorStore);
  if (text === null) return null;
  return (
    <span className="topbar-error" role="alert" data-testid="broadcast-error">
      <span className="topbar-error-text" title={text}>
        {text}
      </span>
      <button
        type="button"
        className="topbar-error-dismiss"
        aria-label="Dismiss"
        title="Dismiss"
        onClick={() => broadcastErrorStore.set(null)}
      >
        ✕
      </button>
    </span>
  );
}

export function OutputArea() {
  const initialized = useValue(isInitializedStore);
  const outputs = useValue(broadcastOutputsStore);
  const status = useValue(broadcastStatusStore);
  const streaming = useValue(isStreamingStore);
  const liveIds = useValue(liveOutputIdsStore);
  const connecting = useValue(isConnectingStore);
  if (!initialized) return <span className="topbar-notice">Engine offline</span>;
  if (outputs.length === 0) {
    return <span className="topbar-notice">No outputs — configure in Settings</span>;
  }
  return (
    <>
      <div className="topbar-outputs">
        {outputs.map((o) => {
          const v = outputButtonView(o, { streaming, liveIds, status, connecting });
          return (
            <button
              key={o.id}
              type="button"
              className={`output-button tone-${v.tone}`}
              title={v.tooltip}
              disabled={v.disabled}
              data-output-id={o.id}
              data-tone={v.tone}
              onClick={() => onOutputClick(o.id)}
            >
              {v.spinner ? (
                <span className="spinner output-spinner" aria-hidden />
              ) : (
                <span className={`output-dot tone-${v.tone}`} aria-hidden />
              )}
              <KindIcon kind={o.output_type} />
              <span className="output-label">{o.label}</span>
            </button>
          );
        })}
      </div>
      <SwitchNotice />
    </>
  );
}
