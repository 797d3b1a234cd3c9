// The two-deck segue logic of the Live workspace: when the idle deck comes in, how the
// crossfader ramps towards it, what happens at a track's end or a deck failure, and when the
// idle deck is filled from the queue. It drives the back end only through the command port and
// the workspace's own operations, so it runs the same against a fake port in the tests.
import type { Settings } from '../../frame/settings';
import { logFailure, type Actor } from '../../frame/commandFailure';
import type { LiveState } from '../liveController';
import type { LiveLog } from '../liveLog';
import { crossfadeDurationTowards, curveNumber, type SegueEngine } from '../segue';
import { otherDeck, type DeckId, type LiveQueueItem } from '../types';
import { emptyQueueSource, type SegueQueueSource } from './queueSource';
import {
  MIN_POSITION_SECS,
  autoSegueDue,
  crossfadeAllowed,
  gapHoldMs,
  gapThreshold,
  gapWindowSecs,
  gaplessConfig,
  segueSettings,
  type OnAir,
} from './segueRules';

export type Reason = 'ended' | 'gapKiller' | 'autoSegue' | 'skip';

export const STATUS = {
  ready: 'Transition Ready',
  live: 'Live',
  loading: 'Loading',
  noNext: 'No Next Track',
  gapKiller: 'Gap Killer Crossfade',
  autoSegue: 'Auto Segue',
  crossfading: 'Crossfading',
} as const;

const RAMP_STATUS: Record<Exclude<Reason, 'skip'>, string> = {
  ended: STATUS.crossfading,
  gapKiller: STATUS.gapKiller,
  autoSegue: STATUS.autoSegue,
};

/** What the engine uses of the workspace (the Live controller provides all of it). */
export interface SegueHost {
  readonly snapshot: LiveState;
  update(change: (s: LiveState) => void): void;
  loadToDeck(
    item: LiveQueueItem,
    x: DeckId,
    autoPlay?: boolean,
    deferred?: boolean,
  ): Promise<boolean>;
  stop(x: DeckId, by?: Actor): Promise<void>;
  clearDeck(x: DeckId): void;
  setReplayFlag(x: DeckId, on: boolean): void;
  /** "none" at once when nothing is loading; else the outcome of the load under way. */
  waitForLoad(x: DeckId): Promise<string>;
  pendingLoad(x: DeckId): string | null;
  /** True while the deck loads a track the page did not send. */
  deckLoadingElsewhere?(x: DeckId): boolean;
  showWarning(text: string): void;
  dropActivePfl(by?: Actor): Promise<void>;
}

export interface Readable<T> {
  get(): T;
  subscribe(listener: (value: T, previous: T) => void): () => void;
}

export interface SegueDeps {
  host: SegueHost;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  /** Milliseconds on a monotonic clock; the ramp's progress is computed from it. */
  now(): number;
  /** Calls `fn` on every display frame (or the hidden-page timer) until the result is called. */
  onFrame(fn: (now: number) => void): () => void;
  settings: Readable<Settings>;
  /** The engine-ready flag. */
  ready: Readable<boolean>;
  log: LiveLog;
  queue?: SegueQueueSource;
}

interface Ramp {
  to: DeckId;
  start: number;
  end: number;
  durationMs: number;
  t0: number;
  outstanding: boolean;
  done: boolean;
  off: (() => void) | null;
}

const side = (x: DeckId): number => (x === 'B' ? 1 : 0);

/**
 * How close to its end a track without a crossfade must be for its hard switch to be timed
 * from the clock: the "ended" report comes a pump cycle or two after the end, and waiting for
 * it puts that much silence on air.
 */
const HARD_SWITCH_ARM_SECS = 1;

/** A hard switch timed for the end of the track on air. */
interface EndSwitch {
  deck: DeckId;
  url: string;
  /** The clock time at which the track on air runs out. */
  at: number;
  off: () => void;
}

export class SegueController implements SegueEngine {
  private readonly deps: SegueDeps;
  private readonly host: SegueHost;
  private queue: SegueQueueSource;

  private ramp: Ramp | null = null;
  private progressValue = 0;
  private silenceStart: number | null = null;
  private lastFired: DeckId | null = null;
  private preload: { deck: DeckId; done: Promise<void> } | null = null;
  private reserved: { item: LiveQueueItem; deck: DeckId } | null = null;
  private lastCombination = '';
  private advancing = 0;
  private starting = false;
  private gaplessKey: string | null = null;
  private endSwitch: EndSwitch | null = null;
  /** Where the deck on air was last seen, and when: the end is reckoned from there. */
  private seen: { deck: DeckId; url: string; position: number; at: number } | null = null;
  private readonly offs: (() => void)[] = [];

  constructor(deps: SegueDeps) {
    this.deps = deps;
    this.host = deps.host;
    this.queue = deps.queue ?? emptyQueueSource;
    this.offs.push(
      deps.settings.subscribe(() => this.syncGapless()),
      deps.ready.subscribe(() => this.syncGapless()),
    );
    this.syncGapless();
  }

  setQueueSource(queue: SegueQueueSource): void {
    this.queue = queue;
  }

  destroy(): void {
    this.abandonRamp();
    this.disarmEndSwitch();
    this.offs.splice(0).forEach((off) => off());
  }

  // ---- reading -------------------------------------------------------------------------

  get crossfading(): boolean {
    return this.ramp !== null;
  }

  get progress(): number {
    return this.progressValue;
  }

  reservedItem(): { item: LiveQueueItem; deck: DeckId } | null {
    return this.reserved;
  }

  private get s(): Settings {
    return this.deps.settings.get();
  }

  private curve(): 0 | 1 {
    return curveNumber(this.s);
  }

  /** An item on the deck, or one on its way there. */
  private holds(x: DeckId): boolean {
    return (
      this.host.snapshot.decks[x].item !== null ||
      this.host.pendingLoad(x) !== null ||
      this.host.deckLoadingElsewhere?.(x) === true ||
      this.preload?.deck === x
    );
  }

  private onAir(): OnAir {
    const d = this.host.snapshot.decks[this.host.snapshot.active];
    return { duration: d.item ? d.item.duration : null, position: d.position };
  }

  private setStatus(text: string): void {
    if (this.host.snapshot.statusText !== text) this.host.update((s) => (s.statusText = text));
  }

  private sendCrossfader(position: number): Promise<unknown> {
    return this.deps.invoke('set_crossfader', { position, curve: this.curve() });
  }

  private resetGapKiller(): void {
    this.silenceStart = null;
    this.lastFired = null;
  }

  // ---- segue check ---------------------------------------------------------------------

  check(): void {
    this.loadReserved();
    this.preloadOnChange();
    // Before start-up is answered the levels are not read yet: a deck found on air near its
    // end would look silent to the gap killer.
    if (!this.deps.ready.get() || this.ramp || this.advancing > 0) return this.disarmEndSwitch();
    const m = this.host.snapshot;
    if (!m.decks[m.active].playing) return this.disarmEndSwitch();
    const x = otherDeck(m.active);
    if (this.queue.length() === 0 && !this.holds(x)) return this.disarmEndSwitch();
    if (this.gapKillerDue(x)) {
      this.transition('gapKiller');
      return;
    }
    if (autoSegueDue(this.s, this.onAir(), x)) {
      this.transition('autoSegue');
      return;
    }
    this.timeEndSwitch(x);
  }

  /**
   * A track that is not crossfaded hands over to a loaded idle deck exactly at its end, timed
   * from the positions the deck reports, rather than when its "ended" report arrives.
   */
  private timeEndSwitch(x: DeckId): void {
    const m = this.host.snapshot;
    const d = m.decks[m.active];
    const duration = d.item?.duration ?? 0;
    const ready =
      d.item !== null &&
      duration > 0 &&
      !crossfadeAllowed(this.s, this.onAir()) &&
      m.decks[x].item !== null &&
      this.reserved?.deck !== x &&
      this.preload?.deck !== x &&
      this.host.pendingLoad(x) === null &&
      this.host.deckLoadingElsewhere?.(x) !== true;
    if (!ready || !d.item) return this.disarmEndSwitch();
    const url = d.item.url;
    const now = this.deps.now();
    let from = this.seen;
    if (!from || from.deck !== m.active || from.url !== url || from.position !== d.position) {
      from = { deck: m.active, url, position: d.position, at: now };
      this.seen = from;
    }
    const remaining = duration - from.position;
    if (remaining > HARD_SWITCH_ARM_SECS) return this.disarmEndSwitch();
    const at = from.at + Math.max(0, remaining) * 1000;
    const armed = this.endSwitch;
    if (armed && armed.deck === m.active && armed.url === url) {
      armed.at = at;
    } else {
      this.disarmEndSwitch();
      const own: EndSwitch = { deck: m.active, url, at, off: () => {} };
      this.endSwitch = own;
      const off = this.deps.onFrame(() => this.endSwitchFrame(own));
      // A frame run at once may have fired (and disarmed) it already.
      if (this.endSwitch === own) own.off = off;
      else off();
    }
    if (this.endSwitch) this.endSwitchFrame(this.endSwitch);
  }

  private endSwitchFrame(own: EndSwitch): void {
    if (this.endSwitch !== own || this.deps.now() < own.at) return;
    this.disarmEndSwitch();
    const m = this.host.snapshot;
    const d = m.decks[m.active];
    if (m.active !== own.deck || d.item?.url !== own.url || !d.playing) return;
    this.transition('ended');
  }

  private disarmEndSwitch(): void {
    const armed = this.endSwitch;
    if (!armed) return;
    this.endSwitch = null;
    armed.off();
  }

  private gapKillerDue(x: DeckId): boolean {
    const s = this.s;
    const m = this.host.snapshot;
    const a = m.active;
    const d = m.decks[a];
    const c = segueSettings(s);
    if (!c.gapKillerEnabled || this.ramp || !d.playing) return false;
    const duration = d.item?.duration ?? 0;
    if (!d.item || !(duration > 0) || duration < c.minTrackSecs) return false;
    const remaining = Math.max(0, duration - d.position);
    if (d.position < MIN_POSITION_SECS || remaining > gapWindowSecs(s, x)) {
      this.resetGapKiller();
      return false;
    }
    if (d.level > gapThreshold(s)) {
      this.resetGapKiller();
      return false;
    }
    const now = this.deps.now();
    this.silenceStart ??= now;
    if (now - this.silenceStart >= gapHoldMs(s) && this.lastFired !== a) {
      this.lastFired = a;
      return true;
    }
    return false;
  }

  /** Preloads whenever what the decks and the queue hold changes, never more often. */
  private preloadOnChange(): void {
    // A start in progress reserves the other deck itself, and before start-up is answered a
    // cued deck may look empty: a change seen now is seen again later.
    if (this.starting || !this.deps.ready.get()) return;
    const m = this.host.snapshot;
    const key = [
      this.queue.length(),
      m.decks.A.item !== null,
      m.decks.B.item !== null,
      m.decks.A.playing,
      m.decks.B.playing,
      this.ramp !== null,
    ].join('|');
    if (key === this.lastCombination) return;
    this.lastCombination = key;
    this.preloadIdle();
  }

  /** The item shown on the idle deck goes to the back end once something plays. */
  private loadReserved(): void {
    const r = this.reserved;
    const d = this.host.snapshot.decks;
    if (!r || (!d.A.playing && !d.B.playing)) return;
    this.reserved = null;
    void this.host.loadToDeck(r.item, r.deck, false, true).then((ok) => {
      if (ok) return;
      if (this.host.snapshot.decks[r.deck].item?.id === r.item.id) this.host.clearDeck(r.deck);
      this.preloadIdle();
    });
  }

  // ---- transitions ---------------------------------------------------------------------

  transition(reason: Reason): void {
    this.disarmEndSwitch();
    if (reason === 'skip') {
      void this.advance(this.skipSource());
      return;
    }
    if (this.ramp || this.advancing > 0) return;
    const m = this.host.snapshot;
    const x = otherDeck(m.active);
    const allowed = crossfadeAllowed(this.s, this.onAir());
    if (!this.startDeck(x)) {
      this.setStatus(STATUS.noNext);
      return;
    }
    const end = side(x);
    if (!allowed) {
      this.host.update((s) => (s.crossfader = end));
      this.sendCrossfader(end).catch(this.quietly('set_crossfader'));
      this.completeSwitch(x);
      return;
    }
    const ramp: Ramp = {
      to: x,
      start: m.crossfader,
      end,
      durationMs: crossfadeDurationTowards(this.s, x),
      t0: this.deps.now(),
      outstanding: false,
      done: false,
      off: null,
    };
    this.ramp = ramp;
    this.progressValue = 0;
    this.host.update((s) => {
      s.crossfading = true;
      s.statusText = RAMP_STATUS[reason];
    });
    const off = this.deps.onFrame(() => this.rampFrame(ramp));
    if (ramp.done) off();
    else ramp.off = off;
  }

  private skipSource(): DeckId {
    const m = this.host.snapshot;
    if (m.decks[m.active].playing) return m.active;
    if (m.decks.A.playing) return 'A';
    if (m.decks.B.playing) return 'B';
    return m.active;
  }

  private rampFrame(ramp: Ramp): void {
    if (this.ramp !== ramp) return;
    const p = Math.min((this.deps.now() - ramp.t0) / ramp.durationMs, 1);
    this.progressValue = p;
    const position = ramp.start + (ramp.end - ramp.start) * p;
    this.host.update((s) => (s.crossfader = position));
    if (p >= 1) {
      // The switch sends the final position itself.
      this.stopRamp(ramp);
      this.host.update((s) => (s.crossfading = false));
      this.completeSwitch(ramp.to);
      return;
    }
    if (ramp.outstanding) return;
    ramp.outstanding = true;
    const done = () => (ramp.outstanding = false);
    this.sendCrossfader(position).then(done, done);
  }

  private stopRamp(ramp: Ramp): void {
    ramp.done = true;
    ramp.off?.();
    ramp.off = null;
    if (this.ramp === ramp) this.ramp = null;
  }

  private abandonRamp(): void {
    if (this.ramp) this.stopRamp(this.ramp);
    this.progressValue = 0;
    if (this.host.snapshot.crossfading) this.host.update((s) => (s.crossfading = false));
  }

  /** Starts the incoming deck; false when there is nothing to start. */
  private startDeck(x: DeckId): boolean {
    if (this.holds(x)) {
      const reserved = this.takeReservation(x);
      if (reserved) void this.host.loadToDeck(reserved, x, true);
      else void this.playWhenLoaded(x);
      return true;
    }
    if (this.queue.length() > 0) {
      void this.takeAndLoad(x, true);
      return true;
    }
    return false;
  }

  /**
   * `play_deck` on a deck still loading does nothing, so it waits for the outcome first; a
   * deck already loaded is played at once, ahead of whatever the caller sends next.
   */
  private playWhenLoaded(x: DeckId): Promise<'played' | 'error' | 'gone'> {
    if (this.preload?.deck !== x && this.host.pendingLoad(x) === null) {
      this.playDeck(x);
      return Promise.resolve('played');
    }
    return this.playAfterLoad(x);
  }

  private async playAfterLoad(x: DeckId): Promise<'played' | 'error' | 'gone'> {
    if (this.preload?.deck === x) await this.preload.done;
    const outcome = await this.host.waitForLoad(x);
    if (outcome === 'timeout') {
      this.dropIncoming(x);
      return 'error';
    }
    // An error has gone to dead-air handling already.
    if (outcome === 'error') return 'error';
    if (outcome === 'cancelled' || this.host.snapshot.decks[x].item === null) return 'gone';
    this.playDeck(x);
    return 'played';
  }

  /** The `.catch` of a command the engine sent by itself. */
  private quietly(what: string): (e: unknown) => void {
    return logFailure(this.deps.log, `[segue] ${what}`);
  }

  private playDeck(x: DeckId): void {
    this.deps
      .invoke('play_deck', { deck: x })
      .catch((e) => this.deps.log.error(`[segue] play_deck on deck ${x} failed:`, e));
  }

  /** A deck that never finished loading is emptied like one that failed. */
  private dropIncoming(x: DeckId): void {
    this.host.clearDeck(x);
    this.deps.invoke('unload_deck', { deck: x }).catch(this.quietly(`unload_deck on deck ${x}`));
    if (x === this.host.snapshot.active) void this.advance(x);
    else this.lostIdle(x);
  }

  /**
   * The idle deck lost its item. A ramp towards it would end on an empty deck, so it is
   * abandoned: the deck on air stays on air, or, when it is already silent, playback advances.
   */
  private lostIdle(x: DeckId): void {
    if (this.ramp?.to === x) {
      this.abandonRamp();
      const a = this.host.snapshot.active;
      if (!this.host.snapshot.decks[a].playing) {
        void this.advance(a);
        return;
      }
      const position = side(a);
      this.host.update((s) => (s.crossfader = position));
      this.sendCrossfader(position).catch(this.quietly('set_crossfader'));
      this.setStatus(STATUS.live);
    }
    this.preloadIdle();
  }

  private async takeAndLoad(x: DeckId, autoPlay: boolean): Promise<boolean> {
    const item = await this.queue.takeNext();
    if (!item) return false;
    return this.host.loadToDeck(item, x, autoPlay);
  }

  private completeSwitch(x: DeckId): void {
    const o = otherDeck(x);
    this.deps.invoke('stop_deck', { deck: o }).catch(this.quietly(`stop_deck on deck ${o}`));
    this.deps.invoke('unload_deck', { deck: o }).catch(this.quietly(`unload_deck on deck ${o}`));
    this.host.clearDeck(o);
    if (this.reserved?.deck === o) this.reserved = null;
    this.onAirNow(x, STATUS.live);
    this.preloadIdle();
  }

  /** Deck X is on air: hard crossfader position, gap killer reset, status. */
  private onAirNow(x: DeckId, status: string): void {
    const position = side(x);
    this.host.update((s) => {
      s.active = x;
      s.crossfader = position;
      s.crossfading = false;
      s.statusText = status;
    });
    this.sendCrossfader(position).catch(this.quietly('set_crossfader'));
    this.resetGapKiller();
    this.progressValue = 0;
    void this.host.dropActivePfl('automation');
  }

  async advance(from: DeckId): Promise<void> {
    this.abandonRamp();
    this.disarmEndSwitch();
    const o = otherDeck(from);
    const stopFrom = async () => {
      try {
        await this.deps.invoke('stop_deck', { deck: from });
      } catch (e) {
        this.deps.log.error(`[segue] stop_deck on deck ${from} failed:`, e);
      }
      await this.deps
        .invoke('unload_deck', { deck: from })
        .catch(this.quietly(`unload_deck on deck ${from}`));
      this.host.clearDeck(from);
    };

    this.advancing++;
    let retry = false;
    try {
      if (this.holds(o)) {
        const reserved = this.takeReservation(o);
        if (reserved) {
          void this.host.loadToDeck(reserved, o, true);
        } else {
          this.host.setReplayFlag(o, false);
          const started = await this.playWhenLoaded(o);
          if (started === 'gone') return;
          if (started === 'error') {
            // The idle deck is refilled by the dead-air handling; a silent deck cannot wait.
            retry = !this.host.snapshot.decks[from].playing;
            return;
          }
        }
        await stopFrom();
        this.onAirNow(o, STATUS.live);
        this.preloadIdle();
        return;
      }
      if (this.queue.length() > 0) {
        const item = await this.queue.takeNext();
        await stopFrom();
        this.onAirNow(o, STATUS.loading);
        if (item) {
          this.host.setReplayFlag(o, true);
          void this.host.loadToDeck(item, o, false);
        }
        this.preloadIdle();
        return;
      }
    } finally {
      this.advancing--;
      if (retry) void this.advance(from);
    }
    if (this.queue.hasStandby() && !this.host.snapshot.monitor) {
      this.queue.standbyRefill();
      return;
    }
    this.setStatus(STATUS.noNext);
    await this.host.stop(from, 'automation');
  }

  endOfTrack(x: DeckId): void {
    const m = this.host.snapshot;
    if (x === m.active && (this.queue.length() > 0 || this.holds(otherDeck(x)))) {
      this.transition('ended');
      return;
    }
    this.host.clearDeck(x);
    this.deps.invoke('unload_deck', { deck: x }).catch(this.quietly(`unload_deck on deck ${x}`));
    this.preloadIdle();
  }

  deadAir(x: DeckId): void {
    const title = this.host.snapshot.decks[x].item?.title || 'Track';
    this.host.setReplayFlag(x, false);
    this.deps.log.warn(`[DeadAirProtection] Deck ${x} error on "${title}". Advancing playback.`);
    this.host.showWarning(`Audio file not found or unreadable: "${title}" — skipped.`);
    this.host.clearDeck(x);
    if (this.reserved?.deck === x) this.reserved = null;
    this.deps.invoke('unload_deck', { deck: x }).catch(this.quietly(`unload_deck on deck ${x}`));
    if (x === this.host.snapshot.active) void this.advance(x);
    else this.lostIdle(x);
  }

  skip(): void {
    this.transition('skip');
  }

  standbyRefill(): void {
    this.queue.standbyRefill();
  }

  deckStopping(deck: DeckId): void {
    this.queue.disarmStandby?.();
    if (this.reserved?.deck === deck) this.reserved = null;
  }

  takeReservation(deck: DeckId): LiveQueueItem | null {
    if (this.reserved?.deck !== deck) return null;
    const { item } = this.reserved;
    this.reserved = null;
    return item;
  }

  // ---- preload and start ---------------------------------------------------------------

  preloadIdle(): void {
    if (this.preload || this.ramp || this.starting || this.queue.length() === 0 || this.reserved)
      return;
    if (!this.deps.ready.get()) return;
    const d = this.host.snapshot.decks;
    if (!d.A.playing && !d.B.playing) return;
    let target: DeckId;
    if (d.A.playing && !this.holds('B')) target = 'B';
    else if (d.B.playing && !this.holds('A')) target = 'A';
    else return;
    const run = async () => {
      try {
        await this.takeAndLoad(target, false);
      } finally {
        this.preload = null;
      }
    };
    const task = { deck: target, done: Promise.resolve() };
    this.preload = task;
    task.done = run();
  }

  startFromQueue(): void {
    void this.runStartFromQueue();
  }

  private async runStartFromQueue(): Promise<void> {
    if (this.starting || this.queue.length() === 0) return;
    this.starting = true;
    try {
      const p = this.host.snapshot.active;
      const o = otherDeck(p);
      const position = side(p);
      this.host.update((s) => (s.crossfader = position));
      this.sendCrossfader(position).catch(this.quietly('set_crossfader'));
      await this.takeAndLoad(p, true);
      if (this.queue.length() === 0 || this.holds(o) || this.reserved) return;
      const next = await this.queue.takeNext();
      if (!next) return;
      this.reserved = { item: next, deck: o };
      this.host.update((s) => (s.decks[o].item = next));
    } finally {
      this.starting = false;
    }
  }

  // ---- back-end pre-decoding -----------------------------------------------------------

  private syncGapless(): void {
    if (!this.deps.ready.get()) {
      this.gaplessKey = null;
      return;
    }
    const { key, config } = gaplessConfig(this.s);
    if (key === this.gaplessKey) return;
    this.gaplessKey = key;
    this.deps.invoke('set_gapless_config', { config }).catch(this.quietly('set_gapless_config'));
  }
}
