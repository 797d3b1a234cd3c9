import { usePeakHold } from '../../frame/controls/usePeakHold';

export interface SegmentMeterProps {
  audioLevel?: number;
  audioLevelL?: number;
  audioLevelR?: number;
  enabled?: boolean;
}

export const SEGMENT_METER_SEGMENTS = 24;

export function segmentMeterLevel(p: SegmentMeterProps): number {
  if (p.enabled === false) return 0;
  const base = p.audioLevel ?? 0;
  const l = p.audioLevelL ?? base;
  const r = p.audioLevelR ?? base;
  const m = Math.max(base, l, r);
  return Number.isFinite(m) ? m : 0;
}

export function SegmentMeter(props: SegmentMeterProps) {
  const enabled = props.enabled !== false;
  const level = segmentMeterLevel(props);
  const peak = usePeakHold(level, enabled);
  return (
    <div className={'segment-meter' + (enabled ? '' : ' disabled')}>
      {Array.from({ length: SEGMENT_METER_SEGMENTS }, (_, k) => (
        <div
          key={k}
          className={
            'segment-meter-seg ' +
            (k < 16 ? 'green' : k < 20 ? 'yellow' : 'red') +
            (level * SEGMENT_METER_SEGMENTS > k ? ' lit' : '')
          }
        />
      ))}
      {enabled && peak > 0 && (
        <div className="segment-meter-peak" style={{ left: `${Math.min(peak * 100, 98)}%` }} />
      )}
    </div>
  );
}
