import { broadcastCfgStore } from '../../frame/broadcast';
import { useValue } from '../../frame/store';
import {
  codecName,
  isPcmType,
  OUTPUT_CATALOGUE,
  presetKey,
  presetLabel,
  catalogueEntry,
} from './catalogue';
import type { EditorController } from './editorController';
import {
  allowedCodecs,
  chosenPreset,
  encoderCountText,
  encoderLoad,
  LOAD_LABELS,
  LOAD_SEGMENTS,
  offeredPresets,
} from './encoderLoad';
import { ALLOWED_BITRATES, encoderPresets } from './encoderPresets';

export function LoadSegments({ unique, level }: { unique: number; level: string }) {
  return (
    <span className={`load-segments level-${level}`} aria-hidden="true">
      {Array.from({ length: LOAD_SEGMENTS }, (_v, i) => (
        <span key={i} className={i < unique ? 'filled' : ''} />
      ))}
    </span>
  );
}

export function AddOutputDialog({ ed }: { ed: EditorController }) {
  const st = useValue(ed.state);
  const cfg = useValue(broadcastCfgStore);
  const presets = useValue(encoderPresets().store);
  if (!st.addOpen) return null;
  const a = st.add;
  const streaming = !isPcmType(a.type);
  const preset = streaming ? chosenPreset(a, presets) : null;
  const current = encoderLoad(cfg.outputs);
  const projected = encoderLoad(cfg.outputs, preset);
  const shares = preset !== null && projected.unique === current.unique;
  const offered = offeredPresets(a.type, presets);
  const codecs = allowedCodecs(a.type);
  const confirmText =
    streaming && projected.level === 'overloaded'
      ? 'Add anyway'
      : `Add ${catalogueEntry(a.type).label}`;
  return (
    <div
      className="settings-backdrop"
      onClick={(e) => e.target === e.currentTarget && ed.patch({ addOpen: false })}
    >
      <div
        className="settings-dialog add-output-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Add Broadcast Output"
      >
        <div className="settings-card-head">
          <div>
            <h3>Add Broadcast Output</h3>
            <p className="muted">Choose an output destination and configure stream encoding</p>
          </div>
          <button
            type="button"
            aria-label="Close dialog"
            title="Close dialog"
            onClick={() => ed.patch({ addOpen: false })}
          >
            ✕
          </button>
        </div>
        <div className="settings-row" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={a.category === 'streaming'}
            className={a.category === 'streaming' ? 'selected' : ''}
            onClick={() => ed.addChooseCategory('streaming')}
          >
            Streaming &amp; Encoders
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={a.category === 'pcm'}
            className={a.category === 'pcm' ? 'selected' : ''}
            onClick={() => ed.addChooseCategory('pcm')}
          >
            Direct Studio Capture (PCM)
          </button>
        </div>
        <h4>1. Select Destination Protocol</h4>
        <div className="type-cards">
          {OUTPUT_CATALOGUE.filter((e) => e.category === a.category && !e.hidden).map((e) => (
            <button
              key={e.value}
              type="button"
              data-type={e.value}
              className={`choice-card${a.type === e.value ? ' selected' : ''}`}
              onClick={() => ed.addChooseType(e.value)}
            >
              <strong>{e.label}</strong> {a.type === e.value && '✓'}
              <span className="muted">{e.description}</span>
              <span className="settings-row">
                {(e.codecs.length ? e.codecs : ['PCM']).map((c) => (
                  <span key={c} className="settings-chip">
                    {c}
                  </span>
                ))}
              </span>
            </button>
          ))}
        </div>
        {streaming ? (
          <>
            <h4>2. Stream Encoder (Codec &amp; Bitrate)</h4>
            <p className="muted">{codecs.map(codecName).join(' / ')} supported</p>
            <div className="settings-row wrap" data-testid="preset-chips">
              {offered.map((p) => {
                const key = presetKey(p.codec, p.bitrate_kbps);
                const label = presetLabel(p.codec, p.bitrate_kbps);
                return (
                  <span
                    key={key}
                    className={`preset-chip${key === a.chosenKey && !a.newPair ? ' selected' : ''}`}
                  >
                    <button
                      type="button"
                      data-preset={key}
                      onClick={() =>
                        ed.patch((s) => ({ add: { ...s.add, chosenKey: key, newPair: false } }))
                      }
                    >
                      {label}
                    </button>
                    <button
                      type="button"
                      aria-label={`Remove preset ${label}`}
                      title={`Remove preset ${label}`}
                      onClick={() => encoderPresets().remove(key)}
                    >
                      ×
                    </button>
                  </span>
                );
              })}
              <button
                type="button"
                className={a.newPair ? 'selected' : ''}
                onClick={() => ed.patch((s) => ({ add: { ...s.add, newPair: true } }))}
              >
                New combo
              </button>
            </div>
            {a.newPair && (
              <div className="new-pair">
                <div className="settings-row">
                  <span>Codec</span>
                  {codecs.map((c) => (
                    <button
                      key={c}
                      type="button"
                      data-codec={c}
                      className={a.newCodec === c ? 'selected' : ''}
                      onClick={() => ed.addSet({ newCodec: c })}
                    >
                      {codecName(c)}
                    </button>
                  ))}
                </div>
                <div className="settings-row wrap">
                  <span>Bitrate</span>
                  {(ALLOWED_BITRATES[a.newCodec] ?? []).map((n) => (
                    <button
                      key={n}
                      type="button"
                      data-bitrate={n}
                      className={a.newBitrate === n ? 'selected' : ''}
                      onClick={() => ed.addSet({ newBitrate: n })}
                    >
                      {n}k
                    </button>
                  ))}
                </div>
                <p className="muted">
                  This combo is saved to your presets when you add the stream.
                </p>
              </div>
            )}
            <div className={`load-panel level-${projected.level}`} data-testid="projected-load">
              <span>
                {shares ? 'Shares an existing encoder (no extra CPU)' : 'Starts a new encoder'}
              </span>
              <button
                type="button"
                aria-label="Learn about encoder load and reuse"
                title="Learn about encoder load and reuse"
                onClick={() => ed.patch({ helpOpen: true })}
              >
                ⓘ
              </button>
              <span className="settings-chip">
                {encoderCountText(projected.unique)} • {LOAD_LABELS[projected.level]}
              </span>
              <LoadSegments unique={projected.unique} level={projected.level} />
              {projected.level === 'high' && (
                <p>
                  {projected.unique} parallel encoders is heavy. Reuse an existing codec + bitrate
                  preset to keep CPU low.
                </p>
              )}
              {projected.level === 'overloaded' && (
                <p>
                  {projected.unique} parallel encoders can cause audio dropouts on air. Merge
                  streams onto shared presets.
                </p>
              )}
            </div>
          </>
        ) : (
          <div className="pcm-note">
            <strong>Direct Studio Soundcard / Master PCM</strong>
            <p className="muted">
              Direct capture captures raw studio audio pre-encoder. It does not use any compression
              encoder and has 0% encoder CPU load.
            </p>
          </div>
        )}
        <div className="output-form-footer">
          <span className="spacer" />
          <button type="button" onClick={() => ed.patch({ addOpen: false })}>
            Cancel
          </button>
          <button
            type="button"
            className="primary"
            data-testid="confirm-add"
            disabled={streaming && preset === null}
            onClick={() => ed.confirmAdd()}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
