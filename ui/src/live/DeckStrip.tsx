import { CoverArtImage } from '../frame/controls/CoverArtImage';
import { HorizontalLevelMeter } from '../frame/controls/HorizontalLevelMeter';
import { VolumeSlider } from '../frame/controls/VolumeSlider';
import { deckDerived, formatClock } from './deckMath';
import type { DeckId, LiveQueueItem } from './types';
import { WaveformView } from './WaveformView';

export interface DeckStripActions {
  play(): void;
  pause(): void;
  skip(): void;
  togglePfl(enabled: boolean): void;
  setVolume(value: number): void;
  seek(seconds: number): void;
}

export interface DeckStripProps {
  deck: DeckId;
  item: LiveQueueItem | null;
  active: boolean;
  pfl: boolean;
  playing: boolean;
  level: number;
  volume: number;
  position: number;
  actions: DeckStripActions;
}

export function deckStatusLabel(deck: DeckId, active: boolean, hasItem: boolean, playing: boolean) {
  return active && hasItem && playing ? 'On Air' : `Deck ${deck}`;
}

export function playheadColour(active: boolean, pfl: boolean): string {
  return active ? '#ff5f00' : pfl ? '#eab308' : '#ffffff';
}

export function DeckStrip(p: DeckStripProps) {
  const { item } = p;
  const d = deckDerived(item, p.position, p.active, p.pfl);
  const peaks = item?.waveformPeaks;
  return (
    <div
      className={'deck-strip' + (p.active ? ' active' : '') + (p.pfl ? ' pfl' : '')}
      data-testid={`deck-${p.deck}`}
    >
      <div className="deck-wave">
        {peaks && peaks.length > 0 ? (
          <WaveformView
            peaks={peaks}
            duration={d.total}
            position={p.position}
            playheadColor={playheadColour(p.active, p.pfl)}
            seekable={p.pfl}
            onSeek={(t) => p.actions.seek(t)}
          />
        ) : (
          <div className="deck-no-signal">No Signal</div>
        )}
        <div className="deck-progress" style={{ width: `${Math.min(100, d.progress)}%` }} />
      </div>

      <div className="deck-header">
        <span className={'deck-status' + (p.active && item && p.playing ? ' on-air' : '')}>
          {deckStatusLabel(p.deck, p.active, item !== null, p.playing)}
        </span>
        {p.pfl && (
          <span
            className="deck-pfl-mark"
            title="Pre-fade listen"
            role="img"
            aria-label="Pre-fade listen"
            data-testid="deck-pfl-mark"
          >
            <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden>
              <path
                d="M2.5 10V8a5.5 5.5 0 0 1 11 0v2"
                fill="none"
                stroke="currentColor"
                strokeWidth="1.6"
              />
              <rect x="1.5" y="9" width="3.5" height="5" rx="1" fill="currentColor" />
              <rect x="11" y="9" width="3.5" height="5" rx="1" fill="currentColor" />
            </svg>
          </span>
        )}
        <span className="deck-time deck-elapsed">{formatClock(p.position)}</span>
        <span className="deck-state">
          {item ? (p.playing ? 'Playing' : 'Paused') : 'Idle / Silence'}
        </span>
        <span className="deck-time deck-remaining">-{formatClock(d.remaining)}</span>
      </div>

      <div className="deck-body">
        <div className="deck-item">
          {item ? (
            <CoverArtImage
              className="deck-cover"
              src={item.coverArt}
              path={item.coverArt ? null : item.url}
              alt={item.title || 'Cover'}
            />
          ) : (
            <div className="deck-cover deck-cover-empty">♪</div>
          )}
          <div className="deck-text">
            <div className="deck-title">{item ? item.title : 'Wait For Asset...'}</div>
            <div className="deck-artist">{item?.artist || 'Unknown Artist'}</div>
          </div>
        </div>
        <HorizontalLevelMeter audioLevel={p.level} showScale />
        <div className="deck-buttons">
          <button
            type="button"
            className="deck-play"
            disabled={d.locked}
            onClick={() => (p.playing ? p.actions.pause() : p.actions.play())}
          >
            {p.playing ? 'Pause' : 'Play'}
          </button>
          <button
            type="button"
            className="deck-skip"
            disabled={d.locked}
            onClick={() => p.actions.skip()}
          >
            Skip to end
          </button>
          <button
            type="button"
            className={'deck-pfl' + (p.pfl ? ' on' : '')}
            disabled={p.active}
            aria-pressed={p.pfl}
            onClick={() => p.actions.togglePfl(!p.pfl)}
          >
            {p.pfl ? 'Disable PFL' : 'Enable PFL (Pre-Fade Listen)'}
          </button>
        </div>
      </div>
      <div className="deck-volume">
        <VolumeSlider
          value={p.volume}
          label="VOL"
          color={p.pfl ? 'yellow' : 'primary'}
          height="120px"
          onChange={(v) => p.actions.setVolume(v)}
        />
      </div>
    </div>
  );
}
