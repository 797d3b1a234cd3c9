import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOAD_WAIT_MS, LoadTracker } from '../src/live/loadTracker';
import type { DeckId } from '../src/live/types';

function tracker() {
  const timedOut: string[] = [];
  const loads = new LoadTracker({
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    timedOut: (x: DeckId, title: string) => void timedOut.push(`${x} ${title}`),
  });
  return { loads, timedOut };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('load tracker', () => {
  it('answers "none" at once for a deck with nothing loading', async () => {
    const { loads } = tracker();
    loads.begin('A', '/a.wav', 'A');
    expect(await loads.wait('B')).toBe('none');
    expect(loads.path('A')).toBe('/a.wav');
    expect(loads.path('B')).toBeNull();
  });

  it.each(['ready', 'error', 'cancelled'] as const)(
    'hands "%s" to every waiter and forgets the load',
    async (outcome) => {
      const { loads, timedOut } = tracker();
      loads.begin('B', '/b.wav', 'B');
      const waits = [loads.wait('B'), loads.wait('B')];
      loads.settle('B', outcome);
      expect(await Promise.all(waits)).toEqual([outcome, outcome]);
      expect(loads.path('B')).toBeNull();
      vi.advanceTimersByTime(LOAD_WAIT_MS);
      expect(timedOut).toEqual([]);
    },
  );

  it('moves the waiters of a replaced load to the new one', async () => {
    const { loads } = tracker();
    loads.begin('A', '/old.wav', 'Old');
    const waiting = loads.wait('A');
    loads.begin('A', '/new.wav', 'New');
    expect(loads.path('A')).toBe('/new.wav');
    loads.settle('A', 'ready');
    expect(await waiting).toBe('ready');
  });

  it('gives up after the wait with the title of the load still under way, and only for that waiter', async () => {
    const { loads, timedOut } = tracker();
    loads.begin('A', '/old.wav', 'Old');
    const first = loads.wait('A');
    vi.advanceTimersByTime(LOAD_WAIT_MS / 2);
    loads.begin('A', '/slow.wav', 'Slow');
    const second = loads.wait('A');
    vi.advanceTimersByTime(LOAD_WAIT_MS / 2);
    expect(await first).toBe('timeout');
    expect(timedOut).toEqual(['A Slow']);
    loads.settle('A', 'ready');
    expect(await second).toBe('ready');
    expect(timedOut).toEqual(['A Slow']);
  });
});
