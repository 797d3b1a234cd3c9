// What one "deck-state-changed" payload does to a deck, as a pure step: the deck's new view
// and the follow-ups (adopt a track, settle a load, replay, hand an end or a failure on) that
// the controller carries out in this order.
import { titleFromPath } from './deckMath';
import type { DeckStatePayload, LiveQueueItem } from './types';

/** The page's picture of one deck. */
export interface DeckView {
  item: LiveQueueItem | null;
  position: number;
  playing: boolean;
  pfl: boolean;
  volume: number;
  level: number;
}

/** What the controller keeps beside the view for one deck. */
export interface DeckTracking {
  /** The track a stop just took off the deck; its late "playing" ticks must not bring it back. */
  cleared: string | null;
  /** The path this page is loading onto the deck; null when none. */
  loading: string | null;
  /** A play is due when the deck next reports "paused". */
  replay: boolean;
  /**
   * The replay waits for a load to begin: the operator's Play on a loaded deck takes at once,
   * and a "paused" report before a load is the deck's state from before the play, still on
   * its way.
   */
  afterLoad: boolean;
}

export interface DeckStep {
  /** The payload belongs to the cleared track: nothing else applies. */
  stale: boolean;
  cleared: string | null;
  deck: DeckView;
  /** A track the back end loaded by itself, now the deck's item. */
  adopted: LiveQueueItem | null;
  /** The page's load ends with this outcome. */
  settle: 'ready' | 'error' | null;
  replay: boolean;
  afterLoad: boolean;
  /** Send `play_deck` for the replay. */
  play: boolean;
  segue: 'deadAir' | 'endOfTrack' | null;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The payload with every field of its type; null for anything that is not an object. */
export function asDeckPayload(v: unknown): DeckStatePayload | null {
  if (v === null || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  return {
    deck: str(p.deck),
    state: str(p.state),
    current_time: num(p.current_time),
    duration: num(p.duration),
    track_path: str(p.track_path),
    title: str(p.title),
    artist: str(p.artist),
    album: str(p.album),
  };
}

export function adoptedItem(p: DeckStatePayload): LiveQueueItem {
  const path = p.track_path;
  const item: LiveQueueItem = {
    id: path,
    url: path,
    title: p.title || titleFromPath(path) || 'Unknown',
    duration: p.duration,
  };
  if (p.artist) item.artist = p.artist;
  if (p.album) item.album = p.album;
  return item;
}

export function reduceDeckPayload(view: DeckView, t: DeckTracking, p: DeckStatePayload): DeckStep {
  const step: DeckStep = {
    stale: false,
    cleared: t.cleared,
    deck: view,
    adopted: null,
    settle: null,
    replay: t.replay,
    afterLoad: t.afterLoad,
    play: false,
    segue: null,
  };
  // A late "ended" of the cleared track is followed by the stop's "paused" for it: only an
  // unloaded deck or another track lifts the guard. Until then its ticks are stale: a late
  // "playing" would mark the emptied deck as playing and start a preload onto the other one.
  if (p.track_path !== t.cleared || p.state === 'stopped') step.cleared = null;
  if (step.cleared !== null) {
    step.stale = true;
    return step;
  }

  let item = view.item;
  if (item && p.duration > 0 && p.duration !== item.duration) {
    item = { ...item, duration: p.duration };
  }

  // A track the back end loaded by itself (restored session, schedule) appears on the deck.
  // Nothing is adopted while this page loads the deck: ticks of the old track may still be
  // on their way, and the new item arrives with the command's answer.
  if (
    p.track_path !== '' &&
    p.track_path !== item?.url &&
    p.state !== 'stopped' &&
    p.state !== 'ended' &&
    t.loading === null
  ) {
    item = step.adopted = adoptedItem(p);
  }
  step.deck = { ...view, item, position: p.current_time, playing: p.state === 'playing' };

  const ours = t.loading !== null && t.loading === p.track_path;
  if (ours && (p.state === 'paused' || p.state === 'playing' || p.state === 'error')) {
    step.settle = p.state === 'error' ? 'error' : 'ready';
  }

  if (p.state === 'loading') step.afterLoad = false;
  if (p.state === 'playing' && t.replay) {
    step.replay = false;
    step.afterLoad = false;
  } else if (p.state === 'paused' && t.replay && !t.afterLoad) {
    step.replay = false;
    step.play = true;
  }

  if (p.state === 'error') step.segue = 'deadAir';
  else if (p.state === 'ended') step.segue = 'endOfTrack';
  return step;
}
