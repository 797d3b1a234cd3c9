import { newId } from '../../frame/ids';
import { isInitializedStore } from '../../frame/stores';
import { invoke } from '../../shell';
import { CartWall } from './cartWall';

export const cartWall = new CartWall({
  invoke,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  newId: () => newId(),
  ready: () => isInitializedStore.get(),
  log: { error: (...a) => console.error(...a) },
});
