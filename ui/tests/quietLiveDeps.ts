import { valueStore } from '../src/frame/store';
import type { LiveDeps } from '../src/live/liveController';

/** The live controller's outside world with nothing behind it; callers override what they
 * watch. `frame()` runs one display frame. */
export function quietLiveDeps(over: Partial<LiveDeps> = {}) {
  const frames = new Set<() => void>();
  const deps: LiveDeps = {
    invoke: () => Promise.resolve(null),
    listen: () => () => {},
    onFrame: (fn) => {
      const own = () => fn(0);
      frames.add(own);
      return () => void frames.delete(own);
    },
    setTimeout: () => 0,
    clearTimeout: () => {},
    settings: () => ({}),
    isInitialized: valueStore(false),
    isBroadcastWorkspace: () => true,
    addWindowListener: () => () => {},
    log: { error() {}, warn() {}, debug() {} },
    ...over,
  };
  return { deps, frame: () => [...frames].forEach((f) => f()) };
}
