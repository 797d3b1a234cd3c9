// The playout log records what went on air: one row per placement of an item on a deck, at
// the first deck frame where that deck is the active one and reports "playing". An item that
// is removed, cleared or replaced without airing writes nothing.
import { logFailure, type DebugLog } from '../../frame/commandFailure';
import type { DeckId, DeckStatePayload, LiveQueueItem } from '../types';

export interface OnAirDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  newId(): string;
  /** Milliseconds since 1970. */
  now(): number;
  /** True while the looping source is a smart playlist. */
  smartLoop(): boolean;
  log: DebugLog;
}

interface Placement {
  id: string;
  logged: boolean;
}

export class OnAirLog {
  private readonly placements: Record<DeckId, Placement | null> = { A: null, B: null };

  constructor(private readonly deps: OnAirDeps) {}

  /** A load, preload, reserved-item load or adoption put this item on the deck. */
  placed(deck: DeckId, item: LiveQueueItem): void {
    this.placements[deck] = { id: item.id, logged: false };
  }

  /** The deck's item was on air before this page came: its row is written already. */
  aired(deck: DeckId): void {
    const placement = this.placements[deck];
    if (placement) placement.logged = true;
  }

  /** The deck was stopped or emptied: whatever comes next is a new placement. */
  cleared(deck: DeckId): void {
    this.placements[deck] = null;
  }

  /** One deck payload of a frame, after the workspace applied it. */
  frame(deck: DeckId, p: DeckStatePayload, active: DeckId, item: LiveQueueItem | null): void {
    if (!item) {
      this.placements[deck] = null;
      return;
    }
    let placement = this.placements[deck];
    // An item that reached the deck some other way still starts a placement of its own.
    if (!placement || placement.id !== item.id) {
      placement = { id: item.id, logged: false };
      this.placements[deck] = placement;
    }
    if (placement.logged || p.state !== 'playing' || active !== deck) return;
    // Ticks of the track that was on the deck before this one say nothing about it.
    if (!item.url || p.track_path !== item.url) return;
    placement.logged = true;
    this.write(item);
  }

  private write(item: LiveQueueItem): void {
    const at = this.deps.now();
    const duration = Number.isFinite(item.duration) ? item.duration : 0;
    this.deps
      .invoke('append_playout_log', {
        id: this.deps.newId(),
        timestampUtc: new Date(at).toISOString(),
        title: item.title ?? '',
        artist: item.artist ?? '',
        album: item.album ?? '',
        durationSecs: duration,
        deck: this.deps.smartLoop() ? 'smart-loop' : 'loop',
        path: item.url,
        playedAtUnixSecs: Math.floor(at / 1000),
      })
      .catch(logFailure(this.deps.log, '[playout-log] append_playout_log'));
  }
}
