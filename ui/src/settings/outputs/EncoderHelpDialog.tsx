import { broadcastCfgStore } from '../../frame/broadcast';
import { useValue } from '../../frame/store';
import { codecName } from './catalogue';
import type { EditorController } from './editorController';
import { encoderCountText, encoderGroups, encoderLoad, LOAD_LABELS } from './encoderLoad';

export function EncoderHelpDialog({ ed }: { ed: EditorController }) {
  const st = useValue(ed.state);
  const cfg = useValue(broadcastCfgStore);
  if (!st.helpOpen) return null;
  const close = () => ed.patch({ helpOpen: false });
  const load = encoderLoad(cfg.outputs);
  const groups = encoderGroups(cfg.outputs, cfg.encoder);
  return (
    <div
      className="settings-backdrop help"
      onClick={(e) => e.target === e.currentTarget && close()}
    >
      <div
        className="settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="CPU Load & Smart Encoder Sharing"
      >
        <div className="settings-card-head">
          <div>
            <h3>CPU Load &amp; Smart Encoder Sharing</h3>
            <p className="muted">
              How zorvi encodes live audio efficiently without overloading your system
            </p>
          </div>
          <button type="button" aria-label="Close dialog" title="Close dialog" onClick={close}>
            ✕
          </button>
        </div>
        <h4>Smart Encoder Sharing (Zero Extra CPU)</h4>
        <p>
          Outputs are grouped by codec and bitrate, and all outputs of one pair share one encoding
          pipeline.
        </p>
        <div className="settings-two">
          <div className="settings-card">
            <strong>Shared Preset (1 Encoder)</strong>{' '}
            <span className="settings-chip">Minimal CPU</span>
            <p>Encoder: MP3 @ 128 kbps → Icecast stream, Shoutcast mirror, file recorder</p>
            <p className="muted">
              Audio is compressed once into MP3 frames and sent to all 3 outputs simultaneously.
            </p>
          </div>
          <div className="settings-card">
            <strong>Mixed Presets (3 Encoders)</strong>{' '}
            <span className="settings-chip">3× CPU Cost</span>
            <p>MP3 128 · Opus 96 · MP3 320</p>
            <p className="muted">
              Requires 3 simultaneous compression threads running in parallel on your CPU.
            </p>
          </div>
        </div>
        <p>
          <strong>Direct Studio Capture (0% Encoding Overhead)</strong> — the local line-out, WAV
          and FLAC outputs take the uncompressed mix and use no encoder.
        </p>
        <h4>Load Gauge Levels</h4>
        <ul className="help-levels">
          <li>
            <strong>Light Load</strong> 1–3 Encoders — Optimal performance. Negligible CPU impact
            (&lt; 5%). Smooth broadcast on any modern computer.
          </li>
          <li>
            <strong>High Load</strong> 4–5 Encoders — Noticeable CPU usage. Safe on multi-core PCs,
            but consider consolidating into shared presets.
          </li>
          <li>
            <strong>Overloaded</strong> &gt;5 Encoders — High danger of audio dropouts and packet
            stutters. Strongly recommended to merge presets.
          </li>
        </ul>
        <h4>
          Your Current Setup{' '}
          <span className="settings-chip">
            {encoderCountText(load.unique, true)} • {LOAD_LABELS[load.level]}
          </span>
        </h4>
        {groups.length === 0 ? (
          <p className="muted">No active streaming outputs configured yet.</p>
        ) : (
          <ul className="help-groups">
            {groups.map((g) => (
              <li key={`${g.codec}:${g.bitrate}`}>
                {codecName(g.codec)} · {g.bitrate} kbps{' '}
                <span className="muted">({g.labels.join(', ')})</span>{' '}
                {g.count > 1 ? `Shared by ${g.count} outputs ✨` : '1 destination'}
              </li>
            ))}
          </ul>
        )}
        <div className="output-form-footer">
          <span className="spacer" />
          <button type="button" className="primary" onClick={close}>
            Got It
          </button>
        </div>
      </div>
    </div>
  );
}
