// What a block's buttons send, apart from the workspace's own state.
import { queueTracksForLive } from '../frame/stores';
import { itemsFromEntries } from '../live/queue/queueItems';
import { invoke } from '../shell';
import type { ScheduleBlock } from './scheduleBlock';

const newId = () => crypto.randomUUID();

export function loadToDeck(b: ScheduleBlock) {
  invoke('load_track', { deck: 'A', path: b.path ?? '' }).catch((e) =>
    console.error('Failed to load block to deck:', e),
  );
}

// Same mapping as the Live queue's "Add from Playlist".
export async function queuePlaylist(b: ScheduleBlock) {
  if (!b.playlistId) {
    console.error('Failed to queue playlist: the block names no playlist');
    return;
  }
  try {
    const detail = (await invoke('get_playlist', { id: b.playlistId })) as {
      entries?: unknown;
    } | null;
    const items = itemsFromEntries(detail?.entries ?? [], newId, true);
    if (items.length === 0) console.warn('Playlist is empty:', b.playlistId);
    else queueTracksForLive(items);
  } catch (e) {
    console.error('Failed to queue playlist:', e);
  }
}
