import { useEffect, useRef } from 'react';
import { faderValueAt, faderWheel } from './meterMath';

export interface VolumeSliderProps {
  value?: number;
  label?: string;
  color?: string;
  showValue?: boolean;
  height?: string;
  disabled?: boolean;
  onChange?(value: number): void;
}

export function VolumeSlider({
  value = 0.8,
  label = 'Volume',
  color = 'primary',
  showValue = true,
  height = '200px',
  disabled = false,
  onChange,
}: VolumeSliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const latest = useRef({ value, onChange, disabled });
  latest.current = { value, onChange, disabled };

  const emit = (v: number) => {
    if (v !== latest.current.value) latest.current.onChange?.(v);
  };

  const fromPointer = (clientY: number) => {
    const r = track.current!.getBoundingClientRect();
    if (r.height <= 0) return;
    emit(faderValueAt((r.bottom - clientY) / r.height));
  };

  const onMouseDown = (e: React.MouseEvent) => {
    if (disabled || e.button !== 0) return;
    e.preventDefault();
    fromPointer(e.clientY);
    const move = (ev: MouseEvent) => fromPointer(ev.clientY);
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // A non-passive listener, so the wheel adjusts the fader instead of scrolling the page.
  useEffect(() => {
    const el = root.current!;
    const wheel = (e: WheelEvent) => {
      if (latest.current.disabled) return;
      e.preventDefault();
      if (e.deltaY !== 0) emit(faderWheel(latest.current.value, e.deltaY < 0));
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, []);

  const percent = Math.round(value * 100);
  const fill = `${Math.min(Math.max(value, 0), 1) * 100}%`;
  return (
    <div
      ref={root}
      className={'volume-slider' + (disabled ? ' disabled' : '')}
      style={{ height, '--fader-color': `var(--color-${color})` } as React.CSSProperties}
      role="slider"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-disabled={disabled || undefined}
      onMouseDown={onMouseDown}
    >
      <div className="volume-slider-track" ref={track}>
        <div className="volume-slider-fill" style={{ height: fill }} />
        <div className="volume-slider-thumb" style={{ bottom: fill }} />
      </div>
      {showValue && (
        <div className="volume-slider-badge">
          {percent}%{label ? ` ${label}` : ''}
        </div>
      )}
    </div>
  );
}
