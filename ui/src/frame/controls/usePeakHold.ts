import { useEffect, useRef, useState } from 'react';
import { PeakHold } from './meterMath';

const timers = {
  setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
  clearTimeout: (h: unknown) => window.clearTimeout(h as number),
};

/** The held peak of a level, redrawn only when it changes. */
export function usePeakHold(level: number, enabled = true): number {
  const [peak, setPeak] = useState(0);
  const hold = useRef<PeakHold | null>(null);
  hold.current ??= new PeakHold(timers, setPeak);
  useEffect(() => () => hold.current?.dispose(), []);
  useEffect(() => {
    if (enabled) hold.current!.update(level);
    else hold.current!.reset();
  }, [level, enabled]);
  return enabled ? peak : 0;
}
