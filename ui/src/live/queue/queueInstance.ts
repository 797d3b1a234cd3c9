// The page's one Live queue, wired to the workspace, its segue engine and the webview.
import { coverArtCache } from '../../frame/controls/coverArt';
import { newId } from '../../frame/ids';
import { confirmDialog } from '../../frame/modals';
import { loopingPlaylistStore } from '../../frame/state';
import { isInitializedStore, pendingQueueAdditions } from '../../frame/stores';
import { dialog, invoke, listen } from '../../shell';
import { live, segue } from '../liveInstance';
import type { LiveQueueItem } from '../types';
import { PlaylistDialog } from './addFromPlaylist';
import { AutoDjPicker } from './autoDj';
import { LiveQueue } from './liveQueue';
import { OnAirLog } from './onAirLog';
import { segueSourceOf } from './segueSource';

const log = {
  error: (...a: unknown[]) => console.error(...a),
  warn: (...a: unknown[]) => console.warn(...a),
};

const host = {
  view: () => {
    const s = live.snapshot;
    return {
      decks: {
        A: { item: s.decks.A.item, playing: s.decks.A.playing },
        B: { item: s.decks.B.item, playing: s.decks.B.playing },
      },
      monitor: s.monitor,
    };
  },
  subscribe: (fn: () => void) => live.state.subscribe(fn),
  startFromQueue: () => live.startFromQueue(),
  preloadIdle: () => segue.preloadIdle(),
};

export const liveQueue = new LiveQueue({
  invoke,
  log,
  newId: () => newId(),
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  looping: loopingPlaylistStore,
  host,
  ask: (question) => confirmDialog(question),
  openFiles: (options) => dialog.open(options),
  coverOf: (path) => coverArtCache.peek(path),
  listen: (event, handler) => listen(event, handler),
  notice: (text) => live.showWarning(text),
});

export const autoDj = new AutoDjPicker({
  invoke,
  newId: () => newId(),
  loopOn: (source, items) => liveQueue.loopOn(source, items),
  deckHolds: () => live.snapshot.decks.A.item !== null || live.snapshot.decks.B.item !== null,
  startFromQueue: () => live.startFromQueue(),
});

export const playlistDialog = new PlaylistDialog({
  invoke,
  newId: () => newId(),
  coverOf: (path) => coverArtCache.peek(path),
  add: (items) => addWithWaveforms(items),
  log,
});

/** Items chosen in an add-menu path: added, then their waveforms requested. */
export function addWithWaveforms(items: LiveQueueItem[]): Promise<void> {
  return liveQueue.add(items, true);
}

export const onAirLog = new OnAirLog({
  invoke,
  newId: () => newId(),
  now: () => Date.now(),
  smartLoop: () => typeof loopingPlaylistStore.get()?.smartId === 'string',
  log: { debug: (...a) => console.debug(...a) },
});

let wired = false;

/** Once per page, with the workspace: restore, drain, and the segue engine's queue. */
export function wireLiveQueue(): void {
  if (wired) return;
  wired = true;
  live.setQueuePort(liveQueue);
  live.setDeckWatcher(onAirLog);
  segue.setQueueSource(segueSourceOf(liveQueue));
  liveQueue.start();
  isInitializedStore.subscribe((ready, was) => {
    if (ready && !was) void liveQueue.restore();
  });
  if (isInitializedStore.get()) void liveQueue.restore();
  const drain = () => {
    const pending = pendingQueueAdditions.get();
    if (pending.length === 0) return;
    pendingQueueAdditions.set([]);
    void liveQueue.addPending(pending);
  };
  pendingQueueAdditions.subscribe(drain);
  drain();
}
