// Records the Live workspace works with: its own queue item and the back end's two events.

export type DeckId = 'A' | 'B';

export const otherDeck = (d: DeckId): DeckId => (d === 'A' ? 'B' : 'A');

/** The back end takes anything but exactly "A" as deck B. */
export const deckOf = (v: unknown): DeckId => (v === 'A' ? 'A' : 'B');

export interface LiveQueueItem {
  id: string;
  title: string;
  artist?: string;
  album?: string;
  duration: number;
  url: string;
  coverArt?: string;
  musicalKey?: string;
  waveformPeaks?: number[];
  [key: string]: unknown;
}

export type DeckStateName = 'loading' | 'playing' | 'paused' | 'ended' | 'stopped' | 'error';

export interface DeckStatePayload {
  deck: string;
  state: DeckStateName | string;
  current_time: number;
  duration: number;
  track_path: string;
  title: string;
  artist: string;
  album: string;
}

export interface MeterLevels {
  deck_a_l: number;
  deck_a_r: number;
  deck_b_l: number;
  deck_b_r: number;
  master_l: number;
  master_r: number;
  [key: string]: unknown;
}

/** "mixer-state-changed" and the `get_mixer_state` answer: the studio's levers as they stand. */
export interface MixerStatePayload {
  masterVolume: number;
  deckAVolume: number;
  deckBVolume: number;
  crossfader: number;
  crossfaderCurve: number;
  monEnabled: boolean;
  pflA: boolean;
  pflB: boolean;
  inputs: { slotId: string; muted: boolean; gain: number; monitor: boolean }[];
}
