// The Live queue: the list the decks play next, kept in local storage and mirrored to the
// back end's play queue. It also refills itself from the looping source and from the standby
// source, and requests waveforms for what was added.
import type { LoopingSource, StorageAccess } from '../../frame/persisted';
import { valueStore, type ValueStore } from '../../frame/store';
import type { DeckId, LiveQueueItem } from '../types';
import { failureNotice } from '../../frame/commandFailure';
import {
  baseName,
  itemFromSlot,
  itemsFromEntries,
  normaliseItem,
  pushEntry,
  restoreEntry,
  uniqueIds,
} from './queueItems';

export const QUEUE_KEY = 'zorvi-live-queue';
export const WAVEFORM_BUCKETS = 200;
// The file dialog's filter as the operator reads it; which paths are audio is frame/audioFiles.
export const AUDIO_EXTENSIONS = ['mp3', 'flac', 'wav', 'ogg', 'aac', 'm4a', 'aiff', 'aif', 'opus'];
export const CLEAR_QUESTION = 'Clear entire queue?';

export interface HostDeck {
  item: LiveQueueItem | null;
  playing: boolean;
}

/** What the queue reads of the workspace. */
export interface HostView {
  decks: Record<DeckId, HostDeck>;
  monitor: boolean;
}

export interface QueueHost {
  view(): HostView;
  subscribe(fn: () => void): () => void;
  /** The segue engine's start from the queue. */
  startFromQueue(): void;
  preloadIdle(): void;
}

export interface QueueLog {
  error(...a: unknown[]): void;
  warn(...a: unknown[]): void;
}

export interface OpenFilesOptions {
  multiple: boolean;
  filters: { name: string; extensions: string[] }[];
}

export interface LiveQueueDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  log: QueueLog;
  newId(): string;
  storage: StorageAccess;
  looping: ValueStore<LoopingSource | null>;
  host: QueueHost;
  ask(question: string): Promise<boolean>;
  openFiles(options: OpenFilesOptions): Promise<string | string[] | null>;
  coverOf(path: string): string | null | undefined;
  /** Follows a back-end event; gives the unlisten. */
  listen?(event: string, handler: (payload: unknown) => void): () => void;
  /** Runs `fn` after the current change has settled (a microtask by default). */
  defer?(fn: () => void): void;
  /** Shows the operator a failure the queue met on its own, such as a standby refill. */
  notice?(text: string): void;
}

export interface StandbySource {
  id: string;
  kind: string;
  name: string;
}

export interface QueueState {
  items: LiveQueueItem[];
  standbyArmed: boolean;
  standbyName: string | null;
  fileDialogBusy: boolean;
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v);

function readStored(storage: StorageAccess): LiveQueueItem[] {
  try {
    const text = storage()?.getItem(QUEUE_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(normaliseItem).filter((i): i is LiveQueueItem => i !== null && i.id !== '');
  } catch {
    return [];
  }
}

function asStandby(v: unknown): StandbySource | null {
  if (!isRec(v) || typeof v.id !== 'string') return null;
  return {
    id: v.id,
    kind: typeof v.kind === 'string' ? v.kind : '',
    name: typeof v.name === 'string' ? v.name : '',
  };
}

const holds = (v: HostView) => v.decks.A.item !== null || v.decks.B.item !== null;

export class LiveQueue {
  readonly state: ValueStore<QueueState>;
  private items: LiveQueueItem[];
  private readonly deps: LiveQueueDeps;
  private mirrorChain: Promise<void> = Promise.resolve();

  private lastKey: string | null = null;
  private hasHeld = false;
  private waveformIds: string[] = [];
  private waveformRunning = false;

  private standby: StandbySource | null = null;
  private standbyPending = false;
  private standbyReadRunning = false;
  private standbyRefillRunning = false;
  private standbyComboKey = '';
  private checksScheduled = false;
  private offs: (() => void)[] = [];

  // Adoption of slots the back end queued itself (the schedule): ids the page let go of since
  // it loaded are never taken back; snapshots before the restore wait for it.
  private released = new Set<string>();
  private restored = false;
  private earlySnapshot: unknown[] | null = null;

  constructor(deps: LiveQueueDeps) {
    this.deps = deps;
    this.items = uniqueIds([], readStored(deps.storage), deps.newId);
    this.hasHeld = this.items.length > 0;
    this.state = valueStore<QueueState>({
      items: this.items,
      standbyArmed: false,
      standbyName: null,
      fileDialogBusy: false,
    });
  }

  /** Follows the workspace and the looping source from now on. */
  start(): void {
    if (this.offs.length > 0) return;
    this.offs.push(this.deps.host.subscribe(() => this.scheduleChecks()));
    this.offs.push(this.deps.looping.subscribe(() => this.scheduleChecks()));
    if (this.deps.listen) {
      this.offs.push(this.deps.listen('queue-changed', (p) => this.queueChanged(p)));
    }
    this.scheduleChecks();
  }

  stop(): void {
    this.offs.forEach((off) => off());
    this.offs = [];
  }

  // ---- reading -------------------------------------------------------------------------

  get list(): readonly LiveQueueItem[] {
    return this.items;
  }

  get length(): number {
    return this.items.length;
  }

  get lastMusicalKey(): string | null {
    return this.lastKey;
  }

  get standbySource(): StandbySource | null {
    return this.standby;
  }

  get isStandbyPending(): boolean {
    return this.standbyPending;
  }

  // ---- the list ------------------------------------------------------------------------

  private commit(next: LiveQueueItem[]): void {
    const kept = new Set(next.map((i) => i.id));
    for (const old of this.items) {
      if (kept.has(old.id)) continue;
      this.released.add(old.id);
      if (old.musicalKey) this.lastKey = old.musicalKey;
    }
    this.items = next;
    this.waveformIds = this.waveformIds.filter((id) => kept.has(id));
    try {
      this.deps.storage()?.setItem(QUEUE_KEY, JSON.stringify(next));
    } catch {
      // full or unavailable: the queue only forgets
    }
    this.publish({ items: next });
    this.scheduleChecks();
  }

  private publish(change: Partial<QueueState>): void {
    this.state.set((s) => ({ ...s, ...change }));
  }

  /** Mirror commands reach the back end in the order the list changed. */
  private mirror(cmd: string, args: unknown, failure = `[queue] ${cmd} failed:`): Promise<void> {
    const run = this.mirrorChain.then(() =>
      this.deps.invoke(cmd, args).then(
        () => {},
        (e) => this.deps.log.error(failure, e),
      ),
    );
    this.mirrorChain = run;
    return run;
  }

  async add(raw: readonly LiveQueueItem[], waveforms = false): Promise<void> {
    const batch = uniqueIds(this.items, raw, this.deps.newId);
    if (batch.length === 0) return;
    this.commit([...this.items, ...batch]);
    if (waveforms) this.requestWaveforms(batch);
    // Queued at once, so a change made meanwhile reaches the back end after these pushes.
    const pushes = batch.map((item) =>
      this.mirror('queue_push', { entry: pushEntry(item), slotId: item.id }),
    );
    for (const push of pushes) await push;
    this.afterAdd();
  }

  private afterAdd(): void {
    const v = this.deps.host.view();
    if (v.decks.A.playing || v.decks.B.playing) this.deps.host.preloadIdle();
  }

  /** What other views left in `pendingQueueAdditions`. */
  addPending(raw: readonly unknown[]): Promise<void> {
    const items = raw.map(normaliseItem).filter((i): i is LiveQueueItem => i !== null);
    return this.add(items);
  }

  remove(id: string): void {
    const index = this.items.findIndex((i) => i.id === id);
    if (index < 0) return;
    this.commit(this.items.filter((_, i) => i !== index));
    void this.mirror('queue_remove', { slotId: id });
  }

  moveUp(index: number): void {
    if (index > 0 && index < this.items.length) this.reorder(index, index - 1);
  }

  moveDown(index: number): void {
    if (index >= 0 && index < this.items.length - 1) this.reorder(index, index + 1);
  }

  reorder(from: number, to: number): void {
    const n = this.items.length;
    if (from === to || from < 0 || to < 0 || from >= n || to >= n) return;
    const next = [...this.items];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    this.commit(next);
    void this.mirror('queue_reorder', { slotId: moved.id, to });
  }

  /** "Clear Queue": asks first, in the page. */
  async clear(): Promise<boolean> {
    if (this.items.length === 0) return false;
    if (!(await this.deps.ask(CLEAR_QUESTION))) return false;
    await this.clearNow();
    return true;
  }

  /** Empties the list without asking (the answer to the question, and test set-ups). */
  clearNow(): Promise<void> {
    this.commit([]);
    return this.mirror('queue_clear', undefined);
  }

  /** The head leaves the list at once; its removal is mirrored and awaited. */
  async takeNext(): Promise<LiveQueueItem | null> {
    const head = this.items[0];
    if (!head) return null;
    this.commit(this.items.slice(1));
    await this.mirror('queue_remove', { slotId: head.id });
    return head;
  }

  /** An item landed on a deck: its queue entry, if any, becomes the deck's copy. */
  replace(item: LiveQueueItem): void {
    const index = this.items.findIndex((i) => i.id === item.id);
    if (index < 0) return;
    const next = [...this.items];
    next[index] = { ...item };
    this.commit(next);
  }

  setPeaks(id: string, peaks: number[]): void {
    const index = this.items.findIndex((i) => i.id === id);
    if (index < 0) return;
    const next = [...this.items];
    next[index] = { ...next[index], waveformPeaks: peaks };
    this.commit(next);
  }

  // ---- start-up ------------------------------------------------------------------------

  /**
   * The back end's queue wins when it holds slots (they count as adopted); otherwise it is given
   * the page's own items.
   */
  async restore(): Promise<void> {
    // Items added while the snapshot is read were pushed by the add itself.
    const held = new Set(this.items.map((i) => i.id));
    let slots: unknown;
    try {
      slots = await this.deps.invoke('queue_snapshot');
    } catch (e) {
      this.deps.log.error('Queue restore failed:', e);
      this.restoreDone();
      return;
    }
    const list = Array.isArray(slots) ? slots : [];
    if (list.length > 0) {
      const items = list
        .map((s) => itemFromSlot(s, this.deps.newId))
        .filter((i): i is LiveQueueItem => i !== null)
        .map((i) => ({ ...i, adopted: true }));
      this.commit(uniqueIds([], items, this.deps.newId));
      this.restoreDone();
      return;
    }
    // Adopted items belong to the back end, which no longer holds them.
    const own = this.items.filter((i) => i.adopted !== true);
    if (own.length !== this.items.length) this.commit(own);
    this.restoreDone();
    const pushes = own
      .filter((item) => held.has(item.id))
      .map((item) =>
        this.mirror(
          'queue_push',
          { entry: restoreEntry(item), slotId: item.id },
          '[queue] Restoring an item failed:',
        ),
      );
    for (const push of pushes) await push;
  }

  private restoreDone(): void {
    this.restored = true;
    const early = this.earlySnapshot;
    this.earlySnapshot = null;
    // Older than the restore's own reading: it may add what the page lacks, never drop.
    if (early) this.adopt(early, false);
  }

  /** "queue-changed": the back end's whole queue. */
  private queueChanged(payload: unknown): void {
    if (!Array.isArray(payload)) return;
    if (!this.restored) {
      this.earlySnapshot = payload;
      return;
    }
    this.adopt(payload, true);
  }

  /**
   * Slots the page neither holds nor let go of join the list after the nearest earlier slot it
   * holds (else at the front), marked adopted and never pushed back; adopted items the
   * snapshot lacks leave it. The page's own items stay whatever the snapshot says.
   */
  private adopt(slots: readonly unknown[], dropMissing: boolean): void {
    const slotIds = slots.map((s) => (isRec(s) && typeof s.slotId === 'string' ? s.slotId : ''));
    const inSnapshot = new Set(slotIds.filter((id) => id !== ''));
    let next = dropMissing
      ? this.items.filter((i) => i.adopted !== true || inSnapshot.has(i.id))
      : [...this.items];
    let changed = next.length !== this.items.length;
    let added = false;
    slotIds.forEach((id, k) => {
      if (id === '' || this.released.has(id) || next.some((i) => i.id === id)) return;
      const item = itemFromSlot(slots[k], this.deps.newId);
      if (!item) return;
      let at = 0;
      for (let j = k - 1; j >= 0; j--) {
        const held = next.findIndex((i) => i.id === slotIds[j]);
        if (held >= 0) {
          at = held + 1;
          break;
        }
      }
      next = [...next.slice(0, at), { ...item, adopted: true }, ...next.slice(at)];
      changed = true;
      added = true;
    });
    if (!changed) return;
    this.commit(next);
    if (added) this.afterAdd();
  }

  // ---- adding from files -----------------------------------------------------------------

  async addLocalFiles(): Promise<void> {
    if (this.state.get().fileDialogBusy) return;
    this.publish({ fileDialogBusy: true });
    let answer: string | string[] | null;
    try {
      answer = await this.deps.openFiles({
        multiple: true,
        filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
      });
    } catch (e) {
      this.deps.log.error('File dialog error:', e);
      return;
    } finally {
      this.publish({ fileDialogBusy: false });
    }
    if (answer === null || answer === undefined) return;
    const paths = (Array.isArray(answer) ? answer : [answer]).filter(
      (p): p is string => typeof p === 'string' && p !== '',
    );
    if (paths.length === 0) return;
    const items = await Promise.all(paths.map((p) => this.fileItem(p)));
    await this.add(items, true);
  }

  private async fileItem(path: string): Promise<LiveQueueItem> {
    const base = baseName(path);
    let track: unknown;
    try {
      track = await this.deps.invoke('get_track_by_path', { path });
    } catch {
      return { id: '', title: base, duration: 0, url: path };
    }
    const t = isRec(track) ? track : null;
    let meta: Rec | null = null;
    if (!t) {
      const m = await this.deps.invoke('get_file_metadata', { path }).catch(() => null);
      meta = isRec(m) ? m : null;
    }
    const cover = await this.deps.invoke('get_cover_art', { path }).catch(() => null);
    const pick = (k: string) => {
      const a = t?.[k];
      if (typeof a === 'string' && a !== '') return a;
      const b = meta?.[k];
      return typeof b === 'string' && b !== '' ? b : undefined;
    };
    const dur = [t?.durationSecs, meta?.durationSecs].find(
      (d): d is number => typeof d === 'number' && Number.isFinite(d),
    );
    const item: LiveQueueItem = {
      id: '',
      title: pick('title') ?? base,
      duration: dur ?? 0,
      url: path,
    };
    const artist = pick('artist');
    const album = pick('album');
    if (artist) item.artist = artist;
    if (album) item.album = album;
    if (typeof cover === 'string' && cover !== '') item.coverArt = cover;
    const genre = pick('genre');
    if (genre) item.genre = genre;
    const year = t?.year ?? meta?.year;
    if (typeof year === 'number') item.year = year;
    return item;
  }

  // ---- waveforms -----------------------------------------------------------------------

  requestWaveforms(items: readonly LiveQueueItem[]): void {
    for (const i of items) if (!i.waveformPeaks && i.url) this.waveformIds.push(i.id);
    if (!this.waveformRunning) void this.waveformWorker();
  }

  private async waveformWorker(): Promise<void> {
    this.waveformRunning = true;
    try {
      while (this.waveformIds.length > 0) {
        const id = this.waveformIds.shift()!;
        const item = this.items.find((i) => i.id === id);
        if (!item || item.waveformPeaks || !item.url) continue;
        try {
          const peaks = await this.deps.invoke('generate_waveform', {
            filePath: item.url,
            numBuckets: WAVEFORM_BUCKETS,
          });
          if (Array.isArray(peaks)) {
            const current = this.items.find((i) => i.id === id);
            if (current && !current.waveformPeaks) {
              const clean = peaks.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0));
              this.setPeaks(id, clean);
            }
          }
        } catch {
          // skipped: the row simply has no waveform
        }
      }
    } finally {
      this.waveformRunning = false;
    }
  }

  // ---- looping source and standby --------------------------------------------------------

  /** Sets the looping source and adds its items, in the same turn of the page. */
  loopOn(source: LoopingSource, items: readonly LiveQueueItem[]): Promise<void> {
    this.deps.looping.set(source);
    return this.add(items);
  }

  stopLoop(): void {
    this.deps.looping.set(null);
  }

  /** The operator stopped a deck. */
  deckStopped(): void {
    this.standbyPending = false;
  }

  private scheduleChecks(): void {
    if (this.checksScheduled) return;
    this.checksScheduled = true;
    const defer = this.deps.defer ?? ((fn: () => void) => void Promise.resolve().then(fn));
    defer(() => {
      this.checksScheduled = false;
      this.runChecks();
    });
  }

  private runChecks(): void {
    const v = this.deps.host.view();
    const looping = this.deps.looping.get();
    const empty = this.items.length === 0;

    if (!empty) this.hasHeld = true;
    else if (this.hasHeld && looping) {
      this.hasHeld = false;
      void this.loopRefill(looping);
    }

    const armed = empty && !looping && this.standby !== null && !v.monitor && holds(v);
    if (armed) this.standbyPending = true;
    if (!holds(v) && !empty) this.standbyPending = false;
    const name = armed ? this.standby!.name : null;
    const s = this.state.get();
    if (s.standbyArmed !== armed || s.standbyName !== name) {
      this.publish({ standbyArmed: armed, standbyName: name });
    }

    const key = [
      this.items.length,
      v.decks.A.item !== null,
      v.decks.B.item !== null,
      v.monitor,
      looping !== null,
    ].join(':');
    if (key !== this.standbyComboKey) {
      this.standbyComboKey = key;
      void this.standbyCheck();
    }
  }

  private async standbyCheck(): Promise<void> {
    if (this.items.length === 0 && !this.deps.looping.get()) {
      if (this.standbyReadRunning) return;
      this.standbyReadRunning = true;
      try {
        this.standby = asStandby(await this.deps.invoke('get_standby_source'));
      } catch {
        this.standby = null;
      } finally {
        this.standbyReadRunning = false;
      }
      this.scheduleChecks();
    }
    const v = this.deps.host.view();
    if (this.standbyPending && this.standby && !v.monitor && !holds(v)) {
      this.standbyPending = false;
      void this.standbyRefill();
    }
  }

  /** Fills the queue from the standby source, which then drives it as the looping source. */
  async standbyRefill(): Promise<void> {
    const source = this.standby;
    if (!source || this.standbyRefillRunning) return;
    this.standbyRefillRunning = true;
    try {
      let items: LiveQueueItem[];
      let looping: LoopingSource;
      if (source.kind === 'smart') {
        const [smart, entries] = await Promise.all([
          this.deps.invoke('get_smart_playlist', { id: source.id }),
          this.deps.invoke('evaluate_smart_playlist', { id: source.id }),
        ]);
        items = itemsFromEntries(entries, this.deps.newId, true, this.deps.coverOf);
        if (items.length === 0) return;
        looping = {
          tracks: items,
          name: source.name,
          smartId: source.id,
          behaviour: behaviourOf(smart),
        };
      } else {
        const detail = await this.deps.invoke('get_playlist', { id: source.id });
        if (!isRec(detail)) return;
        items = itemsFromEntries(detail.entries, this.deps.newId, true, this.deps.coverOf);
        if (items.length === 0) return;
        looping = { tracks: items, name: source.name };
      }
      await this.loopOn(looping, items);
      if (!holds(this.deps.host.view())) this.deps.host.startFromQueue();
    } catch (e) {
      this.deps.log.error('[queue] Standby refill failed:', e);
      this.deps.notice?.(failureNotice('Standby refill', e));
    } finally {
      this.standbyRefillRunning = false;
    }
  }

  private async loopRefill(source: LoopingSource): Promise<void> {
    const stored = source.tracks.map(normaliseItem).filter((i): i is LiveQueueItem => i !== null);
    if (!source.smartId) {
      await this.add(stored);
      return;
    }
    let entries: unknown[];
    try {
      const id = source.smartId;
      const got = await this.deps.invoke('evaluate_smart_playlist_filtered', { id });
      entries = Array.isArray(got) ? got : [];
    } catch (e) {
      this.deps.log.warn('[queue] Filtered evaluation failed, looping the stored tracks:', e);
      await this.add(stored);
      return;
    }
    let items = itemsFromEntries(entries, this.deps.newId, false);
    const preferHarmonic = isRec(source.behaviour) && source.behaviour.preferHarmonic === true;
    if (preferHarmonic && this.lastKey && entries.length > 0) {
      const pick = await this.deps
        .invoke('get_next_harmonic_track', { currentKey: this.lastKey, pool: entries })
        .catch(() => null);
      const first = itemsFromEntries([pick], this.deps.newId, false)[0];
      if (first) items = [first, ...items.filter((i) => i.url !== first.url)];
    }
    await this.add(items);
  }
}

/** A smart playlist's behaviour, or `preferHarmonic` false alone when it has none. */
export function behaviourOf(smart: unknown): unknown {
  if (isRec(smart) && isRec(smart.behaviour)) return smart.behaviour;
  return { preferHarmonic: false };
}
