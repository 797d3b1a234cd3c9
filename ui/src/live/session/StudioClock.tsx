import { useEffect, useState } from 'react';
import { useValue } from '../../frame/store';
import { clockDate, clockTime, formatCountdown, handAngles, segmentArc } from './timekeeping';
import { timekeeping } from './timekeepingInstance';

const R = 44;
const point = (deg: number, r = R) => {
  const a = ((deg - 90) * Math.PI) / 180;
  return [50 + r * Math.cos(a), 50 + r * Math.sin(a)] as const;
};

export function StudioClock() {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const id = window.setInterval(() => setNow(new Date()), 1000);
    return () => window.clearInterval(id);
  }, []);
  const t = useValue(timekeeping.timer);
  const hands = handAngles(now);
  const { hm, s } = clockTime(now);
  const hasTimer = t.duration > 0;
  const urgent = hasTimer && t.remaining < 10000;
  const arc = segmentArc(t.duration, t.start, t.remaining, now);
  const hand = (deg: number, len: number, cls: string) => {
    const [x, y] = point(deg, len);
    return <line className={cls} x1={50} y1={50} x2={x} y2={y} />;
  };
  return (
    <div className="studio-clock" data-testid="studio-clock">
      <svg viewBox="0 0 100 100" className="clock-face" aria-hidden>
        <circle cx={50} cy={50} r={48} className="clock-rim" />
        {Array.from({ length: 12 }, (_, i) => {
          const [x1, y1] = point(i * 30, 40);
          const [x2, y2] = point(i * 30, 46);
          return <line key={i} className="clock-tick" x1={x1} y1={y1} x2={x2} y2={y2} />;
        })}
        {arc && (
          <path
            data-testid="segment-arc"
            className={'clock-arc' + (urgent ? ' urgent' : '')}
            d={`M ${point(arc.from).join(' ')} A ${R} ${R} 0 ${arc.largeArc ? 1 : 0} 1 ${point(arc.to).join(' ')}`}
          />
        )}
        {hand(hands.hour, 24, 'clock-hour')}
        {hand(hands.minute, 36, 'clock-minute')}
        {hand(hands.second, 40, 'clock-second')}
      </svg>
      <div className="clock-readout">
        <span className="clock-time" data-testid="clock-time">
          {hm}
          <span className="clock-seconds">{s}</span>
        </span>
        <span className="clock-date" data-testid="clock-date">
          {clockDate(now)}
        </span>
        <span
          className={'clock-countdown' + (urgent ? ' urgent' : '')}
          data-testid="segment-countdown"
          data-urgent={urgent || undefined}
        >
          {hasTimer ? formatCountdown(t.remaining) : '00:00'}
        </span>
      </div>
    </div>
  );
}
