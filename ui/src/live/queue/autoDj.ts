// The Auto DJ source picker: smart playlists and playlists with loop enabled, read at once;
// choosing one makes it the looping source that drives the queue.
import type { LoopingSource } from '../../frame/persisted';
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import type { LiveQueueItem } from '../types';
import { behaviourOf } from './liveQueue';
import { itemsFromEntries } from './queueItems';

export const ZERO_TRACKS_TEXT =
  'Smart playlist returned 0 tracks — check your rules or scan your library.';

export interface AutoDjSource {
  id: string;
  name: string;
  kind: 'smart-script' | 'smart-rules' | 'playlist';
  trackCount?: number;
}

export interface PickerState {
  open: boolean;
  loading: boolean;
  sources: AutoDjSource[];
  message: string | null;
}

export interface AutoDjDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  newId(): string;
  /** Sets the looping source and adds its items. */
  loopOn(source: LoopingSource, items: LiveQueueItem[]): Promise<void>;
  /** A deck holds an item. */
  deckHolds(): boolean;
  startFromQueue(): void;
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v);

export function smartSources(list: unknown): AutoDjSource[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRec).map((s) => ({
    id: String(s.id ?? ''),
    name: typeof s.name === 'string' ? s.name : '',
    kind: s.ruleMode === 'script' ? 'smart-script' : 'smart-rules',
  }));
}

export function loopingPlaylists(list: unknown): AutoDjSource[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((p): p is Rec => isRec(p) && p.loopMode === 'playlist')
    .map((p) => {
      const s: AutoDjSource = {
        id: String(p.id ?? ''),
        name: typeof p.name === 'string' ? p.name : '',
        kind: 'playlist',
      };
      if (typeof p.trackCount === 'number') s.trackCount = p.trackCount;
      return s;
    });
}

const closed: PickerState = { open: false, loading: false, sources: [], message: null };

export class AutoDjPicker {
  readonly state: ValueStore<PickerState> = valueStore(closed);
  private opened = 0;

  constructor(private readonly deps: AutoDjDeps) {}

  toggle(): void {
    if (this.state.get().open) this.close();
    else void this.open();
  }

  close(): void {
    this.opened++;
    this.state.set(closed);
  }

  async open(message: string | null = null): Promise<void> {
    const mine = ++this.opened;
    this.state.set({ open: true, loading: true, sources: [], message });
    const [smart, plain] = await Promise.allSettled([
      this.deps.invoke('list_smart_playlists'),
      this.deps.invoke('list_playlists'),
    ]);
    if (mine !== this.opened) return;
    const failures = [smart, plain]
      .filter((r): r is PromiseRejectedResult => r.status === 'rejected')
      .map((r) => failureMessage(r.reason));
    const sources = [
      ...(smart.status === 'fulfilled' ? smartSources(smart.value) : []),
      ...(plain.status === 'fulfilled' ? loopingPlaylists(plain.value) : []),
    ];
    const texts = [message, ...failures].filter((t): t is string => !!t);
    this.state.set({
      open: true,
      loading: false,
      sources,
      message: texts.length > 0 ? texts.join('\n') : null,
    });
  }

  async choose(source: AutoDjSource): Promise<void> {
    this.close();
    try {
      if (source.kind === 'playlist') {
        const detail = await this.deps.invoke('get_playlist', { id: source.id });
        const items = itemsFromEntries(isRec(detail) ? detail.entries : [], this.deps.newId, true);
        if (items.length === 0) return;
        await this.start({ tracks: items, name: source.name }, items);
        return;
      }
      const [smart, entries] = await Promise.all([
        this.deps.invoke('get_smart_playlist', { id: source.id }),
        this.deps.invoke('evaluate_smart_playlist', { id: source.id }),
      ]);
      const items = itemsFromEntries(entries, this.deps.newId, false);
      if (items.length === 0) {
        await this.open(ZERO_TRACKS_TEXT);
        return;
      }
      await this.start(
        { tracks: items, name: source.name, smartId: source.id, behaviour: behaviourOf(smart) },
        items,
      );
    } catch (e) {
      await this.open(failureMessage(e));
    }
  }

  private async start(source: LoopingSource, items: LiveQueueItem[]): Promise<void> {
    const added = this.deps.loopOn(source, items);
    // The list holds the items at once; their pushes follow in order.
    if (!this.deps.deckHolds()) this.deps.startFromQueue();
    await added;
  }
}
