// The window events the Live workspace answers (menu items and shortcuts), one row each. The
// controller registers them in this order and runs a row only while the workspace is current.
import type { DeckId } from './types';

/** What the rows act on; the controller provides it. */
export interface WindowEventTarget {
  decks(): { active: DeckId; playing: Record<DeckId, boolean>; loaded: Record<DeckId, boolean> };
  play(x: DeckId): void;
  pause(x: DeckId): void;
  stop(x: DeckId): void;
  togglePfl(x: DeckId): void;
  /** The segue engine's skip transition. */
  skipTransition(): void;
  standbyRefill(): void;
  broadcast(cmd: 'start_broadcast' | 'stop_broadcast'): void;
  /** A running segment timer is reset; otherwise its dialog opens or closes. */
  toggleTimer(): void;
  /** Closes the segment-timer dialog when it is open. */
  escape(): void;
}

/**
 * The shared play/pause key: a playing deck pauses (A first); else the active deck plays when
 * it holds a track, else A, else B; nothing when no deck holds one.
 */
export function activePlayPause(
  d: ReturnType<WindowEventTarget['decks']>,
): { action: 'pause' | 'play'; deck: DeckId } | null {
  if (d.playing.A) return { action: 'pause', deck: 'A' };
  if (d.playing.B) return { action: 'pause', deck: 'B' };
  for (const x of [d.active, 'A', 'B'] as const) {
    if (d.loaded[x]) return { action: 'play', deck: x };
  }
  return null;
}

const playPause = (x: DeckId) => (t: WindowEventTarget) => {
  if (t.decks().playing[x]) t.pause(x);
  else t.play(x);
};

const ROWS = [
  [
    'zorvi:deck-active-play-pause',
    (t: WindowEventTarget) => {
      const choice = activePlayPause(t.decks());
      if (choice) t[choice.action](choice.deck);
    },
  ],
  ['zorvi:deck-a-play-pause', playPause('A')],
  ['zorvi:deck-a-stop', (t: WindowEventTarget) => t.stop('A')],
  ['zorvi:deck-b-play-pause', playPause('B')],
  ['zorvi:deck-b-stop', (t: WindowEventTarget) => t.stop('B')],
  ['zorvi:crossfade', (t: WindowEventTarget) => t.skipTransition()],
  // No microphone on this workspace yet: the event is taken and nothing happens.
  ['zorvi:toggle-mic', () => {}],
  ['zorvi:deck-a-pfl', (t: WindowEventTarget) => t.togglePfl('A')],
  ['zorvi:deck-b-pfl', (t: WindowEventTarget) => t.togglePfl('B')],
  ['zorvi:toggle-automation', (t: WindowEventTarget) => t.standbyRefill()],
  ['zorvi:broadcast-start', (t: WindowEventTarget) => t.broadcast('start_broadcast')],
  ['zorvi:broadcast-stop', (t: WindowEventTarget) => t.broadcast('stop_broadcast')],
  ['zorvi:toggle-timer', (t: WindowEventTarget) => t.toggleTimer()],
  ['zorvi:escape', (t: WindowEventTarget) => t.escape()],
] as const;

export type LiveWindowEvent = (typeof ROWS)[number][0];

export const LIVE_WINDOW_EVENTS: readonly LiveWindowEvent[] = ROWS.map(([name]) => name);

const ACTIONS = new Map<string, (t: WindowEventTarget) => void>(ROWS);

export function runWindowEvent(name: LiveWindowEvent, target: WindowEventTarget): void {
  ACTIONS.get(name)?.(target);
}
