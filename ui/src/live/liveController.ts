// The Live workspace's state and everything it sends: engine start-up, following both decks
// from the back end's events (one pass per display frame), load-to-deck, transport, PFL,
// monitoring, volumes and the warning. React only draws the published snapshot. The deck
// payload step, the loads under way, the waveforms and the window events are parts of their own.
import type { Settings } from '../frame/settings';
import { valueStore, type ValueStore } from '../frame/store';
import { pushCoalesced } from './coalesce';
import { failureMessage, failureNotice, logFailure, type Actor } from '../frame/commandFailure';
import { asDeckPayload, reduceDeckPayload, type DeckView } from './deckPayload';
import type { LiveLog } from './liveLog';
import { LOAD_WAIT_MS, LoadTracker, type LoadOutcome } from './loadTracker';
import { curveNumber, noQueue, noSegueEngine, type QueuePort, type SegueEngine } from './segue';
import {
  deckOf,
  otherDeck,
  type DeckId,
  type DeckStatePayload,
  type LiveQueueItem,
  type MeterLevels,
  type MixerStatePayload,
} from './types';
import { WaveformService } from './waveformService';
import {
  LIVE_WINDOW_EVENTS,
  runWindowEvent,
  type LiveWindowEvent,
  type WindowEventTarget,
} from './windowEvents';

export type { DeckView } from './deckPayload';

export const WARNING_MS = 6000;
/** The segment timer's tick. */
export const TIMER_TICK_MS = 100;

/** The segment timer as the workspace drives it (its window events and its tick). */
export interface TimerPort {
  toggleTimer(): void;
  escape(): void;
  tick(): void;
}

const noTimer: TimerPort = { toggleTimer() {}, escape() {}, tick() {} };

export interface LiveState {
  ready: boolean;
  starting: boolean;
  startError: string | null;
  active: DeckId;
  decks: Record<DeckId, DeckView>;
  masterVolume: number;
  masterLevel: number;
  monitor: boolean;
  crossfader: number;
  crossfading: boolean;
  statusText: string;
  warning: string | null;
}

export interface LiveDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Calls `fn` on every display frame until the returned function is called. */
  onFrame(fn: (now: number) => void): () => void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  settings(): Settings;
  isInitialized: ValueStore<boolean>;
  isBroadcastWorkspace(): boolean;
  addWindowListener(name: string, fn: () => void): () => void;
  log: LiveLog;
  segue?: SegueEngine;
  queue?: QueuePort;
}

/** Sees every placement of an item on a deck and every deck payload once applied. */
export interface DeckWatcher {
  placed(deck: DeckId, item: LiveQueueItem): void;
  cleared(deck: DeckId): void;
  frame(deck: DeckId, p: DeckStatePayload, active: DeckId, item: LiveQueueItem | null): void;
  /** The deck's item was already on air when this page came. */
  aired?(deck: DeckId): void;
}

function emptyDeck(): DeckView {
  return { item: null, position: 0, playing: false, pfl: false, volume: 0.8, level: 0 };
}

function initialState(): LiveState {
  return {
    ready: false,
    starting: false,
    startError: null,
    active: 'A',
    decks: { A: emptyDeck(), B: emptyDeck() },
    masterVolume: 0.8,
    masterLevel: 0,
    monitor: false,
    crossfader: 0,
    crossfading: false,
    statusText: 'Transition Ready',
    warning: null,
  };
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A mixer lever the page moves and the studio reports. */
type Lever = 'master' | 'deckA' | 'deckB' | 'crossfader' | 'monitor' | 'pflA' | 'pflB';

/** The lever a command moves, or null for any other command. */
function leverOf(cmd: string, args: unknown): Lever | null {
  const deck = deckOf((args as { deck?: unknown } | null | undefined)?.deck);
  switch (cmd) {
    case 'set_master_volume':
      return 'master';
    case 'set_deck_volume':
      return deck === 'A' ? 'deckA' : 'deckB';
    case 'set_crossfader':
      return 'crossfader';
    case 'set_mon_enabled':
      return 'monitor';
    case 'set_pfl':
      return deck === 'A' ? 'pflA' : 'pflB';
    default:
      return null;
  }
}

/** The level a lever command sets, if it sets one. */
function leverValue(args: unknown): number | null {
  const a = args as { value?: unknown; position?: unknown } | null | undefined;
  const v = a?.position ?? a?.value;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

const OWN_STEPS_KEPT = 64;

/** The studio keeps levels as 32-bit floats: what it reports of a sent value differs below that. */
const sameLevel = (a: number, b: number): boolean => Math.abs(a - b) < 1e-6;

export class LiveController {
  readonly state: ValueStore<LiveState>;
  private m: LiveState = initialState();
  private readonly deps: LiveDeps;
  private segue: SegueEngine;
  private queue: QueuePort;
  private watcher: DeckWatcher | null = null;
  private timer: TimerPort = noTimer;
  private tickHandle: unknown = null;

  private readonly replay: Record<DeckId, boolean> = { A: false, B: false };
  private readonly replayAfterLoad: Record<DeckId, boolean> = { A: false, B: false };
  private readonly loads: LoadTracker;
  private readonly waveforms: WaveformService;
  private readonly pendingDeck: Record<DeckId, DeckStatePayload[]> = { A: [], B: [] };
  private pendingMeter: MeterLevels | null = null;
  private deckFrame: (() => void) | null = null;
  private meterFrame: (() => void) | null = null;
  private readonly droppingPfl: Record<DeckId, boolean> = { A: false, B: false };
  /** The track a stop just took off the deck; its late "playing" ticks must not bring it back. */
  private readonly cleared: Record<DeckId, string | null> = { A: null, B: null };
  /** Bumped by every load and clear: a load answered after a newer one or a stop places nothing. */
  private readonly loadTurn: Record<DeckId, number> = { A: 0, B: 0 };
  /**
   * The studio reported the deck loading a track this page did not send (the page before a
   * reload sent it, or the studio loads by itself): the deck is taken until its next report.
   */
  private readonly loadingElsewhere: Record<DeckId, boolean> = { A: false, B: false };
  private elsewhereWaiters: (() => void)[] = [];
  private warningTimer: unknown = null;
  private subscriptions: (() => void)[] = [];
  private windowListeners: (() => void)[] = [];
  private created = false;
  private draft: LiveState | null = null;
  /** Commands of each lever sent and not yet answered. */
  private readonly inFlight: Record<Lever, number> = {
    master: 0,
    deckA: 0,
    deckB: 0,
    crossfader: 0,
    monitor: 0,
    pflA: 0,
    pflB: 0,
  };

  /**
   * The values of each lever the page sent since the studio last reported the latest of them. A
   * report read just before one of those steps took effect can arrive after its answer: it
   * shows an earlier step of the page's own, and is not applied.
   */
  private readonly ownSent: Record<Lever, number[]> = {
    master: [],
    deckA: [],
    deckB: [],
    crossfader: [],
    monitor: [],
    pflA: [],
    pflB: [],
  };

  /**
   * The command port of everything on the page that moves a mixer lever (this controller and
   * the segue engine): while a lever's own command is under way, or the crossfader ramps, the
   * studio's reports of that lever are echoes of the page's steps and are not applied.
   */
  readonly invoke = (cmd: string, args?: unknown): Promise<unknown> => {
    const lever = leverOf(cmd, args);
    if (!lever) return this.deps.invoke(cmd, args);
    const value = leverValue(args);
    if (value !== null) {
      const own = this.ownSent[lever];
      own.push(value);
      // Only the last steps can still be on their way back.
      if (own.length > OWN_STEPS_KEPT) own.shift();
    }
    this.inFlight[lever]++;
    const done = () => void this.inFlight[lever]--;
    const sent = this.deps.invoke(cmd, args);
    sent.then(done, done);
    return sent;
  };

  constructor(deps: LiveDeps) {
    this.deps = deps;
    this.segue = deps.segue ?? noSegueEngine;
    this.queue = deps.queue ?? noQueue;
    this.state = valueStore(this.m);
    this.loads = new LoadTracker({
      setTimeout: (fn, ms) => deps.setTimeout(fn, ms),
      clearTimeout: (h) => deps.clearTimeout(h),
      timedOut: (x, title) => {
        this.deps.log.warn(`[live] Deck ${x} did not finish loading "${title}"`);
        this.showWarning(`Deck ${x} did not finish loading "${title}"`);
      },
    });
    this.waveforms = new WaveformService(deps);
  }

  /**
   * The segue controller is made after this one (it takes this as its host) and plugs in here;
   * until then the engine given at construction, or one that does nothing, answers.
   */
  setSegueEngine(engine: SegueEngine): void {
    this.segue = engine;
  }

  /** The playout log follows placements and deck frames through this. */
  setDeckWatcher(watcher: DeckWatcher | null): void {
    this.watcher = watcher;
  }

  setQueuePort(queue: QueuePort): void {
    this.queue = queue;
  }

  setTimerPort(timer: TimerPort): void {
    this.timer = timer;
  }

  private startTick(): void {
    const step = () => {
      this.tickHandle = this.deps.setTimeout(step, TIMER_TICK_MS);
      this.timer.tick();
    };
    this.tickHandle = this.deps.setTimeout(step, TIMER_TICK_MS);
  }

  /** Once per page: start-up, window events, and the ready flag follows the shared store. */
  create(): void {
    if (this.created) return;
    this.created = true;
    this.windowListeners.push(
      this.deps.isInitialized.subscribe((ready) => {
        if (this.m.ready !== ready) this.update((s) => (s.ready = ready));
      }),
    );
    for (const name of LIVE_WINDOW_EVENTS) {
      this.windowListeners.push(
        this.deps.addWindowListener(name, () => {
          if (this.deps.isBroadcastWorkspace()) this.onWindowEvent(name);
        }),
      );
    }
    this.startTick();
    void this.startEngine();
  }

  destroy(): void {
    if (this.tickHandle !== null) this.deps.clearTimeout(this.tickHandle);
    this.tickHandle = null;
    this.deckFrame?.();
    this.meterFrame?.();
    this.deckFrame = this.meterFrame = null;
    this.subscriptions.forEach((off) => off());
    this.subscriptions = [];
    this.windowListeners.forEach((off) => off());
    this.windowListeners = [];
    if (this.warningTimer !== null) this.deps.clearTimeout(this.warningTimer);
    this.deps.isInitialized.set(false);
    this.created = false;
  }

  // ---- reading -------------------------------------------------------------------------

  get snapshot(): LiveState {
    return this.m;
  }

  replayFlag(deck: DeckId): boolean {
    return this.replay[deck];
  }

  setReplayFlag(deck: DeckId, on: boolean): void {
    this.replay[deck] = on;
    this.replayAfterLoad[deck] = false;
  }

  /** "Start" in the queue panel, the Auto DJ start and the standby refill. */
  startFromQueue(): void {
    this.segue.startFromQueue();
  }

  pendingLoad(deck: DeckId): string | null {
    return this.loads.path(deck);
  }

  /** Changes the state through a fresh copy, so every published snapshot stays as it was. */
  update(change: (s: LiveState) => void): void {
    if (this.draft) {
      change(this.draft);
      return;
    }
    const next = this.copy();
    change(next);
    this.m = next;
    this.state.set(next);
  }

  private copy(): LiveState {
    return { ...this.m, decks: { A: { ...this.m.decks.A }, B: { ...this.m.decks.B } } };
  }

  /** Publishes once for a whole frame's payloads; reads inside see the changes so far. */
  private batch(fn: () => void): void {
    if (this.draft) {
      fn();
      return;
    }
    const next = this.copy();
    this.draft = next;
    this.m = next;
    try {
      fn();
    } finally {
      this.draft = null;
      this.state.set(next);
    }
  }

  private curve(): 0 | 1 {
    return curveNumber(this.deps.settings());
  }

  /** The `.catch` of a command: a notice where the operator acted, the debug log always. */
  private failed(by: Actor, action: string): (e: unknown) => void {
    const log = logFailure(this.deps.log, `[live] ${action}`);
    if (by === 'automation') return log;
    return (e) => {
      log(e);
      this.showWarning(failureNotice(action, e));
    };
  }

  // ---- start-up ------------------------------------------------------------------------

  async startEngine(): Promise<void> {
    if (this.m.ready || this.m.starting) return;
    this.update((s) => {
      s.starting = true;
      s.startError = null;
    });
    const inv = this.deps.invoke;
    try {
      await inv('list_audio_devices');
      this.subscribe();
      // Answered after the shell's replay of both decks to the listener made just now.
      const levels = await inv('get_meter');
      // Apply that replay now, so nothing that runs once ready sees a cued deck as empty.
      if (this.deckFrame) {
        this.deckFrame();
        this.runDeckFrame();
      }
      // A deck still decoding the cued track has no track to report yet: it is taken as it
      // reports once loaded, so nothing once ready sees it empty and loads over it.
      await this.loadsElsewhereDone();
      if (this.m.decks.A.item || this.m.decks.B.item) {
        // A studio already running (or a restored session) keeps its mixer: defaults sent
        // now would take the deck on air out of the mix.
        this.adoptRunning(
          levels,
          await inv('get_mixer_state').catch((e) => {
            this.deps.log.error('[live] Reading the running mixer failed:', e);
            return null;
          }),
        );
      } else {
        await this.invoke('set_master_volume', { value: this.m.masterVolume });
        await this.invoke('set_mon_enabled', { enabled: this.m.monitor });
        // Read now: the settings load is answered before these on the one command thread.
        await this.invoke('set_crossfader', { position: this.m.crossfader, curve: this.curve() });
        await this.invoke('set_deck_volume', { deck: 'A', value: this.m.decks.A.volume });
        await this.invoke('set_deck_volume', { deck: 'B', value: this.m.decks.B.volume });
      }
    } catch (e) {
      this.deps.log.error('[live] Engine start-up failed:', e);
      this.update((s) => {
        s.starting = false;
        s.startError = failureMessage(e);
      });
      return;
    }
    this.update((s) => {
      s.ready = true;
      s.starting = false;
    });
    this.deps.isInitialized.set(true);
  }

  /**
   * Takes over the decks as the studio reports them. The deck on air is the one playing (of
   * two, the one that started last: an interrupted crossfade's incoming deck); with none
   * playing, a lone loaded deck B is the active one.
   */
  private adoptRunning(levels: unknown, running: unknown): void {
    const d = this.m.decks;
    // The levels as they are, so no check sees the deck on air as silent before its first record.
    if (levels !== null && typeof levels === 'object') this.applyLevels(levels as MeterLevels);
    let active: DeckId = 'A';
    if (d.A.playing && d.B.playing) active = d.B.position < d.A.position ? 'B' : 'A';
    else if (d.B.playing || (!d.A.playing && !d.A.item)) active = 'B';
    const m =
      running !== null && typeof running === 'object' ? (running as Record<string, unknown>) : null;
    const unit = (v: unknown): number | null =>
      typeof v === 'number' && Number.isFinite(v) ? v : null;
    this.update((s) => {
      s.active = active;
      // Without the mixer's answer the fader stands where the deck on air needs it.
      s.crossfader = unit(m?.crossfader) ?? (active === 'B' ? 1 : 0);
      if (!m) return;
      s.masterVolume = unit(m.masterVolume) ?? s.masterVolume;
      s.decks.A.volume = unit(m.deckAVolume) ?? s.decks.A.volume;
      s.decks.B.volume = unit(m.deckBVolume) ?? s.decks.B.volume;
      s.monitor = m.monEnabled === true;
      s.decks.A.pfl = m.pflA === true;
      s.decks.B.pfl = m.pflB === true;
    });
  }

  /** True while the deck loads a track this page did not send. */
  deckLoadingElsewhere(x: DeckId): boolean {
    return this.loadingElsewhere[x];
  }

  /** Resolves once no deck loads a track this page did not send, or after LOAD_WAIT_MS. */
  private loadsElsewhereDone(): Promise<void> {
    if (!this.loadingElsewhere.A && !this.loadingElsewhere.B) return Promise.resolve();
    return new Promise((resolve) => {
      let handle: unknown = null;
      const done = () => {
        if (this.loadingElsewhere.A || this.loadingElsewhere.B) return;
        this.elsewhereWaiters = this.elsewhereWaiters.filter((w) => w !== done);
        this.deps.clearTimeout(handle);
        resolve();
      };
      handle = this.deps.setTimeout(() => {
        this.elsewhereWaiters = this.elsewhereWaiters.filter((w) => w !== done);
        resolve();
      }, LOAD_WAIT_MS);
      this.elsewhereWaiters.push(done);
    });
  }

  /** Subscriptions made by a failed start-up are kept and reused by the retry. */
  private subscribe(): void {
    if (this.subscriptions.length > 0) return;
    this.subscriptions.push(
      this.deps.listen('deck-state-changed', (raw) => this.onDeckEvent(raw)),
      this.deps.listen('meter-update', (raw) => this.onMeterEvent(raw)),
      this.deps.listen('mixer-state-changed', (raw) => this.onMixerEvent(raw)),
    );
  }

  // ---- events and frames ---------------------------------------------------------------

  onDeckEvent(raw: unknown): void {
    const p = asDeckPayload(raw);
    if (!p) return;
    pushCoalesced(this.pendingDeck[deckOf(p.deck)], p);
    if (!this.deckFrame) this.deckFrame = this.nextFrame(() => this.runDeckFrame());
  }

  /**
   * A lever moved elsewhere (a MIDI controller, another client): shown as the studio has it,
   * and nothing is sent back. With only one deck playing, a crossfader moved fully to its side
   * makes that deck the active one.
   */
  onMixerEvent(raw: unknown): void {
    // The start-up sets the studio's levers itself (or adopts them): a report of the values
    // it is replacing must not become the values it sends.
    if (this.m.starting) return;
    if (raw === null || typeof raw !== 'object') return;
    const m = raw as Partial<MixerStatePayload>;
    const unit = (v: unknown): number | null =>
      typeof v === 'number' && Number.isFinite(v) ? v : null;
    const free = (lever: Lever) => this.inFlight[lever] === 0;
    const fresh = (lever: Lever, v: number) => {
      if (!free(lever)) return false;
      const own = this.ownSent[lever];
      const last = own.length - 1;
      if (last > 0 && !sameLevel(own[last], v) && own.some((x) => sameLevel(x, v))) return false;
      // The latest step reported, or a value the page never sent: the page's steps are over.
      own.length = 0;
      return true;
    };
    this.update((s) => {
      const master = unit(m.masterVolume);
      if (master !== null && fresh('master', master)) s.masterVolume = master;
      const a = unit(m.deckAVolume);
      if (a !== null && fresh('deckA', a)) s.decks.A.volume = a;
      const b = unit(m.deckBVolume);
      if (b !== null && fresh('deckB', b)) s.decks.B.volume = b;
      if (typeof m.monEnabled === 'boolean' && free('monitor')) s.monitor = m.monEnabled;
      if (typeof m.pflA === 'boolean' && free('pflA')) s.decks.A.pfl = m.pflA;
      if (typeof m.pflB === 'boolean' && free('pflB')) s.decks.B.pfl = m.pflB;
      const x = unit(m.crossfader);
      if (x === null || s.crossfading || !fresh('crossfader', x)) return;
      s.crossfader = x;
      const { A, B } = s.decks;
      if (x === 0 && A.playing && !B.playing) s.active = 'A';
      else if (x === 1 && B.playing && !A.playing) s.active = 'B';
    });
  }

  onMeterEvent(raw: unknown): void {
    if (raw === null || typeof raw !== 'object') return;
    this.pendingMeter = raw as MeterLevels;
    if (!this.meterFrame) this.meterFrame = this.nextFrame(() => this.runMeterFrame());
  }

  private nextFrame(fn: () => void): () => void {
    let off: (() => void) | null = null;
    let done = false;
    off = this.deps.onFrame(() => {
      if (done) return;
      done = true;
      off?.();
      fn();
    });
    if (done) off();
    return () => {
      done = true;
      off?.();
    };
  }

  runDeckFrame(): void {
    this.deckFrame = null;
    const work: [DeckId, DeckStatePayload[]][] = [
      ['A', this.pendingDeck.A.splice(0)],
      ['B', this.pendingDeck.B.splice(0)],
    ];
    this.batch(() => {
      for (const [deck, payloads] of work) for (const p of payloads) this.applyDeckPayload(deck, p);
      this.segue.check();
    });
  }

  private applyDeckPayload(x: DeckId, p: DeckStatePayload): void {
    const step = reduceDeckPayload(
      this.m.decks[x],
      {
        cleared: this.cleared[x],
        loading: this.loads.path(x),
        replay: this.replay[x],
        afterLoad: this.replayAfterLoad[x],
      },
      p,
    );
    this.cleared[x] = step.cleared;
    if (step.stale) return;
    const elsewhere = p.state === 'loading' && this.loads.path(x) === null;
    if (this.loadingElsewhere[x] !== elsewhere) {
      this.loadingElsewhere[x] = elsewhere;
      if (!elsewhere) [...this.elsewhereWaiters].forEach((w) => w());
    }
    this.update((s) => (s.decks[x] = step.deck));
    if (step.adopted) {
      const path = step.adopted.url;
      this.watcher?.placed(x, step.adopted);
      // Found playing before start-up ends (the shell's replay, applied now or by a display
      // frame before the answer): it went on air before this page came, its row is written.
      if (!this.m.ready && p.state === 'playing') this.watcher?.aired?.(x);
      this.waveforms.forAdopted(path, (peaks) => this.setDeckPeaks(x, path, peaks));
    }
    if (step.settle) this.loads.settle(x, step.settle);
    this.replay[x] = step.replay;
    this.replayAfterLoad[x] = step.afterLoad;
    if (step.play) {
      this.deps
        .invoke('play_deck', { deck: x })
        .catch((e) => this.deps.log.error(`[live] Replay of deck ${x} failed:`, e));
    }
    this.watcher?.frame(x, p, this.m.active, this.m.decks[x].item);
    if (step.segue === 'deadAir') this.segue.deadAir(x);
    else if (step.segue === 'endOfTrack') this.segue.endOfTrack(x);
  }

  private setDeckPeaks(x: DeckId, path: string, peaks: number[]): void {
    const current = this.m.decks[x].item;
    if (current?.url !== path) return;
    this.update((s) => (s.decks[x].item = { ...current, waveformPeaks: peaks }));
  }

  runMeterFrame(): void {
    this.meterFrame = null;
    const r = this.pendingMeter;
    this.pendingMeter = null;
    this.batch(() => {
      if (r) this.applyLevels(r);
      this.segue.check();
    });
  }

  private applyLevels(r: MeterLevels): void {
    this.update((s) => {
      s.decks.A.level = Math.max(num(r.deck_a_l), num(r.deck_a_r));
      s.decks.B.level = Math.max(num(r.deck_b_l), num(r.deck_b_r));
      s.masterLevel = Math.max(num(r.master_l), num(r.master_r));
    });
  }

  // ---- pending loads -------------------------------------------------------------------

  /** Resolves at once when nothing is loading on the deck. */
  waitForLoad(x: DeckId): Promise<LoadOutcome | 'none'> {
    return this.loads.wait(x);
  }

  /** True when the command for this deck may be sent now. */
  private async loaded(x: DeckId): Promise<boolean> {
    const outcome = await this.waitForLoad(x);
    return outcome === 'none' || outcome === 'ready';
  }

  // ---- load-to-deck --------------------------------------------------------------------

  /** `deferred`: the reserved item's load, whose waveform waits 500 ms. */
  async loadToDeck(
    item: LiveQueueItem,
    x: DeckId,
    autoPlay = false,
    deferred = false,
  ): Promise<boolean> {
    const path = item?.url;
    if (!path) {
      this.deps.log.error('[live] Cannot load an item without a file path:', item);
      return false;
    }
    this.update((s) => (s.decks[x].position = 0));
    if (autoPlay) this.setReplayFlag(x, true);
    // Late reports of a track just taken off stay stale while another one loads: its "ended"
    // would otherwise empty the deck again and cancel this load.
    if (this.cleared[x] === path) this.cleared[x] = null;
    this.loads.begin(x, path, item.title);
    const turn = ++this.loadTurn[x];
    try {
      await this.deps.invoke('load_track', { deck: x, path, autoPlay });
    } catch (e) {
      this.deps.log.error(`[live] Loading "${path}" on deck ${x} failed:`, e);
      if (autoPlay) this.setReplayFlag(x, false);
      if (this.loads.path(x) === path) this.loads.settle(x, 'cancelled');
      return false;
    }
    if (turn !== this.loadTurn[x]) return false;
    const copy: LiveQueueItem = { ...item };
    this.update((s) => (s.decks[x].item = copy));
    this.queue.replace(copy);
    this.watcher?.placed(x, copy);
    if (!item.waveformPeaks) {
      this.waveforms.forLoaded(path, deferred, (peaks) => {
        this.setDeckPeaks(x, path, peaks);
        this.queue.setPeaks(copy.id, peaks);
      });
    }
    return true;
  }

  // ---- transport -----------------------------------------------------------------------

  async play(x: DeckId): Promise<void> {
    const position = x === 'A' ? 0 : 1;
    this.update((s) => {
      s.active = x;
      s.crossfader = position;
    });
    this.invoke('set_crossfader', { position, curve: this.curve() }).catch(
      this.failed('operator', `Crossfader to deck ${x}`),
    );
    const reserved = this.segue.takeReservation(x);
    if (reserved) {
      void this.loadToDeck(reserved, x, true);
    } else {
      // `play_deck` on a deck still loading does nothing: wait for the track first.
      if (!(await this.loaded(x))) return;
      // Only a load the play ran into needs it again: see `afterLoad`.
      this.replay[x] = true;
      this.replayAfterLoad[x] = true;
      this.deps
        .invoke('play_deck', { deck: x })
        .catch(this.failed('operator', `Play on deck ${x}`));
    }
    await this.dropActivePfl();
  }

  pause(x: DeckId): void {
    this.deps
      .invoke('pause_deck', { deck: x })
      .catch(this.failed('operator', `Pause on deck ${x}`));
  }

  /** Takes the item off the deck in the page (the commands are the caller's). */
  clearDeck(x: DeckId): void {
    const url = this.m.decks[x].item?.url ?? null;
    if (url) this.cleared[x] = url;
    this.loadTurn[x]++;
    this.update((s) => {
      const d = s.decks[x];
      d.item = null;
      d.position = 0;
      d.playing = false;
    });
    this.setReplayFlag(x, false);
    this.loads.settle(x, 'cancelled');
    this.watcher?.cleared(x);
  }

  async stop(x: DeckId, by: Actor = 'operator'): Promise<void> {
    this.clearDeck(x);
    this.segue.deckStopping(x);
    try {
      await this.deps.invoke('stop_deck', { deck: x });
    } catch (e) {
      this.failed(by, `Stop on deck ${x}`)(e);
      return;
    }
    await this.deps
      .invoke('unload_deck', { deck: x })
      .catch(this.failed(by, `Unloading deck ${x}`));
    this.segue.preloadIdle();
  }

  skip(x: DeckId): void {
    this.segue.advance(x);
  }

  async seek(x: DeckId, seconds: number, by: Actor = 'operator'): Promise<void> {
    if (!(await this.loaded(x))) return;
    this.deps
      .invoke('seek_deck', { deck: x, positionSecs: seconds })
      .catch(this.failed(by, `Seek on deck ${x}`));
  }

  setDeckVolume(x: DeckId, value: number): void {
    this.update((s) => (s.decks[x].volume = value));
    this.invoke('set_deck_volume', { deck: x, value }).catch(
      this.failed('operator', `Volume of deck ${x}`),
    );
  }

  setMasterVolume(value: number): void {
    this.update((s) => (s.masterVolume = value));
    this.invoke('set_master_volume', { value }).catch(this.failed('operator', 'Master volume'));
  }

  toggleMonitor(): void {
    const enabled = !this.m.monitor;
    this.update((s) => (s.monitor = enabled));
    this.invoke('set_mon_enabled', { enabled }).catch((e) =>
      this.deps.log.error('[live] Mic monitor switch failed:', e),
    );
  }

  // ---- pre-fade listen -----------------------------------------------------------------

  /** Sends the flag; the deck's PFL changes only when the back end took it. */
  async setPfl(x: DeckId, enabled: boolean, by: Actor = 'operator'): Promise<boolean> {
    try {
      await this.invoke('set_pfl', { deck: x, enabled });
    } catch (e) {
      this.failed(by, `PFL on deck ${x}`)(e);
      return false;
    }
    this.update((s) => (s.decks[x].pfl = enabled));
    return true;
  }

  /** Only the idle deck can be cued, and only one deck at a time. */
  async togglePfl(x: DeckId, wanted?: boolean): Promise<void> {
    if (x === this.m.active) return;
    const enabled = wanted ?? !this.m.decks[x].pfl;
    if (!(await this.setPfl(x, enabled))) return;
    const other = otherDeck(x);
    if (enabled && this.m.decks[other].pfl) await this.setPfl(other, false);
  }

  /** A deck cued in PFL starts from its beginning when it goes on air. */
  async dropActivePfl(by: Actor = 'operator'): Promise<void> {
    const x = this.m.active;
    if (!this.m.decks[x].pfl || this.droppingPfl[x]) return;
    this.droppingPfl[x] = true;
    try {
      await this.setPfl(x, false, by);
    } finally {
      this.droppingPfl[x] = false;
    }
    await this.seek(x, 0, by);
  }

  // ---- warning -------------------------------------------------------------------------

  showWarning(text: string): void {
    if (this.warningTimer !== null) this.deps.clearTimeout(this.warningTimer);
    this.update((s) => (s.warning = text));
    this.warningTimer = this.deps.setTimeout(() => this.dismissWarning(), WARNING_MS);
  }

  dismissWarning(): void {
    if (this.warningTimer !== null) this.deps.clearTimeout(this.warningTimer);
    this.warningTimer = null;
    if (this.m.warning !== null) this.update((s) => (s.warning = null));
  }

  // ---- window events -------------------------------------------------------------------

  private readonly windowTarget: WindowEventTarget = {
    decks: () => {
      const d = this.m.decks;
      return {
        active: this.m.active,
        playing: { A: d.A.playing, B: d.B.playing },
        loaded: { A: d.A.item !== null, B: d.B.item !== null },
      };
    },
    play: (x) => void this.play(x),
    pause: (x) => this.pause(x),
    stop: (x) => void this.stop(x),
    togglePfl: (x) => void this.togglePfl(x),
    skipTransition: () => this.segue.skip(),
    standbyRefill: () => this.segue.standbyRefill(),
    broadcast: (cmd) => {
      this.deps.invoke(cmd).catch((e) => this.deps.log.error(`[live] ${cmd} failed:`, e));
    },
    toggleTimer: () => this.timer.toggleTimer(),
    escape: () => this.timer.escape(),
  };

  onWindowEvent(name: LiveWindowEvent): void {
    runWindowEvent(name, this.windowTarget);
  }
}
