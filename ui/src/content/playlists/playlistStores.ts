// The page's holder of smart playlists: the list, the record open in an editor and its
// preview. Every failure puts the back end's text into `error`.
import { failureMessage } from '../../frame/commandFailure';
import { valueStore, type ValueStore } from '../../frame/store';
import type { PlaylistEntry, SmartSummary } from './playlistModel';

export interface SmartPlaylistRecord extends SmartSummary {
  scriptId?: string | null;
  fallbackId?: string | null;
  ruleGroups?: unknown[];
  behaviour?: Record<string, unknown>;
}

export interface SmartPlaylistState {
  summaries: SmartPlaylistRecord[];
  editing: SmartPlaylistRecord | null;
  previewTracks: PlaylistEntry[];
  loading: boolean;
  error: string | null;
}

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

export function createSmartPlaylistStore(invoke: Invoke) {
  const state: ValueStore<SmartPlaylistState> = valueStore<SmartPlaylistState>({
    summaries: [],
    editing: null,
    previewTracks: [],
    loading: false,
    error: null,
  });
  const patch = (p: Partial<SmartPlaylistState>) => state.set((s) => ({ ...s, ...p }));
  const fail = (e: unknown) => patch({ error: failureMessage(e), loading: false });
  const list = (v: unknown) => (Array.isArray(v) ? (v as SmartPlaylistRecord[]) : []);

  return {
    state,
    async load(): Promise<void> {
      patch({ loading: true, error: null });
      try {
        patch({ summaries: list(await invoke('list_smart_playlists')), loading: false });
      } catch (e) {
        fail(e);
      }
    },
    async open(id: string): Promise<void> {
      patch({ loading: true, error: null, previewTracks: [] });
      try {
        const record = (await invoke('get_smart_playlist', { id })) as SmartPlaylistRecord | null;
        patch({ editing: record, loading: false });
      } catch (e) {
        fail(e);
      }
    },
    /** True when the update was stored. */
    async save(id: string, payload: Record<string, unknown>): Promise<boolean> {
      patch({ error: null });
      try {
        await invoke('update_smart_playlist', { id, payload });
        const record = (await invoke('get_smart_playlist', { id })) as SmartPlaylistRecord | null;
        const summaries = list(await invoke('list_smart_playlists'));
        state.set((s) => ({ ...s, summaries, editing: record ?? s.editing }));
        return true;
      } catch (e) {
        fail(e);
        return false;
      }
    },
    async remove(id: string): Promise<void> {
      try {
        await invoke('delete_smart_playlist', { id });
        state.set((s) => ({
          ...s,
          summaries: s.summaries.filter((r) => r.id !== id),
          editing: s.editing?.id === id ? null : s.editing,
          previewTracks: [],
        }));
      } catch (e) {
        fail(e);
      }
    },
    async evaluate(id: string): Promise<void> {
      patch({ loading: true, previewTracks: [], error: null });
      try {
        const tracks = await invoke('evaluate_smart_playlist', { id });
        patch({
          previewTracks: Array.isArray(tracks) ? (tracks as PlaylistEntry[]) : [],
          loading: false,
        });
      } catch (e) {
        fail(e);
      }
    },
    clearError(): void {
      patch({ error: null });
    },
  };
}

export type SmartPlaylistStore = ReturnType<typeof createSmartPlaylistStore>;

// The saved automation scripts as the script playlist editor offers them.

export interface AutomationScriptSummary {
  id: string;
  name: string;
  [key: string]: unknown;
}

export interface AutomationScriptState {
  scripts: AutomationScriptSummary[];
  activeScript: unknown;
  runResult: unknown;
  isRunning: boolean;
  error: string | null;
}

export function createAutomationScriptStore(invoke: Invoke) {
  const state = valueStore<AutomationScriptState>({
    scripts: [],
    activeScript: null,
    runResult: null,
    isRunning: false,
    error: null,
  });
  return {
    state,
    async load(): Promise<void> {
      try {
        const scripts = await invoke('list_automation_scripts');
        state.set((s) => ({
          ...s,
          scripts: Array.isArray(scripts) ? (scripts as AutomationScriptSummary[]) : [],
          error: null,
        }));
      } catch (e) {
        state.set((s) => ({ ...s, error: failureMessage(e) }));
      }
    },
  };
}
