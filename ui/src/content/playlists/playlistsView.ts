import { valueStore } from '../../frame/store';
import type { PlaylistDetail, PlaylistSummary } from './playlistModel';

export type Selection = { kind: 'regular' | 'smart' | 'script'; id: string } | null;

/** What the browser tests read of the workspace. */
export const playlistsView = valueStore<{
  regular: PlaylistSummary[];
  selected: Selection;
  detail: PlaylistDetail | null;
}>({ regular: [], selected: null, detail: null });
