// The page's one programme session and segment timer, wired to the studio and the webview.
import { confirmDialog } from '../../frame/modals';
import { invoke } from '../../shell';
import { Timekeeping } from './sessionController';

export const timekeeping = new Timekeeping({
  invoke,
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  ask: (message) => confirmDialog(message, { title: 'Conclude Program', okLabel: 'Conclude' }),
  log: { error: (...a) => console.error(...a) },
});
