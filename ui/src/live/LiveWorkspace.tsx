import { useEffect, useMemo } from 'react';
import { useStore } from 'zustand';
import { ActionButton } from '../frame/controls/ActionButton';
import { valueStore } from '../frame/store';
import { LevelMeter } from '../frame/controls/LevelMeter';
import { VolumeSlider } from '../frame/controls/VolumeSlider';
import { countMount } from '../frame/mountCounts';
import { settingsStore } from '../frame/state';
import { useValue } from '../frame/store';
import { CrossfaderIndicator } from './CrossfaderIndicator';
import { DeckStrip, type DeckStripActions } from './DeckStrip';
import { live } from './liveInstance';
import './panels.css';
import { CartWallPanel } from './cartwall/CartWallPanel';
import { MasterChainPanel } from './dsp/ChainPanels';
import { InputSlotsPanel } from './inputs/InputSlotsPanel';
import { QueuePanel } from './queue/QueuePanel';
import { script } from './script/scriptInstance';
import { SessionBar, SessionDialog, TimerDialog } from './session/SessionViews';
import { StudioClock } from './session/StudioClock';
import { timekeeping } from './session/timekeepingInstance';
import { wireLiveQueue } from './queue/queueInstance';
import { crossfadeDurationTowards, curveLabel } from './segue';
import { otherDeck, type DeckId } from './types';

export const MON_ON_TITLE = 'Mic Monitor ON — safe with headphones only';
export const MON_OFF_TITLE = 'Mic Monitor OFF — safe for speakers';

/** The side panels' fold flags: both open at start, never stored. */
export const panelFlags = valueStore({ inputsCollapsed: false, cartCollapsed: false });

live.setTimerPort({
  toggleTimer: () => timekeeping.toggleTimer(),
  escape: () => timekeeping.closeTimerDialog(),
  tick: () => timekeeping.tick(),
});

function deckActions(deck: DeckId): DeckStripActions {
  return {
    play: () => void live.play(deck),
    pause: () => live.pause(deck),
    skip: () => live.skip(deck),
    togglePfl: (enabled) => void live.togglePfl(deck, enabled),
    setVolume: (v) => live.setDeckVolume(deck, v),
    seek: (t) => void live.seek(deck, t),
  };
}

function StartupPanel() {
  const s = useValue(live.state);
  return (
    <div className="engine-panel">
      {s.starting ? (
        <div className="engine-view" data-testid="engine-starting">
          <span className="spinner" aria-hidden />
          <h2>Igniting Core</h2>
          <p>Synchronizing Audio Worklets &amp; Buffers</p>
        </div>
      ) : (
        <div className="engine-view" data-testid="engine-offline">
          <h2>Engine Offline</h2>
          <button type="button" className="primary" onClick={() => void live.startEngine()}>
            Initialize Studio Engine
          </button>
          <p className="engine-note">
            Manual ignition may be required if automatic start was blocked by your browser&apos;s
            security policy.
          </p>
        </div>
      )}
      {s.startError !== null && (
        <div className="engine-failure" role="alert" data-testid="engine-failure">
          <h3>Audio Engine Initialization Failed</h3>
          <pre className="engine-error">{s.startError}</pre>
          <button type="button" onClick={() => void live.startEngine()}>
            🔄 Retry Initialization
          </button>
        </div>
      )}
    </div>
  );
}

function CentreColumn() {
  const s = useValue(live.state);
  const settings = useValue(settingsStore);
  const idle = otherDeck(s.active);
  const timer = useValue(timekeeping.timer);
  const session = useValue(timekeeping.session);
  return (
    <div className="live-centre" data-testid="live-centre">
      <StudioClock />
      <div className="live-master">
        <VolumeSlider
          value={s.masterVolume}
          label="MASTER"
          height="160px"
          onChange={(v) => live.setMasterVolume(v)}
        />
        <LevelMeter audioLevel={s.masterLevel} />
      </div>
      <div className="live-centre-buttons">
        <button
          type="button"
          className={'mon-button' + (s.monitor ? ' on' : '')}
          title={s.monitor ? MON_ON_TITLE : MON_OFF_TITLE}
          aria-pressed={s.monitor}
          onClick={() => live.toggleMonitor()}
        >
          MON
        </button>
        <ActionButton size="sm" title="Toggle script panel" onClick={() => script.toggle()}>
          SCRIPT
        </ActionButton>
        <ActionButton
          size="sm"
          title={timer.duration > 0 ? 'Click to reset active timer' : 'Set segment timer'}
          onClick={() => timekeeping.timerButton()}
        >
          TIMER
        </ActionButton>
        <ActionButton
          size="sm"
          title={session.active ? 'View live program session' : 'Start Live Program / Show'}
          onClick={() => void timekeeping.openSession()}
        >
          SHOW
        </ActionButton>
      </div>
      <div className="live-readout">
        <div className="readout-row">
          <span className="readout-label">Fader</span>
          <span className="readout-value" data-testid="fader-duration">
            {crossfadeDurationTowards(settings, idle)}ms
          </span>
        </div>
        <div className="readout-status" data-testid="transition-status">
          {s.statusText}
        </div>
        <div className="readout-row">
          <span className="readout-label">A ⇄ B</span>
          <span className="readout-value">{curveLabel(settings)}</span>
        </div>
        <CrossfaderIndicator position={s.crossfader} />
      </div>
    </div>
  );
}

function Decks() {
  const s = useValue(live.state);
  const actions = useMemo(() => ({ A: deckActions('A'), B: deckActions('B') }), []);
  const strip = (deck: DeckId) => {
    const d = s.decks[deck];
    return (
      <DeckStrip
        deck={deck}
        item={d.item}
        active={s.active === deck}
        pfl={d.pfl}
        playing={d.playing}
        level={d.level}
        volume={d.volume}
        position={d.position}
        actions={actions[deck]}
      />
    );
  };
  return (
    <div className="live-decks">
      {strip('A')}
      <CentreColumn />
      {strip('B')}
    </div>
  );
}

// Created once with the page and never torn down: decks keep following the back end while
// another workspace is shown.
export function LiveWorkspace() {
  useEffect(() => countMount('broadcast'), []);
  useEffect(() => {
    wireLiveQueue();
    live.create();
  }, []);
  // Only the ready flag: the whole state changes with every meter frame, which would render
  // every panel of the desk again.
  const ready = useStore(live.state.api, (st) => st.value.ready);
  const flags = useValue(panelFlags);
  const set = (p: Partial<typeof flags>) => panelFlags.set({ ...panelFlags.get(), ...p });
  return (
    <div
      className={'live-workspace-body' + (ready ? ' live-desk' : '')}
      data-testid="workspace-broadcast"
    >
      {ready ? (
        <>
          <SessionBar />
          <div className="live-main">
            <div
              className={'live-side' + (flags.cartCollapsed ? ' cart-folded' : '')}
              data-testid="live-side"
            >
              <InputSlotsPanel
                isInitialized={ready}
                collapsed={flags.inputsCollapsed}
                onCollapsedChange={(c) => set({ inputsCollapsed: c })}
              />
              <CartWallPanel
                isInitialized={ready}
                collapsed={flags.cartCollapsed}
                onCollapsedChange={(c) => set({ cartCollapsed: c })}
              />
            </div>
            {/* The queue and master chain share the decks' column, so the side column's full
                height does not push them below the window. */}
            <div className="live-stage">
              <Decks />
              <div className="live-lower">
                <QueuePanel />
                <MasterChainPanel />
              </div>
            </div>
          </div>
          <TimerDialog />
          <SessionDialog />
        </>
      ) : (
        <StartupPanel />
      )}
    </div>
  );
}
