// The frame's wiring of the application menu, the shortcuts and the update flow to the shell.
import {
  app,
  connection,
  dialog,
  emit,
  invoke,
  menu,
  updater,
  window as shellWindow,
} from '../shell';
import { acceleratorOf, handleShortcutKey, isMacPlatform } from './shortcuts/handler';
import { buildMenuModel, menuAccelerators, type PredefinedItem } from './menu/model';
import { valueStore } from './store';
import { runMenuAction, runPredefinedInPage } from './menu/actions';
import { createUpdateFlow, type ProgressEvent } from './updater/updateFlow';
import {
  currentWorkspace,
  dispatchAppEvent,
  setWorkspace,
  shortcutsModalOpen,
  updateStateStore,
  updaterModalOpen,
} from './stores';

export const isMac = isMacPlatform(navigator.platform ?? '', navigator.userAgent ?? '');
/** The menu as the build has it: the help item is enabled once the shell names its address. */
export const menuModelStore = valueStore(buildMenuModel());
let helpUrl = '';
const accelerators = menuAccelerators(menuModelStore.get());

export const updateFlow = createUpdateFlow({
  check: () => updater.check(),
  downloadAndInstall: (onProgress) =>
    updater.downloadAndInstall((e) => onProgress(e as ProgressEvent)),
  getVersion: () => app.getVersion(),
  message: (text, options) => dialog.message(text, options),
  emit: (e) => void emit(e).catch((err) => console.error('[updater] emit failed:', err)),
  state: updateStateStore,
  openDialog: () => updaterModalOpen.set(true),
  warn: (...a) => console.warn(...a),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (h) => window.clearInterval(h as number),
});

export function runMenuItem(id: string): void {
  runMenuAction(id, {
    setWorkspace,
    dispatch: (name) => dispatchAppEvent(name),
    emit: (event, payload) =>
      void emit(event, payload).catch((e) => console.error('[menu] emit failed:', e)),
    invoke: (cmd) => invoke(cmd),
    isFullscreen: () => shellWindow.isFullscreen(),
    setFullscreen: (v) => shellWindow.setFullscreen(v),
    manualUpdateCheck: () => void updateFlow.manualUpdateCheck(),
    openHelp: () => {
      if (helpUrl) window.open(helpUrl, '_blank', 'noopener,noreferrer');
    },
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    error: (...a) => console.error(...a),
  });
}

export function runPredefined(item: PredefinedItem): void {
  runPredefinedInPage(item, { emit: (e) => void emit(e) });
}

/** Hands the page's menu to the shell and listens for its activations. */
export function initMenu(): () => void {
  const off = connection.onMenu(runMenuItem);
  app
    .getHelpUrl()
    .catch(() => '')
    .then((url) => {
      helpUrl = typeof url === 'string' ? url : '';
      menuModelStore.set(buildMenuModel(helpUrl));
      return menu.setAsAppMenu(menuModelStore.get());
    })
    .catch((e) => console.error('[menu] initMenu failed:', e));
  return off;
}

/**
 * The window-wide key handler: the shortcut rules first, then the menu's accelerators. A key a
 * view's handler already took (it prevented the default) is neither.
 */
export function onWindowKey(e: KeyboardEvent): void {
  if (e.defaultPrevented) return;
  const taken = handleShortcutKey(e, {
    workspace: () => currentWorkspace.get(),
    setWorkspace,
    dialogOpen: () => shortcutsModalOpen.get(),
    setDialogOpen: (open) => shortcutsModalOpen.set(open),
    dispatch: (name, detail) => dispatchAppEvent(name, detail),
    mac: isMac,
  });
  if (taken || e.defaultPrevented) return;
  const accel = acceleratorOf(e, isMac);
  const id = accel ? accelerators.get(accel) : undefined;
  if (!id) return;
  e.preventDefault();
  runMenuItem(id);
}
