// The page's single broadcast state, wired to the studio connection.
import { invoke } from '../../shell';
import { isInitializedStore } from '../stores';
import { createBroadcastState, watchEngineReady } from './broadcastState';

export * from './codec';
export { codecMismatchText, errorText, type OutputEntry } from './broadcastState';

export const broadcast = createBroadcastState({
  invoke,
  setInterval: (fn, ms) => window.setInterval(fn, ms),
});

export const {
  broadcastCfgStore,
  broadcastOutputsStore,
  broadcastStatusStore,
  outputStatesStore,
  isStreamingStore,
  liveOutputIdsStore,
  isConnectingStore,
  broadcastErrorStore,
  loadBroadcastState,
  startStatusPolling,
  refreshBroadcastStatus,
  toggleOutputLive,
  retryOutput,
} = broadcast;

let hooked = false;

/** Installed once by the page frame. */
export function installBroadcastStateHook(): void {
  if (hooked) return;
  hooked = true;
  watchEngineReady(isInitializedStore, broadcast);
}
