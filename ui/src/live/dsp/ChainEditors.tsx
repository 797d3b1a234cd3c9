// The processor cards and their editors, the equaliser's response graph and the add dialog.
import { useState } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { BandFader } from '../controls/BandFader';
import { RotaryKnob } from '../controls/RotaryKnob';
import {
  BANDS,
  EQ_PRESETS,
  KINDS,
  bandDot,
  bandValues,
  descriptor,
  gainReadout,
  labelOf,
  presetChanges,
  responsePoints,
  type BandValues,
  type ProcessorRecord,
} from './chainModel';

type ParamChange = (procIdx: number, key: string, value: number) => void;

interface EditorProps {
  params: [string, number][];
  procIdx: number;
  kind: string;
  onParamChange: ParamChange;
}

function Knob({
  p,
  kind,
  size,
  procIdx,
  onParamChange,
}: { p: [string, number]; kind: string; size: number } & Omit<EditorProps, 'params'>) {
  const d = descriptor(p[0], kind);
  return (
    <RotaryKnob
      value={p[1]}
      min={d.min}
      max={d.max}
      step={d.step}
      label={d.label}
      unit={d.unit}
      size={size}
      onChange={(v) => onParamChange(procIdx, p[0], v)}
    />
  );
}

function KnobGrid({
  params,
  size,
  columns,
  ...rest
}: EditorProps & { size: number; columns: number }) {
  return (
    <div className="knob-grid" style={{ gridTemplateColumns: `repeat(${columns}, 1fr)` }}>
      {params.map((p) => (
        <Knob key={p[0]} p={p} size={size} {...rest} />
      ))}
    </div>
  );
}

/** A slider for the first parameter, a knob for the second (filters and the limiter). */
function SliderKnobEditor({
  params,
  procIdx,
  kind,
  onParamChange,
  decimals,
}: EditorProps & { decimals: number }) {
  const [first, second] = params;
  return (
    <div className="slider-knob-editor">
      {first &&
        (() => {
          const d = descriptor(first[0], kind);
          const fill = ((first[1] - d.min) / (d.max - d.min)) * 100;
          return (
            <label className="param-slider">
              <span>{d.label}</span>
              <input
                type="range"
                aria-label={d.label}
                min={d.min}
                max={d.max}
                step={d.step}
                value={first[1]}
                style={{ ['--fill' as string]: `${fill}%` }}
                onChange={(e) => onParamChange(procIdx, first[0], Number(e.currentTarget.value))}
              />
              <span className="param-readout">
                {first[1].toFixed(decimals)}
                {d.unit}
              </span>
            </label>
          );
        })()}
      {second && (
        <Knob p={second} kind={kind} size={44} procIdx={procIdx} onParamChange={onParamChange} />
      )}
    </div>
  );
}

export function EqGraph({ bands }: { bands: BandValues[] }) {
  const pts = responsePoints(bands);
  const line = pts.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(2)},${y.toFixed(2)}`).join(' ');
  return (
    <div className="eq-graph" style={{ height: 110 }}>
      <span className="eq-mark top">+18</span>
      <span className="eq-mark mid">0</span>
      <span className="eq-mark bottom">-18</span>
      <svg viewBox="0 0 100 100" preserveAspectRatio="none" data-testid="eq-graph">
        <path className="eq-area" d={`${line} L100,100 L0,100 Z`} />
        <path className="eq-line" d={line} />
        {bands.map((b, i) => {
          const [x, y] = bandDot(b);
          return <circle key={i} className="eq-dot" cx={x} cy={y} r={1.8} />;
        })}
      </svg>
    </div>
  );
}

function EqEditor({ params, procIdx, onParamChange, graphic }: EditorProps & { graphic: boolean }) {
  const [preset, setPreset] = useState<string | null>(null);
  const bands = bandValues(params);
  return (
    <div className="eq-editor">
      <div className="eq-preset">
        <SelectMenu
          size="sm"
          align="right"
          placeholder="SELECT PRESET"
          value={preset}
          options={Object.keys(EQ_PRESETS).map((n) => ({ value: n, label: n }))}
          onChange={(name) => {
            setPreset(name);
            for (const [key, value] of presetChanges(name)) onParamChange(procIdx, key, value);
          }}
        />
      </div>
      {!graphic && <EqGraph bands={bands} />}
      <div className="eq-bands">
        {BANDS.map((b, i) => (
          <div key={i} className="eq-band">
            <BandFader
              value={bands[i].gain}
              isGraphic={graphic}
              label={`${b.type} Gain`}
              onChange={(v) => onParamChange(procIdx, `band${i}_gain`, v)}
            />
            <span className="eq-gain">{gainReadout(bands[i].gain)}</span>
            <span className="eq-type">{b.type.split(' ')[0]}</span>
            {!graphic && (
              <>
                <RotaryKnob
                  value={bands[i].freq}
                  min={20}
                  max={20000}
                  step={1}
                  logScale
                  unit="Hz"
                  size={28}
                  defaultValue={b.freq}
                  onChange={(v) => onParamChange(procIdx, `band${i}_freq`, v)}
                />
                <RotaryKnob
                  value={bands[i].q}
                  min={0.1}
                  max={10}
                  step={0.01}
                  unit="Q"
                  size={20}
                  defaultValue={b.q}
                  onChange={(v) => onParamChange(procIdx, `band${i}_q`, v)}
                />
              </>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

function Editor(props: EditorProps) {
  switch (props.kind) {
    case 'highpass':
    case 'lowpass':
      return <SliderKnobEditor {...props} decimals={0} />;
    case 'limiter':
      return <SliderKnobEditor {...props} decimals={1} />;
    case 'equalizer':
      return <EqEditor {...props} graphic={false} />;
    case 'graphic_eq':
      return <EqEditor {...props} graphic />;
    case 'compressor':
      return <KnobGrid {...props} size={42} columns={3} />;
    case 'noise_gate':
      return <KnobGrid {...props} size={44} columns={2} />;
    case 'stereo_enhancer':
      return <KnobGrid {...props} size={56} columns={Math.max(1, props.params.length)} />;
    default:
      return null;
  }
}

export function ProcessorCard({
  proc,
  idx,
  isBypassed,
  onBypass,
  onRemove,
  onParamChange,
}: {
  proc: ProcessorRecord;
  idx: number;
  isBypassed: boolean;
  onBypass(): void;
  onRemove(): void;
  onParamChange: ParamChange;
}) {
  return (
    <div
      className={'processor-card' + (isBypassed ? ' bypassed' : '')}
      data-testid="processor-card"
      data-kind={proc.name}
    >
      <div className="processor-header">
        <button
          type="button"
          className="processor-power"
          title={isBypassed ? 'Enable' : 'Bypass'}
          aria-label={isBypassed ? 'Enable' : 'Bypass'}
          aria-pressed={!isBypassed}
          onClick={onBypass}
        >
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden>
            <path
              d="M3.2 3.2a4 4 0 1 0 5.6 0"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.5"
            />
            <line x1="6" y1="1" x2="6" y2="6" stroke="currentColor" strokeWidth="1.5" />
          </svg>
        </button>
        <span className="processor-label">{labelOf(proc.name)}</span>
        <button
          type="button"
          className="processor-remove"
          aria-label="Remove effect"
          onClick={onRemove}
        >
          ×
        </button>
      </div>
      <div className="processor-editor" style={isBypassed ? { pointerEvents: 'none' } : undefined}>
        <Editor params={proc.params} procIdx={idx} kind={proc.name} onParamChange={onParamChange} />
      </div>
    </div>
  );
}

export function AddEffectDialog({
  show,
  onAdd,
  onClose,
}: {
  show: boolean;
  onAdd(id: string): void;
  onClose(): void;
}) {
  if (!show) return null;
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog-panel add-effect" role="dialog" aria-label="Add DSP Effect">
        <div className="dialog-header">
          <div>
            <h3>Add DSP Effect</h3>
            <p className="dialog-caption">Select a processor to add to the chain</p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="effect-tiles">
          {KINDS.map((k) => (
            <button key={k.id} type="button" className="effect-tile" onClick={() => onAdd(k.id)}>
              <span className="effect-icon" aria-hidden>
                ◈
              </span>
              {k.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
