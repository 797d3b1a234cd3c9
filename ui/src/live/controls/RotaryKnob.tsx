import { useEffect, useRef } from 'react';
import {
  KnobDrag,
  keyUnit,
  knobReadout,
  positionOf,
  snap,
  valueAt,
  wheelIncrement,
  type KnobRange,
} from './knobMath';

export interface RotaryKnobProps {
  value?: number;
  min?: number;
  max?: number;
  step?: number;
  label?: string;
  unit?: string;
  logScale?: boolean;
  defaultValue?: number;
  size?: number;
  disabled?: boolean;
  onChange?(value: number): void;
  onInput?(value: number): void;
}

const START_DEG = -225;
const SWEEP_DEG = 270;

function polar(c: number, r: number, deg: number): [number, number] {
  const a = (deg * Math.PI) / 180;
  return [c + r * Math.cos(a), c + r * Math.sin(a)];
}

function arcPath(c: number, r: number, from: number, to: number): string {
  const [x0, y0] = polar(c, r, from);
  const [x1, y1] = polar(c, r, to);
  const large = to - from > 180 ? 1 : 0;
  return `M ${x0} ${y0} A ${r} ${r} 0 ${large} 1 ${x1} ${y1}`;
}

export function RotaryKnob({
  value = 0,
  min = 0,
  max = 1,
  step = 0.01,
  label = '',
  unit = '',
  logScale = false,
  defaultValue,
  size = 48,
  disabled = false,
  onChange,
  onInput,
}: RotaryKnobProps) {
  // The reset target is the value the knob was created with, unless the owner names one.
  const initial = useRef(value).current;
  const resetTo = defaultValue ?? initial;
  const range: KnobRange = { min, max, step, logScale };
  const current = useRef(value);
  current.current = value;
  const latest = useRef({ range, disabled, onChange, onInput });
  latest.current = { range, disabled, onChange, onInput };
  const drag = useRef<KnobDrag | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const commitValue = (raw: number, alsoInput: boolean) => {
    const r = latest.current.range;
    const v = snap(raw, r.step, r.min, r.max);
    if (v === current.current) return;
    current.current = v;
    latest.current.onChange?.(v);
    if (alsoInput) latest.current.onInput?.(v);
  };
  const commitPosition = (pos: number) => {
    const r = latest.current.range;
    commitValue(valueAt(pos, r.min, r.max, r.logScale), true);
  };
  const pos = () => {
    const r = latest.current.range;
    return positionOf(current.current, r.min, r.max, r.logScale);
  };

  useEffect(() => {
    const el = root.current!;
    const wheel = (e: WheelEvent) => {
      if (latest.current.disabled) return;
      e.preventDefault();
      if (e.deltaY === 0) return;
      const inc = wheelIncrement(latest.current.range, e.shiftKey);
      commitPosition(pos() + (e.deltaY < 0 ? inc : -inc));
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, []);

  const onPointerDown = (e: React.PointerEvent) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = new KnobDrag(e.clientY, pos());
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (drag.current) commitPosition(drag.current.move(e.clientY, e.shiftKey));
  };
  const endDrag = () => {
    drag.current = null;
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (disabled) return;
    const unitStep = keyUnit(range, e.shiftKey);
    const moves: Record<string, number> = {
      ArrowUp: 1,
      ArrowRight: 1,
      ArrowDown: -1,
      ArrowLeft: -1,
      PageUp: 5,
      PageDown: -5,
    };
    if (e.key in moves) {
      e.preventDefault();
      commitPosition(pos() + moves[e.key] * unitStep);
    } else if (e.key === 'Home') {
      e.preventDefault();
      commitValue(min, false);
    } else if (e.key === 'End') {
      e.preventDefault();
      commitValue(max, false);
    }
  };

  const onDoubleClick = () => {
    if (!disabled) commitValue(resetTo, true);
  };

  const p = positionOf(value, min, max, logScale);
  const c = size / 2;
  const r = size / 2 - 4;
  const angle = START_DEG + p * SWEEP_DEG;
  const [dx, dy] = polar(c, r - 5, angle);
  const ticks = size >= 36 ? 11 : size >= 24 ? 3 : 0;
  const readout = knobReadout(value, unit, step);
  const tooltip =
    (label ? `${label}: ` : '') +
    readout +
    unit +
    ' — drag up/down, scroll wheel, dblclick to reset';

  return (
    <div
      ref={root}
      className={'rotary-knob' + (disabled ? ' disabled' : '')}
      role="slider"
      aria-label={label || 'Control'}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? -1 : 0}
      title={tooltip}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onLostPointerCapture={endDrag}
      onKeyDown={onKeyDown}
      onDoubleClick={onDoubleClick}
    >
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden>
        {Array.from({ length: ticks }, (_, i) => {
          const t = i / (ticks - 1);
          const long = ticks === 3 || i === 0 || i === 5 || i === 10;
          const a = START_DEG + t * SWEEP_DEG;
          const [x0, y0] = polar(c, r + 3, a);
          const [x1, y1] = polar(c, r + (long ? 0 : 1.5), a);
          return <line key={i} x1={x0} y1={y0} x2={x1} y2={y1} className="knob-tick" />;
        })}
        <path d={arcPath(c, r - 2, START_DEG, START_DEG + SWEEP_DEG)} className="knob-track" />
        {p > 0 && <path d={arcPath(c, r - 2, START_DEG, angle)} className="knob-value" />}
        <circle cx={dx} cy={dy} r={2} className="knob-dot" />
      </svg>
      <div className="knob-readout">
        {readout}
        <small>{unit}</small>
      </div>
      {label && <div className="knob-label">{label}</div>}
    </div>
  );
}
