// The page's shared stores that need nothing from the studio to exist.
import { valueStore } from './store';

export type WorkspaceId = 'broadcast' | 'library' | 'playlists' | 'schedule' | 'system';

export const WORKSPACES: readonly { id: WorkspaceId; name: string }[] = [
  { id: 'broadcast', name: 'Live Broadcast' },
  { id: 'library', name: 'Content Library' },
  { id: 'playlists', name: 'Playlists' },
  { id: 'schedule', name: 'Programming' },
  { id: 'system', name: 'Studio Settings' },
];

// Never persisted: every start opens on the Live workspace.
export const currentWorkspace = valueStore<WorkspaceId>('broadcast');
export function setWorkspace(id: WorkspaceId): void {
  currentWorkspace.set(id);
}

export const isInitializedStore = valueStore(false);

export interface UpdateState {
  available: boolean;
  version?: string;
  currentVersion?: string;
  body?: string;
  date?: string;
  isDownloading?: boolean;
  /** Whole percent, 0 to 100. */
  downloadProgress?: number;
  isReadyToRestart: boolean;
  error?: string | null;
  [key: string]: unknown;
}
export const updateStateStore = valueStore<UpdateState | null>(null);

export const shortcutsModalOpen = valueStore(false);
export const legalModalOpen = valueStore(false);
export const legalActiveTab = valueStore<'terms' | 'third-party'>('terms');
export const aboutModalOpen = valueStore(false);
export const updaterModalOpen = valueStore(false);

export function openLegalDialog(tab: 'terms' | 'third-party' = 'terms'): void {
  legalActiveTab.set(tab);
  legalModalOpen.set(true);
}

export const pendingQueueAdditions = valueStore<unknown[]>([]);
export function queueTracksForLive(tracks: unknown[]): void {
  if (tracks.length > 0) pendingQueueAdditions.set([...tracks]);
}

export function dispatchAppEvent(name: string, detail?: Record<string, unknown>): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}
