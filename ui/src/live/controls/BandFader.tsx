import { useEffect, useRef } from 'react';
import { bandValueAt, snap } from './knobMath';

export interface BandFaderProps {
  value?: number;
  min?: number;
  max?: number;
  step?: number;
  isGraphic?: boolean;
  label?: string;
  disabled?: boolean;
  onChange?(value: number): void;
}

export function BandFader({
  value = 0,
  min = -18,
  max = 18,
  step = 0.5,
  isGraphic = false,
  label = 'Gain',
  disabled = false,
  onChange,
}: BandFaderProps) {
  const track = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const current = useRef(value);
  current.current = value;
  const latest = useRef({ min, max, step, disabled, onChange });
  latest.current = { min, max, step, disabled, onChange };
  const capturing = useRef(false);

  const set = (raw: number, always = false) => {
    const l = latest.current;
    const v = snap(raw, l.step, l.min, l.max, 2);
    if (!always && v === current.current) return;
    current.current = v;
    l.onChange?.(v);
  };

  const fromPointer = (clientY: number) => {
    const r = track.current!.getBoundingClientRect();
    const l = latest.current;
    const v = bandValueAt(clientY, r.top, r.height, l.min, l.max, l.step);
    if (v !== current.current) {
      current.current = v;
      l.onChange?.(v);
    }
  };

  useEffect(() => {
    const el = root.current!;
    const wheel = (e: WheelEvent) => {
      const l = latest.current;
      if (l.disabled) return;
      e.preventDefault();
      if (e.deltaY === 0) return;
      const inc = e.shiftKey ? 0.1 : l.step;
      set(current.current + (e.deltaY < 0 ? inc : -inc));
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (disabled) return;
    const moves: Record<string, number> = {
      ArrowUp: 1,
      ArrowRight: 1,
      ArrowDown: -1,
      ArrowLeft: -1,
      PageUp: 4,
      PageDown: -4,
    };
    if (e.key in moves) {
      e.preventDefault();
      set(current.current + moves[e.key] * step);
    } else if (e.key === 'Home') {
      e.preventDefault();
      set(0, true);
    }
  };

  const span = max - min;
  const zero = span === 0 ? 0.5 : Math.min(Math.max((0 - min) / span, 0), 1);
  const at = span === 0 ? 0.5 : Math.min(Math.max((value - min) / span, 0), 1);
  const fillBottom = Math.min(zero, at);
  const fillHeight = Math.abs(at - zero);

  return (
    <div
      ref={root}
      className={'band-fader' + (isGraphic ? ' graphic' : '') + (disabled ? ' disabled' : '')}
      role="slider"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-orientation="vertical"
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? -1 : 0}
      onKeyDown={onKeyDown}
      onDoubleClick={() => !disabled && set(0)}
    >
      <div
        className="band-fader-track"
        ref={track}
        style={{ height: isGraphic ? 128 : 80 }}
        onPointerDown={(e) => {
          if (disabled || e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          capturing.current = true;
          fromPointer(e.clientY);
        }}
        onPointerMove={(e) => capturing.current && fromPointer(e.clientY)}
        onPointerUp={() => (capturing.current = false)}
        onPointerCancel={() => (capturing.current = false)}
      >
        <div className="band-fader-zero" style={{ bottom: `${zero * 100}%` }} />
        <div
          className="band-fader-fill"
          style={{ bottom: `${fillBottom * 100}%`, height: `${fillHeight * 100}%` }}
        />
        <div className="band-fader-thumb" style={{ bottom: `${at * 100}%` }} />
      </div>
    </div>
  );
}
