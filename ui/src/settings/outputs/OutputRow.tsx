import { memo } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import type { BroadcastOutputCfg, OutputStatus } from '../../frame/broadcast/codec';
import { broadcastCfgStore, isConnectingStore } from '../../frame/broadcast';
import { isInitializedStore } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { mismatchText } from './catalogue';
import type { EditorController } from './editorController';
import { operatorErrorText } from './outputErrorText';
import { OutputForm } from './OutputForm';
import {
  deviceOptions,
  displayState,
  effectiveCodec,
  isCompatible,
  lastErrorOf,
  rowBadge,
  rowTitle,
  statePill,
  summaryText,
  switchTitle,
} from './outputsEditor';

// Rows take the few status fields they show, so a poll that changes none of them skips them.
export const OutputRow = memo(function OutputRow({
  ed,
  out,
  index,
  live,
  state,
  lastError: lastErrorText,
  retryCount,
  dropped,
}: {
  ed: EditorController;
  out: BroadcastOutputCfg;
  index: number;
  live: boolean;
  state: string | null;
  lastError: string | null;
  retryCount: number | null;
  dropped: number;
}) {
  const status: OutputStatus | undefined =
    state === null
      ? undefined
      : { id: out.id, state, last_error: lastErrorText, retry_count: retryCount };
  const cfg = useValue(broadcastCfgStore);
  const st = useValue(ed.state);
  const initialised = useValue(isInitializedStore);
  const connecting = useValue(isConnectingStore);
  const open = st.openIndex === index && st.working !== null;
  const display = displayState(live, status);
  const compatible = isCompatible(out, cfg.encoder);
  const pill = statePill(out.output_type, live, display, compatible, status);
  const title = rowTitle(out, index);
  const lastError = lastErrorOf(status);
  const dot = display === 'failed' ? 'red' : compatible ? 'accent' : 'amber';
  const formButton = open
    ? { text: 'Close', title: 'Close settings' }
    : live
      ? { text: 'Inspect', title: 'Inspect node settings (Locked while broadcasting)' }
      : { text: 'Configure', title: 'Configure output settings' };
  const operator = operatorErrorText(lastError, out);
  return (
    <li
      className={`output-row${open ? ' open' : ''}`}
      data-output-id={out.id}
      data-testid="output-row"
    >
      <div className="output-row-head">
        <button
          type="button"
          role="switch"
          aria-checked={live}
          aria-label={switchTitle(out.label, out.output_type, live, display)}
          title={switchTitle(out.label, out.output_type, live, display)}
          className={`settings-switch output-switch${live ? ' on' : ''}`}
          disabled={!initialised || connecting}
          onClick={() => void ed.toggleLive(out.id)}
        >
          <span className="settings-switch-knob">
            {live && <span className={`output-dot tone-${dot}`} />}
          </span>
        </button>
        <div className="output-row-words">
          <div className="settings-row">
            <strong className="output-row-title">{title}</strong>
            <span className="settings-chip output-badge">{rowBadge(out, cfg.encoder)}</span>
            <span className={`output-pill tone-${pill.tone}`} data-testid="output-pill">
              {pill.text}
            </span>
            {!compatible && <span className="settings-chip tone-amber">Codec Mismatch</span>}
            {dropped > 0 && <span className="settings-chip tone-amber">Drops: {dropped}</span>}
          </div>
          {!open &&
            (out.output_type === 'local_device' ? (
              <div className="settings-row output-summary">
                <span>Device:</span>
                <SelectMenu
                  size="sm"
                  options={deviceOptions(st.devices)}
                  value={typeof out.device_name === 'string' ? out.device_name : ''}
                  disabled={live}
                  onChange={(v) => void ed.setStoredDevice(index, v)}
                />
                <button
                  type="button"
                  title="Refresh audio devices"
                  disabled={st.devicesLoading || live}
                  onClick={() => void ed.refreshDevices()}
                >
                  ↻
                </button>
              </div>
            ) : (
              <div className="output-summary muted">{summaryText(out)}</div>
            ))}
        </div>
        <button
          type="button"
          title={formButton.title}
          onClick={() => (open ? ed.closeRow() : ed.openRow(index))}
        >
          {formButton.text}
        </button>
      </div>
      {live && !compatible && (
        <div className="output-warning tone-amber">
          {mismatchText(out.output_type, effectiveCodec(out, cfg.encoder))}{' '}
          <strong>Stream will fail</strong>
        </div>
      )}
      {live && (display === 'failed' || display === 'reconnecting' || lastError !== null) && (
        <div className="output-error-panel" data-testid="output-error">
          <span title={lastError ?? operator}>{operator}</span>
          <strong>{display === 'failed' ? 'Failed' : 'Retrying'}</strong>
          {display === 'failed' && (
            <button
              type="button"
              disabled={!initialised || connecting}
              onClick={() => void ed.retry(out.id)}
            >
              Retry
            </button>
          )}
        </div>
      )}
      {open && <OutputForm ed={ed} index={index} live={live} />}
    </li>
  );
});
