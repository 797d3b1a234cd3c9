// "Add from Playlist": the playlist list is read on the first opening and kept; choosing a
// playlist adds its entries to the queue.
import { valueStore, type ValueStore } from '../../frame/store';
import type { LiveQueueItem } from '../types';
import { itemsFromEntries } from './queueItems';

export interface PlaylistRow {
  id: string;
  name: string;
  trackCount: number;
}

export interface PlaylistDialogState {
  open: boolean;
  loading: boolean;
  playlists: PlaylistRow[] | null;
}

export interface PlaylistDialogDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  newId(): string;
  coverOf(path: string): string | null | undefined;
  /** Adds the items and requests their waveforms. */
  add(items: LiveQueueItem[]): Promise<void>;
  log: { error(...a: unknown[]): void };
}

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => v !== null && typeof v === 'object' && !Array.isArray(v);

export class PlaylistDialog {
  readonly state: ValueStore<PlaylistDialogState> = valueStore<PlaylistDialogState>({
    open: false,
    loading: false,
    playlists: null,
  });

  constructor(private readonly deps: PlaylistDialogDeps) {}

  async open(): Promise<void> {
    const s = this.state.get();
    this.state.set({ ...s, open: true });
    if (s.playlists !== null || s.loading) return;
    this.state.set((c) => ({ ...c, loading: true }));
    let rows: PlaylistRow[] | null = null;
    try {
      const list = await this.deps.invoke('list_playlists');
      rows = (Array.isArray(list) ? list : []).filter(isRec).map((p) => ({
        id: String(p.id ?? ''),
        name: typeof p.name === 'string' ? p.name : '',
        trackCount: typeof p.trackCount === 'number' ? p.trackCount : 0,
      }));
    } catch (e) {
      this.deps.log.error('Failed to load playlists:', e);
    }
    this.state.set((c) => ({ ...c, loading: false, playlists: rows }));
  }

  close(): void {
    this.state.set((c) => ({ ...c, open: false }));
  }

  async choose(id: string): Promise<void> {
    this.close();
    try {
      const detail = await this.deps.invoke('get_playlist', { id });
      const entries = isRec(detail) ? detail.entries : [];
      const items = itemsFromEntries(entries, this.deps.newId, true, this.deps.coverOf);
      if (items.length > 0) await this.deps.add(items);
    } catch (e) {
      this.deps.log.error('Failed to add playlist:', e);
    }
  }
}
