import { useEffect, useRef } from 'react';

export interface LevelSliderProps {
  value?: number;
  min?: number;
  max?: number;
  step?: number;
  label?: string;
  /** The accessible name where no caption is shown. */
  name?: string;
  showValue?: boolean;
  unit?: string;
  disabled?: boolean;
  onInput?(value: number): void;
  onChange?(value: number): void;
}

export function levelReadout(value: number, max: number, unit: string): string {
  return `${Math.round((value / (max === 0 ? 1 : max)) * 100)}${unit}`;
}

export function LevelSlider({
  value = 1,
  min = 0,
  max = 1,
  step = 0.01,
  label = '',
  name,
  showValue = true,
  unit = '%',
  disabled = false,
  onInput,
  onChange,
}: LevelSliderProps) {
  const input = useRef<HTMLInputElement>(null);
  const commit = useRef(onChange);
  commit.current = onChange;
  // React's onChange follows every movement; the committed change is the native one.
  useEffect(() => {
    const el = input.current!;
    const changed = () => commit.current?.(Number(el.value));
    el.addEventListener('change', changed);
    return () => el.removeEventListener('change', changed);
  }, []);
  return (
    <div className={'level-slider' + (disabled ? ' disabled' : '')}>
      {label && <span className="level-slider-label">{label}</span>}
      <input
        ref={input}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-label={label || name || undefined}
        onChange={(e) => onInput?.(Number(e.currentTarget.value))}
      />
      {showValue && <span className="level-slider-value">{levelReadout(value, max, unit)}</span>}
    </div>
  );
}
