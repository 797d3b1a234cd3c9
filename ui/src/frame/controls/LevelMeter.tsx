import { useRef } from 'react';
import { VERTICAL_SEGMENTS, verticalLitCount } from './meterMath';
import { usePeakHold } from './usePeakHold';

export interface LevelMeterProps {
  audioLevel?: number;
  showScale?: boolean;
  grayscale?: boolean;
  singleBar?: boolean;
}

const SCALE: Record<number, string> = { 0: '-40', 5: '-20', 11: '-12', 16: '-6', 20: '0' };

function segmentColour(i: number, grey: boolean): string {
  const zone = i < 12 ? 0 : i < 17 ? 1 : 2;
  if (grey) return ['var(--meter-grey-1)', 'var(--meter-grey-2)', 'var(--meter-grey-3)'][zone];
  return ['var(--meter-green)', 'var(--meter-yellow)', 'var(--meter-red)'][zone];
}

export function LevelMeter({
  audioLevel = 0,
  showScale = true,
  grayscale = false,
  singleBar = false,
}: LevelMeterProps) {
  // The colour scheme is chosen when the meter is created.
  const grey = useRef(grayscale).current;
  const count = verticalLitCount(audioLevel);
  const peak = usePeakHold(Number.isFinite(audioLevel) ? audioLevel : 0);
  const peakCount = peak > 0 ? verticalLitCount(peak) : 0;
  const active = audioLevel > 0.005;
  const columns = singleBar ? ['MONO'] : ['L', 'R'];

  return (
    <div className="level-meter" data-lit={count}>
      {columns.map((name) => (
        <div className="level-meter-column" key={name}>
          <div className={'level-meter-head' + (active ? ' active' : '')}>{name}</div>
          <div className="level-meter-bar">
            {Array.from({ length: VERTICAL_SEGMENTS }, (_, k) => {
              const i = VERTICAL_SEGMENTS - 1 - k;
              return (
                <div
                  key={i}
                  className={'level-meter-seg' + (count > i ? ' lit' : '')}
                  style={{ background: count > i ? segmentColour(i, grey) : undefined }}
                />
              );
            })}
            {peakCount > 0 && (
              <div
                className="level-meter-peak"
                style={{ bottom: `${(peakCount / VERTICAL_SEGMENTS) * 100}%` }}
              />
            )}
          </div>
        </div>
      ))}
      {showScale && (
        <div className="level-meter-scale">
          {Array.from({ length: VERTICAL_SEGMENTS }, (_, k) => {
            const i = VERTICAL_SEGMENTS - 1 - k;
            return (
              <div key={i} className="level-meter-scale-row">
                {SCALE[i] ?? ''}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
