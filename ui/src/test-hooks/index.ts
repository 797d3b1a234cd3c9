// Handles for the browser tests, loaded only when the studio runs with test hooks.
import { newId } from '../frame/ids';
import { mountCounts } from '../frame/mountCounts';
import {
  connection,
  dialog,
  emit,
  invoke,
  type CommandName,
  type OpenDialogOptions,
} from '../shell';
import * as state from '../frame/state';
import * as stores from '../frame/stores';
import * as broadcast from '../frame/broadcast';
import { openLibraryPicker } from '../live/LibraryPicker';
import { libraryView } from '../content/library/libraryView';
import { playlistsView } from '../content/playlists/playlistsView';
import { smartPlaylistStore } from '../content/playlists/smartPlaylistStore';
import { automationScriptStore } from '../content/playlists/automationScriptStore';
import { live } from '../live/liveInstance';
import { autoDj, liveQueue } from '../live/queue/queueInstance';
import type { DeckId, LiveQueueItem } from '../live/types';
import { cartWall } from '../live/cartwall/cartInstance';
import { masterChain, openInputChain } from '../live/dsp/ChainPanels';
import { inputSlots } from '../live/inputs/inputsInstance';
import { script } from '../live/script/scriptInstance';
import { timekeeping } from '../live/session/timekeepingInstance';
import { panelFlags } from '../live/LiveWorkspace';

/** Whether the page's own menu strip is drawn (the window has its native menu bar instead). */
function menuStripShown(): boolean {
  const strip = document.querySelector('[data-testid="menu-strip"]');
  return strip !== null && getComputedStyle(strip).display !== 'none';
}

export function install(): void {
  // The window's test cannot look into its page: the page tells the event stream, once drawn.
  if (connection.mode === 'window') {
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        void emit('test-page-state', { mode: connection.mode, menuStrip: menuStripShown() }).catch(
          () => {},
        );
      }),
    );
  }
  const read = {
    currentWorkspace: stores.currentWorkspace,
    isInitialized: stores.isInitializedStore,
    updateState: stores.updateStateStore,
    updaterModalOpen: stores.updaterModalOpen,
    pendingQueueAdditions: stores.pendingQueueAdditions,
    settings: state.settingsStore,
    themeMode: state.themeModeStore,
    colorTheme: state.colorThemeStore,
    customColor: state.customColorStore,
    resolvedTheme: state.resolvedTheme,
    trackTags: state.trackTags,
    trackNotes: state.trackNotes,
    allTags: state.allTags,
    loopingPlaylist: state.loopingPlaylistStore,
    live: live.state,
    queue: liveQueue.state,
    autoDjPicker: autoDj.state,
    broadcastCfg: broadcast.broadcastCfgStore,
    broadcastOutputs: broadcast.broadcastOutputsStore,
    broadcastStatus: broadcast.broadcastStatusStore,
    isStreaming: broadcast.isStreamingStore,
    liveOutputIds: broadcast.liveOutputIdsStore,
    isConnecting: broadcast.isConnectingStore,
    broadcastError: broadcast.broadcastErrorStore,
    library: libraryView,
    playlists: playlistsView,
    smartPlaylists: smartPlaylistStore.state,
    automationScripts: automationScriptStore.state,
    session: timekeeping.session,
    timer: timekeeping.timer,
    script: script.state,
    inputs: inputSlots.state,
    masterChain: masterChain.state,
    panelFlags,
    cartWall: {
      get: () => {
        const s = cartWall.state.get();
        return {
          ...s,
          height: s.height,
          rows: s.rows,
          pageSize: cartWall.pageSize,
          page: s.page,
          pageCount: cartWall.pageCount,
        };
      },
    },
    inputChain: { get: () => openInputChain?.state.get() ?? null },
  };
  (window as unknown as { __zorviTest: unknown }).__zorviTest = {
    get: (name: keyof typeof read) => {
      const v: unknown = read[name].get();
      return v instanceof Set ? [...v] : v;
    },
    loadToDeck: (item: LiveQueueItem, deck: DeckId, autoPlay?: boolean) =>
      live.loadToDeck({ ...item, id: item.id || newId() }, deck, autoPlay),
    liveFlags: (deck: DeckId) => ({
      replay: live.replayFlag(deck),
      pendingLoad: live.pendingLoad(deck),
    }),
    openLibraryPicker,
    queueAdd: (items: LiveQueueItem[]) => liveQueue.add(items),
    queueClearNow: () => liveQueue.clearNow(),
    // Tests call any name, the unknown ones included.
    invoke: (cmd: string, args?: unknown) => invoke(cmd as CommandName, args),
    updateSettings: state.updateSettings,
    setWorkspace: stores.setWorkspace,
    dispatchAppEvent: stores.dispatchAppEvent,
    queueTracksForLive: stores.queueTracksForLive,
    setTrackTags: state.setTrackTags,
    setTrackNote: state.setTrackNote,
    setUpdateState: (s: stores.UpdateState | null) => stores.updateStateStore.set(s),
    mountCounts: () => ({ ...mountCounts }),
    openDialog: (options: OpenDialogOptions) => dialog.open(options),
    messageDialog: (text: string) => dialog.message(text),
    showGallery: () => import('./Gallery').then((m) => m.showGallery()),
    refreshBroadcastStatus: () => broadcast.refreshBroadcastStatus(),
    menuStripShown,
  };
}
