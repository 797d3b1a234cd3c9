// The page's loads under way, one per deck, and the commands waiting for them: `play_deck` or
// `seek_deck` on a deck still loading does nothing, so those wait for the load's outcome first.
import type { DeckId } from './types';

export const LOAD_WAIT_MS = 10_000;

export type LoadOutcome = 'ready' | 'error' | 'timeout' | 'cancelled';

export interface LoadTrackerDeps {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** A wait ran out; `title` is the load still under way. */
  timedOut(deck: DeckId, title: string): void;
}

interface PendingLoad {
  path: string;
  title: string;
  waiters: ((o: LoadOutcome) => void)[];
}

export class LoadTracker {
  private readonly pending: Record<DeckId, PendingLoad | null> = { A: null, B: null };

  constructor(private readonly deps: LoadTrackerDeps) {}

  /** The path loading on the deck; null when none is. */
  path(x: DeckId): string | null {
    return this.pending[x]?.path ?? null;
  }

  begin(x: DeckId, path: string, title: string): void {
    const previous = this.pending[x];
    // A play waiting for the previous track now waits for this one.
    this.pending[x] = { path, title, waiters: previous ? previous.waiters : [] };
  }

  settle(x: DeckId, outcome: LoadOutcome): void {
    const pending = this.pending[x];
    if (!pending) return;
    this.pending[x] = null;
    pending.waiters.splice(0).forEach((w) => w(outcome));
  }

  /** Resolves at once when nothing is loading on the deck, else after LOAD_WAIT_MS at most. */
  wait(x: DeckId): Promise<LoadOutcome | 'none'> {
    const pending = this.pending[x];
    if (!pending) return Promise.resolve('none');
    return new Promise((resolve) => {
      let finished = false;
      const waiter = (o: LoadOutcome) => {
        if (finished) return;
        finished = true;
        this.deps.clearTimeout(timer);
        resolve(o);
      };
      const timer = this.deps.setTimeout(() => {
        if (finished) return;
        finished = true;
        const current = this.pending[x];
        if (current) current.waiters = current.waiters.filter((w) => w !== waiter);
        this.deps.timedOut(x, current?.title ?? pending.title);
        resolve('timeout');
      }, LOAD_WAIT_MS);
      pending.waiters.push(waiter);
    });
  }
}
