import { useEffect, useMemo } from 'react';
import { invoke } from '../../shell';
import {
  broadcast,
  broadcastCfgStore,
  broadcastErrorStore,
  isStreamingStore,
  liveOutputIdsStore,
  loadBroadcastState,
  outputStatesStore,
  startStatusPolling,
} from '../../frame/broadcast';
import { isInitializedStore } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { AddOutputDialog, LoadSegments } from './AddOutputDialog';
import { createEditorController, editorOutputs } from './editorController';
import { EncoderHelpDialog } from './EncoderHelpDialog';
import { encoderCountText, encoderLoad, LOAD_LABELS } from './encoderLoad';
import { encoderPresets } from './encoderPresets';
import { OutputRow } from './OutputRow';
import {
  categoryCounts,
  EMPTY_STATE,
  inCategory,
  lastErrorOf,
  onAirCount,
  type CategoryFilter,
} from './outputsEditor';

export function BroadcastOutputsEditor() {
  const ed = useMemo(
    () =>
      createEditorController({
        invoke,
        broadcast,
        isInitialized: isInitializedStore,
        presets: encoderPresets(),
        now: () => Date.now(),
        random: () => crypto.getRandomValues(new Uint32Array(1))[0] / 2 ** 32,
        warn: (...a) => console.warn(...a),
      }),
    [],
  );
  useEffect(() => {
    startStatusPolling();
    void loadBroadcastState();
    void ed.refreshDevices();
    const key = (e: KeyboardEvent) => ed.onKey(e.key);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('keydown', key);
      ed.destroy();
    };
  }, [ed]);

  const st = useValue(ed.state);
  const cfg = useValue(broadcastCfgStore);
  // Not the whole status: its byte counts move at every poll and nothing here shows them.
  const states = useValue(outputStatesStore);
  const streaming = useValue(isStreamingStore);
  const liveIds = useValue(liveOutputIdsStore);
  const storeError = useValue(broadcastErrorStore);
  const outputs = editorOutputs(cfg, st);
  const counts = categoryCounts(outputs);
  const load = encoderLoad(outputs);
  const shown = outputs.map((o, i) => [o, i] as const).filter(([o]) => inCategory(o, st.filter));
  const banner = st.openIndex === null ? (st.error ?? storeError) : null;
  const empty = EMPTY_STATE[st.filter];
  const filters: [CategoryFilter, string][] = [
    ['all', `All (${counts.all})`],
    ['streaming', `Streaming (${counts.streaming})`],
    ['pcm', `Direct Capture (${counts.pcm})`],
  ];
  return (
    <div className="outputs-editor" data-testid="outputs-editor">
      <div className="settings-card-head">
        <div>
          <h3>
            Broadcast Outputs{' '}
            <span className="settings-chip" data-testid="on-air-counter">
              {onAirCount(outputs, streaming, liveIds, states)} / {outputs.length} On Air
            </span>
          </h3>
          <p className="muted">Manage live stream encoders and direct studio monitoring lines</p>
        </div>
        <button type="button" className="primary" onClick={() => ed.openAdd()}>
          Add Output
        </button>
      </div>
      <button
        type="button"
        className={`load-button level-${load.level}`}
        title="Click to learn how CPU Load & Encoder Reuse work"
        onClick={() => ed.patch({ helpOpen: true })}
      >
        Encoder Load: <LoadSegments unique={load.unique} level={load.level} />{' '}
        {encoderCountText(load.unique)} • {LOAD_LABELS[load.level]} <u>Explain</u>
      </button>
      <div className="settings-row" role="tablist">
        {filters.map(([f, text]) => (
          <button
            key={f}
            type="button"
            role="tab"
            aria-selected={st.filter === f}
            className={st.filter === f ? 'selected' : ''}
            onClick={() => ed.patch({ filter: f })}
          >
            {text}
          </button>
        ))}
      </div>
      {load.level !== 'ok' && (
        <div className="output-warning tone-amber">
          {load.level === 'high'
            ? `${load.unique} parallel encoders is heavy for a live broadcast. Consider consolidating streams onto shared codec & bitrate presets.`
            : `${load.unique} parallel encoders is not recommended and may cause audio dropouts during on-air streaming. Merge streams onto shared presets.`}{' '}
          <button type="button" onClick={() => ed.patch({ helpOpen: true })}>
            Learn more
          </button>
        </div>
      )}
      {banner && (
        <div className="output-form-error" role="alert" data-testid="outputs-banner">
          <span>{banner}</span>
          <button
            type="button"
            onClick={() => {
              ed.patch({ error: null });
              broadcastErrorStore.set(null);
            }}
          >
            Dismiss
          </button>
        </div>
      )}
      {shown.length === 0 ? (
        <div className="outputs-empty">
          <h4>{empty.title}</h4>
          <p className="muted">{empty.text}</p>
          <button type="button" onClick={() => ed.openAdd(empty.addType)}>
            Add Destination Node
          </button>
        </div>
      ) : (
        <ul className="output-rows">
          {shown.map(([o, i]) => {
            const os = states.find((x) => x.id === o.id);
            return (
              <OutputRow
                key={o.id}
                ed={ed}
                out={o}
                index={i}
                live={streaming && liveIds.has(o.id)}
                state={os ? os.state : null}
                lastError={lastErrorOf(os)}
                retryCount={typeof os?.retry_count === 'number' ? os.retry_count : null}
                dropped={typeof os?.dropped_frames === 'number' ? os.dropped_frames : 0}
              />
            );
          })}
        </ul>
      )}
      <AddOutputDialog ed={ed} />
      <EncoderHelpDialog ed={ed} />
    </div>
  );
}
