import { useRef } from 'react';
import { HORIZONTAL_SEGMENTS, horizontalLit, horizontalReadout } from './meterMath';
import { usePeakHold } from './usePeakHold';

export interface HorizontalLevelMeterProps {
  audioLevel?: number;
  showScale?: boolean;
  grayscale?: boolean;
  compact?: boolean;
}

const TICKS: [number, string][] = [
  [0, '-60'],
  [6, ''],
  [12, '-40'],
  [18, ''],
  [24, '-12'],
  [30, ''],
  [35, '0'],
];

function colour(i: number, grey: boolean): string {
  const zone = i < 24 ? 0 : i < 30 ? 1 : 2;
  if (grey) return ['var(--meter-grey-1)', 'var(--meter-grey-2)', 'var(--meter-grey-3)'][zone];
  return ['var(--meter-green)', 'var(--meter-yellow)', 'var(--meter-red)'][zone];
}

export function HorizontalLevelMeter({
  audioLevel = 0,
  showScale = true,
  grayscale = false,
  compact = false,
}: HorizontalLevelMeterProps) {
  const grey = useRef(grayscale).current;
  const peak = usePeakHold(Number.isFinite(audioLevel) ? audioLevel : 0);
  const readout = horizontalReadout(audioLevel);
  return (
    <div className={'hmeter' + (compact ? ' compact' : '')}>
      {['L', 'R'].map((name) => (
        <div className="hmeter-row" key={name}>
          <span className="hmeter-head">{name}</span>
          <div className="hmeter-bar">
            {Array.from({ length: HORIZONTAL_SEGMENTS }, (_, i) => {
              const lit = horizontalLit(audioLevel, i);
              return (
                <div
                  key={i}
                  className={'hmeter-seg' + (lit ? ' lit' : '')}
                  style={{ background: lit ? colour(i, grey) : undefined }}
                />
              );
            })}
            {peak > 0 && (
              <div className="hmeter-peak" style={{ left: `${Math.min(peak, 1) * 100}%` }} />
            )}
          </div>
          {!compact && <span className="hmeter-readout">{readout}</span>}
        </div>
      ))}
      {showScale && (
        <div className="hmeter-scale">
          {TICKS.map(([seg, text]) => (
            <span
              key={seg}
              className="hmeter-tick"
              style={{ left: `${(seg / HORIZONTAL_SEGMENTS) * 100}%` }}
            >
              {text}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
