import { memo, useMemo } from 'react';
import {
  broadcastErrorStore,
  broadcastOutputsStore,
  isConnectingStore,
  isStreamingStore,
  liveOutputIdsStore,
  outputStatesStore,
  toggleOutputLive,
} from '../broadcast';
import { useValue } from '../store';
import { isInitializedStore } from '../stores';
import { outputButtonView, outputIconKind, type OutputIconKind } from './outputButton';

const ICON_PATHS: Record<OutputIconKind, string> = {
  stream:
    'M8 9.5a1.5 1.5 0 1 0 0-3 1.5 1.5 0 0 0 0 3zM4.5 4.5a5 5 0 0 0 0 7M11.5 4.5a5 5 0 0 1 0 7M2.5 2.5a8 8 0 0 0 0 11M13.5 2.5a8 8 0 0 1 0 11',
  record: 'M8 14A6 6 0 1 0 8 2a6 6 0 0 0 0 12zM8 10a2 2 0 1 0 0-4 2 2 0 0 0 0 4z',
  device: 'M2.5 6h2.5l3.5-3v10L5 10H2.5zM11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9',
};

function KindIcon({ kind }: { kind: string }) {
  return (
    <svg className="output-icon" viewBox="0 0 16 16" width="12" height="12" aria-hidden>
      <path
        d={ICON_PATHS[outputIconKind(kind)]}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.4"
      />
    </svg>
  );
}

function onOutputClick(id: string): void {
  if (!isInitializedStore.get() || isConnectingStore.get()) return;
  void toggleOutputLive(id);
}

// A mouse wheel has no sideways motion: its turns move the row of buttons when it overflows.
function scrollSideways(e: React.WheelEvent<HTMLDivElement>): void {
  const row = e.currentTarget;
  if (row.scrollWidth <= row.clientWidth || e.deltaX !== 0) return;
  row.scrollLeft += e.deltaY;
}

// Focus alone leaves a half-hidden button where it is; a keyboard user sees the whole one.
function showWhole(e: React.FocusEvent<HTMLButtonElement>): void {
  e.currentTarget.scrollIntoView({ block: 'nearest', inline: 'nearest' });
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

// Props are the few texts a button shows, so a poll that changes none of them skips it.
const OutputButton = memo(function OutputButton({
  id,
  label,
  kind,
  tone,
  tooltip,
  spinner,
  disabled,
}: {
  id: string;
  label: string;
  kind: string;
  tone: string;
  tooltip: string;
  spinner: boolean;
  disabled: boolean;
}) {
  return (
    <button
      type="button"
      className={`output-button tone-${tone}`}
      title={tooltip}
      disabled={disabled}
      data-output-id={id}
      data-tone={tone}
      onClick={() => onOutputClick(id)}
      onFocus={showWhole}
    >
      {spinner ? (
        <span className="spinner output-spinner" aria-hidden />
      ) : (
        <span className={`output-dot tone-${tone}`} aria-hidden />
      )}
      <KindIcon kind={kind} />
      <span className="output-label">{label}</span>
    </button>
  );
});

export function OutputArea() {
  const initialized = useValue(isInitializedStore);
  const outputs = useValue(broadcastOutputsStore);
  const states = useValue(outputStatesStore);
  const streaming = useValue(isStreamingStore);
  const liveIds = useValue(liveOutputIdsStore);
  const connecting = useValue(isConnectingStore);
  const status = useMemo(() => ({ outputs: states }), [states]);
  if (!initialized) return <span className="topbar-notice">Engine offline</span>;
  if (outputs.length === 0) {
    return <span className="topbar-notice">No outputs — configure in Settings</span>;
  }
  return (
    <>
      <div className="topbar-outputs" data-testid="topbar-outputs" onWheel={scrollSideways}>
        {outputs.map((o) => {
          const v = outputButtonView(o, { streaming, liveIds, status, connecting });
          return (
            <OutputButton
              key={o.id}
              id={o.id}
              label={o.label}
              kind={o.output_type}
              tone={v.tone}
              tooltip={v.tooltip}
              spinner={v.spinner}
              disabled={v.disabled}
            />
          );
        })}
      </div>
      <SwitchNotice />
    </>
  );
}
