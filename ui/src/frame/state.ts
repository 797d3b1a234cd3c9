// The page's single instances of the settings mirror, theme and local stores, wired to the
// studio connection and the webview.
import { connection, invoke } from '../shell';
import { createLocalStores } from './persisted';
import { createSettingsMirror } from './settings';
import { createThemeStores } from './theme';

const mirror = createSettingsMirror({
  invoke,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  warn: (...a) => console.warn(...a),
  error: (...a) => console.error(...a),
});

export const {
  settingsStore,
  themeModeStore,
  colorThemeStore,
  customColorStore,
  loadSettings,
  updateSettings,
  flushPendingSave,
} = mirror;

// The shell asks before it closes or restarts; a page being unloaded sends what it can.
connection.onFlushRequest(() => flushPendingSave());
window.addEventListener('pagehide', () => void flushPendingSave());

export const { systemPrefersDark, resolvedTheme } = createThemeStores(themeModeStore);

const local = createLocalStores(() => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
});

export const {
  trackTags,
  trackNotes,
  loopingPlaylistStore,
  allTags,
  setTrackTags,
  setTrackNote,
  setLoopingSource,
  clearLoopingSource,
} = local;
