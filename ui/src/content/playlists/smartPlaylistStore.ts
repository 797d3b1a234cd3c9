// The page's one smart-playlist store, wired to the studio.
import { invoke as shellInvoke } from '../../shell';
import { createSmartPlaylistStore } from './playlistStores';

export type { SmartPlaylistRecord, SmartPlaylistState } from './playlistStores';

export const smartPlaylistStore = createSmartPlaylistStore((cmd, args) =>
  shellInvoke(cmd as 'list_smart_playlists', args),
);
