// The seam between the workspace and the two-deck segue logic. The workspace hands it every
// decision about what plays next; until that logic exists the no-op engine stands in.
import type { Settings } from '../frame/settings';
import type { DeckId, LiveQueueItem } from './types';

export interface SegueEngine {
  /** After every deck frame and every meter frame. */
  check(): void;
  /** The deck reported "ended". */
  endOfTrack(deck: DeckId): void;
  /** The deck reported "error". */
  deadAir(deck: DeckId): void;
  /** "Skip to end" on a deck strip. */
  advance(deck: DeckId): void;
  /** The skip transition ("zorvi:crossfade"). */
  skip(): void;
  /** "zorvi:toggle-automation". */
  standbyRefill(): void;
  /** A deck is being stopped: disarm standby and drop a reservation held for it. */
  deckStopping(deck: DeckId): void;
  /** The item reserved for this deck, released; null when none is. */
  takeReservation(deck: DeckId): LiveQueueItem | null;
  preloadIdle(): void;
  /** "Start" in the queue panel, the Auto DJ start and the standby refill. */
  startFromQueue(): void;
}

export const noSegueEngine: SegueEngine = {
  check() {},
  endOfTrack() {},
  deadAir() {},
  advance() {},
  skip() {},
  standbyRefill() {},
  deckStopping() {},
  takeReservation: () => null,
  preloadIdle() {},
  startFromQueue() {},
};

/** Queue updates the workspace makes when an item lands on a deck. */
export interface QueuePort {
  replace(item: LiveQueueItem): void;
  setPeaks(id: string, peaks: number[]): void;
}

export const noQueue: QueuePort = { replace() {}, setPeaks() {} };

const num = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;

export function curveNumber(settings: Settings): 0 | 1 {
  return settings.crossfadeCurve === 'linear' ? 0 : 1;
}

export function curveLabel(settings: Settings): string {
  return settings.crossfadeCurve === 'linear' ? 'Linear' : 'Equal-Power';
}

/** Milliseconds of the crossfade that brings `incoming` in. */
export function crossfadeDurationTowards(settings: Settings, incoming: DeckId): number {
  const perDeck = num(
    incoming === 'A' ? settings.crossfadeDurationToAms : settings.crossfadeDurationToBms,
    2500,
  );
  const ms = perDeck > 0 ? perDeck : num(settings.crossfadeDurationMs, 2500);
  return Math.min(12000, Math.max(50, Math.round(ms)));
}
