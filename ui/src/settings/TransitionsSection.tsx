import { useState } from 'react';
import { settingsStore, updateSettings } from '../frame/state';
import { useValue } from '../frame/store';
import { CurveMonitor } from './CurveMonitor';
import {
  presetHeading,
  presetTags,
  transitionPatch,
  TRANSITION_PRESETS,
  type TransitionEdit,
} from './transitions';

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const apply = (edit: TransitionEdit) => updateSettings(transitionPatch(edit));

type NumKind = 'master' | 'toA' | 'toB' | 'minTrack' | 'threshold' | 'spikes';

// Number fields apply on commit (blur or Enter); a draft shows the typing until then.
function NumberField({
  kind,
  value,
  min,
  max,
  step,
  unit,
}: {
  kind: NumKind;
  value: number;
  min: number;
  max: number;
  step?: number;
  unit: string;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    apply({ kind, value: parseFloat(draft) });
  };
  return (
    <span className="settings-number">
      <input
        type="number"
        aria-label={`${kind} value`}
        data-edit={kind}
        value={draft ?? String(value)}
        min={min}
        max={max}
        step={step}
        onChange={(e) => setDraft(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
      <span className="settings-unit">{unit}</span>
    </span>
  );
}

function Slider({
  kind,
  value,
  min,
  max,
  step,
}: {
  kind: NumKind;
  value: number;
  min: number;
  max: number;
  step: number;
}) {
  return (
    <input
      type="range"
      aria-label={`${kind} slider`}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(e) => apply({ kind, value: Number(e.currentTarget.value) })}
    />
  );
}

export function TransitionsSection() {
  const s = useValue(settingsStore);
  const enabled = s.crossfadeEnabled === true;
  const gapKiller = s.gapKillerEnabled === true;
  const curve = s.crossfadeCurve === 'linear' ? 'linear' : 'equal-power';
  const preset = String(s.crossfadePreset ?? 'custom');
  const master = num(s.crossfadeDurationMs, 2500);
  const toA = num(s.crossfadeDurationToAms, 2500);
  const toB = num(s.crossfadeDurationToBms, 2500);
  const minTrack = num(s.crossfadeMinTrackSecs, 35);
  const threshold = num(s.gapKillerThresholdDb, -28);
  const spikes = num(s.gapKillerIgnoreSpikesMs, 10);
  return (
    <div className="transitions-section" data-testid="transitions-section">
      <header className="settings-content-head settings-card-head">
        <div>
          <h2>Transitions</h2>
          <p className="muted">
            Configure automated deck crossfading, curve dynamics, and silence removal.
          </p>
        </div>
        <span className="settings-chip">
          {enabled && <span className="pulse-dot" />}
          {enabled ? 'Engine Active' : 'Engine Bypassed'}
        </span>
      </header>
      <div className="settings-two">
        <button
          type="button"
          className={`settings-card switch-card${enabled ? ' on' : ''}`}
          aria-pressed={enabled}
          onClick={() => updateSettings({ crossfadeEnabled: !enabled })}
        >
          <strong>Crossfade Engine</strong> {enabled && <span className="settings-badge">ON</span>}
          <span className="muted">Automated deck blending on track finish</span>
        </button>
        <button
          type="button"
          className={`settings-card switch-card${gapKiller ? ' on' : ''}`}
          aria-pressed={gapKiller}
          onClick={() => updateSettings({ gapKillerEnabled: !gapKiller })}
        >
          <strong>Smart Gap Killer</strong>{' '}
          {gapKiller && <span className="settings-badge">ACTIVE</span>}
          <span className="muted">Detects &amp; truncates silence lead-in / gaps</span>
        </button>
      </div>
      <div className="settings-card">
        <div className="settings-card-head">
          <h3>Transition Presets</h3>
          <span className="muted" data-testid="preset-heading">
            {presetHeading(preset)}
          </span>
        </div>
        <div className="preset-buttons">
          {TRANSITION_PRESETS.map((p) => {
            const tags = presetTags(p);
            return (
              <button
                key={p.id}
                type="button"
                data-preset={p.id}
                className={p.id === preset ? 'selected' : ''}
                onClick={() => apply({ kind: 'preset', id: p.id })}
              >
                <strong>{p.label}</strong> {p.id === preset && '✓'}
                <span className="settings-chip">{tags.duration}</span>
                <span className="settings-chip">{tags.curve}</span>
              </button>
            );
          })}
        </div>
      </div>
      <div className="settings-card">
        <div className="settings-card-head">
          <h3>Acoustic Curve Monitor</h3>
          <span className="muted">Interactive DSP Preview</span>
        </div>
        <CurveMonitor
          curve={curve}
          durationA={toA}
          durationB={toB}
          thresholdDb={threshold}
          enabled={enabled}
        />
      </div>
      <div className="settings-card">
        <h3>Curve &amp; Timing Dynamics</h3>
        <div className="settings-field">
          <span className="settings-field-label">Curve Formula</span>
          <div className="settings-row">
            <button
              type="button"
              className={curve === 'equal-power' ? 'selected' : ''}
              onClick={() => apply({ kind: 'curve', curve: 'equal-power' })}
            >
              Equal-Power
            </button>
            <button
              type="button"
              className={curve === 'linear' ? 'selected' : ''}
              onClick={() => apply({ kind: 'curve', curve: 'linear' })}
            >
              Linear
            </button>
          </div>
        </div>
        <div className="settings-field">
          <span className="settings-field-label">Master Transition Duration</span>
          <div className="settings-row">
            <NumberField kind="master" value={master} min={50} max={12000} step={50} unit="MS" />
            <Slider kind="master" value={master} min={100} max={10000} step={50} />
            {[1000, 2500, 4000, 6000].map((ms) => (
              <button
                key={ms}
                type="button"
                className={ms === master ? 'selected' : ''}
                onClick={() => apply({ kind: 'master', value: ms })}
              >
                {(ms / 1000).toFixed(1)}s
              </button>
            ))}
          </div>
        </div>
        <div className="settings-field">
          <span className="settings-field-label">
            Deck A Out <span>{toA}ms</span>
          </span>
          <Slider kind="toA" value={toA} min={100} max={10000} step={50} />
        </div>
        <div className="settings-field">
          <span className="settings-field-label">
            Deck B In <span>{toB}ms</span>
          </span>
          <Slider kind="toB" value={toB} min={100} max={10000} step={50} />
        </div>
        <div className="settings-field">
          <span className="settings-field-label">Min Track Duration</span>
          <span className="settings-note">Short tracks/jingles bypass crossfade</span>
          <div className="settings-row">
            <NumberField kind="minTrack" value={minTrack} min={5} max={300} unit="SEC" />
            <Slider kind="minTrack" value={minTrack} min={5} max={180} step={5} />
          </div>
        </div>
      </div>
      <div className="settings-card">
        <h3>Silence Detection (Gap Killer)</h3>
        <div className="settings-field">
          <span className="settings-field-label">Silence Threshold</span>
          <span className="settings-note">Audio below this level triggers track transition</span>
          <div className="settings-row">
            <NumberField kind="threshold" value={threshold} min={-80} max={-6} unit="DB" />
            <Slider kind="threshold" value={threshold} min={-60} max={-12} step={1} />
          </div>
          <div className="settings-scale muted">
            <span>−60 dB (Deep Silence)</span>
            <span>−28 dB (Standard)</span>
            <span>−12 dB (Aggressive)</span>
          </div>
        </div>
        <div className="settings-field">
          <span className="settings-field-label">Spike Ignore Window</span>
          <span className="settings-note">
            Protects dramatic vocal pauses &amp; brief quiet beats
          </span>
          <div className="settings-row">
            <NumberField kind="spikes" value={spikes} min={1} max={2000} step={5} unit="MS" />
            <Slider kind="spikes" value={spikes} min={1} max={1000} step={5} />
          </div>
          <div className="settings-scale muted">
            <span>1 ms (Instant)</span>
            <span>10 ms (Balanced)</span>
            <span>500 ms+ (Relaxed)</span>
          </div>
        </div>
        <p className="muted">
          The transition engine evaluates track loudness in real-time. When Gap Killer is active,
          silence is stripped before the crossfade curve engages.
        </p>
      </div>
    </div>
  );
}
