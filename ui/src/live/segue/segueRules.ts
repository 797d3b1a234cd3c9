// The segue engine's tests, as pure functions of the settings and one deck's numbers, so the
// edges (window ends, the first three seconds, short tracks) can be checked on their own.
import type { Settings } from '../../frame/settings';
import { crossfadeDurationTowards, curveNumber } from '../segue';
import type { DeckId } from '../types';

/** Neither the auto segue nor the gap killer acts in a track's first seconds. */
export const MIN_POSITION_SECS = 3;
export const GAP_WINDOW_MIN_SECS = 6;
export const GAP_HOLD_MIN_MS = 100;
export const PRE_DECODE_AHEAD_MS = 5000;

const num = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : fallback;
const flag = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);

export interface SegueSettings {
  crossfadeEnabled: boolean;
  minTrackSecs: number;
  gapKillerEnabled: boolean;
  thresholdDb: number;
  ignoreSpikesMs: number;
  curve: 0 | 1;
  durationMs: number;
}

export function segueSettings(s: Settings): SegueSettings {
  return {
    crossfadeEnabled: flag(s.crossfadeEnabled, true),
    minTrackSecs: num(s.crossfadeMinTrackSecs, 35),
    gapKillerEnabled: flag(s.gapKillerEnabled, true),
    thresholdDb: num(s.gapKillerThresholdDb, -28),
    ignoreSpikesMs: num(s.gapKillerIgnoreSpikesMs, 10),
    curve: curveNumber(s),
    durationMs: num(s.crossfadeDurationMs, 2500),
  };
}

/** What the tests read of the deck on air. */
export interface OnAir {
  /** Duration of the item on the deck, or null when the deck holds none. */
  duration: number | null;
  position: number;
}

export function crossfadeAllowed(s: Settings, onAir: OnAir): boolean {
  const c = segueSettings(s);
  return c.crossfadeEnabled && onAir.duration !== null && onAir.duration >= c.minTrackSecs;
}

export function autoSegueDue(s: Settings, onAir: OnAir, incoming: DeckId): boolean {
  if (!crossfadeAllowed(s, onAir)) return false;
  const duration = onAir.duration ?? 0;
  if (!(duration > 0) || duration < segueSettings(s).minTrackSecs) return false;
  if (onAir.position < MIN_POSITION_SECS) return false;
  const remaining = duration - onAir.position;
  const windowSecs = crossfadeDurationTowards(s, incoming) / 1000;
  return remaining > 0 && remaining <= windowSecs;
}

/** Seconds before the end in which the gap killer listens for silence. */
export function gapWindowSecs(s: Settings, incoming: DeckId): number {
  return Math.max(GAP_WINDOW_MIN_SECS, Math.ceil(crossfadeDurationTowards(s, incoming) / 1000) + 2);
}

/** The linear amplitude at or below which the deck counts as silent. */
export function gapThreshold(s: Settings): number {
  return Math.pow(10, segueSettings(s).thresholdDb / 20);
}

export function gapHoldMs(s: Settings): number {
  return Math.max(GAP_HOLD_MIN_MS, segueSettings(s).ignoreSpikesMs);
}

/** The back end's pre-decode configuration and the key that says when it must be sent again. */
export function gaplessConfig(s: Settings): {
  key: string;
  config: { preDecodeAheadMs: number; overlapMs: number; curve: 0 | 1 };
} {
  const c = segueSettings(s);
  const overlapMs = c.crossfadeEnabled ? Math.max(0, Math.round(c.durationMs)) : 0;
  return {
    key: `${c.curve}:${overlapMs}`,
    config: { preDecodeAheadMs: PRE_DECODE_AHEAD_MS, overlapMs, curve: c.curve },
  };
}
