// The page's one Live workspace controller, wired to the studio and the webview.
import { onFrame } from '../frame/frames';
import { settingsStore } from '../frame/state';
import { currentWorkspace, isInitializedStore } from '../frame/stores';
import { invoke, listen } from '../shell';
import { LiveController } from './liveController';
import { SegueController } from './segue/segueEngine';

export const live = new LiveController({
  invoke,
  listen,
  onFrame,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  settings: () => settingsStore.get(),
  isInitialized: isInitializedStore,
  isBroadcastWorkspace: () => currentWorkspace.get() === 'broadcast',
  addWindowListener: (name, fn) => {
    window.addEventListener(name, fn);
    return () => window.removeEventListener(name, fn);
  },
  log: {
    error: (...a) => console.error(...a),
    warn: (...a) => console.warn(...a),
    debug: (...a) => console.debug(...a),
  },
});

// The queue store hands itself over with `segue.setQueueSource`.
export const segue = new SegueController({
  host: live,
  // Through the controller, so the studio's echoes of the ramp's own steps are known as such.
  invoke: (cmd, args) => live.invoke(cmd, args),
  now: () => performance.now(),
  onFrame,
  settings: settingsStore,
  ready: isInitializedStore,
  log: {
    error: (...a) => console.error(...a),
    warn: (...a) => console.warn(...a),
    debug: (...a) => console.debug(...a),
  },
});
live.setSegueEngine(segue);
