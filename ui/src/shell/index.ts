// The page's only door to the studio: commands, events, and the shell's window, dialog and
// app services. The connection starts when this module is first imported.
import {
  Bridge,
  LOST_TEXT,
  type BridgeStatus,
  type EventHandler,
  type FlushHandler,
  type SocketLike,
} from './bridge';
import type { CommandName, PluginCommand } from './commands';
import { takeLaunchToken } from './token';

export { LOST_TEXT, SUPERSEDED_TEXT } from './bridge';
export type { BridgeStatus, ShellMode } from './bridge';
export { COMMAND_NAMES, type CommandName, type PluginCommand } from './commands';

function sessionStore(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

const token = takeLaunchToken({
  location: window.location,
  history: window.history,
  storage: sessionStore(),
});

const bridge = new Bridge({
  // Same host as the page: the shell checks that Origin and Host name the studio itself.
  url: `ws://${window.location.host}/ipc/ws`,
  token,
  // Set by the window's start-up script; a browser tab never has it.
  windowKey: (window as unknown as { __zorviWindowKey?: string }).__zorviWindowKey ?? null,
  createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
});
bridge.start();

export function invoke<T = unknown>(cmd: CommandName | PluginCommand, args?: unknown): Promise<T> {
  return bridge.invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: (payload: T, event: string) => void) {
  return bridge.listen(event, handler as EventHandler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge.emit(event, payload);
}

export const connection = {
  get status(): BridgeStatus {
    return bridge.status;
  },
  get mode() {
    return bridge.mode;
  },
  get testHooks() {
    return bridge.testHooks;
  },
  onStatus: (watcher: (s: BridgeStatus) => void) => bridge.onStatus(watcher),
  /** Registers work that must finish before the studio closes or restarts. */
  onFlushRequest: (handler: FlushHandler) => bridge.onFlushRequest(handler),
  /** Activations of the native menu's items, by id. */
  onMenu: (handler: (id: string) => void) => bridge.onMenu(handler),
};

export const window_ = {
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  maximize: () => invoke<void>('plugin:window|maximize'),
  unmaximize: () => invoke<void>('plugin:window|unmaximize'),
  async isFullscreen(): Promise<boolean> {
    if (bridge.mode === 'window') return invoke<boolean>('plugin:window|is_fullscreen');
    return document.fullscreenElement !== null;
  },
  /** In a browser this must run inside the key or pointer gesture that asked for it. */
  async setFullscreen(value: boolean): Promise<void> {
    if (bridge.mode === 'window') return invoke<void>('plugin:window|set_fullscreen', { value });
    if (value && !document.fullscreenElement) await document.documentElement.requestFullscreen();
    else if (!value && document.fullscreenElement) await document.exitFullscreen();
  },
};
export { window_ as window };

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

/** What the shell answers when the page is to show its own chooser. */
export interface InPageChooserRequest {
  inPageChooser: { startDir: string };
}

export interface InPageDialogs {
  message(text: string, options: MessageDialogOptions): Promise<void>;
  chooser(
    startDir: string,
    options: OpenDialogOptions,
    listDir: (path: string) => Promise<DirListing>,
  ): Promise<string | string[] | null>;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: { name: string; dir: boolean }[];
}

let inPage: InPageDialogs | null = null;

/** The frame provides the in-page message box and file chooser. */
export function provideInPageDialogs(dialogs: InPageDialogs): void {
  inPage = dialogs;
}

function isChooserRequest(v: unknown): v is InPageChooserRequest {
  if (v === null || typeof v !== 'object') return false;
  const c = (v as Record<string, unknown>).inPageChooser;
  return (
    c !== null &&
    typeof c === 'object' &&
    typeof (c as { startDir?: unknown }).startDir === 'string'
  );
}

export const dialog = {
  /** Resolves with the chosen path (or paths with `multiple`), or null when cancelled. */
  async open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    const answer = await invoke<unknown>('plugin:dialog|open', { options });
    if (isChooserRequest(answer)) {
      if (!inPage) return null;
      return inPage.chooser(answer.inPageChooser.startDir, options, (path) =>
        invoke<DirListing>('plugin:dialog|list_dir', { path }),
      );
    }
    return answer as string | string[] | null;
  },
  async message(text: string, options: MessageDialogOptions = {}): Promise<void> {
    if (bridge.mode === 'window') {
      await invoke<void>('plugin:dialog|message', { message: text, ...options });
      return;
    }
    if (inPage) await inPage.message(text, options);
  },
};

export const app = {
  getVersion: () => invoke<string>('plugin:app|version'),
  /** The build's help and support address, "" when it has none. */
  getHelpUrl: () => invoke<string>('plugin:app|help_url'),
  /**
   * Restarts the program after the same flush the close request gets. A browser tab loads the
   * page again once the studio is back, so it shows the program that now runs (a window gets a
   * new page anyway).
   */
  async restart(): Promise<void> {
    await bridge.flushAll();
    try {
      await invoke<void>('restart_app');
    } catch (e) {
      // Never answered: the socket closing is the program executing itself again.
      if (e !== LOST_TEXT) throw e;
    }
    await new Promise<void>((resolve) => {
      const off = bridge.onStatus((s) => {
        if (s !== 'ready') return;
        off();
        resolve();
      });
    });
    window.location.reload();
  },
};

export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

export const updater = {
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  /** Resolves once the package is verified and staged; "updater:progress" reports meanwhile. */
  async downloadAndInstall(onProgress: (event: unknown) => void): Promise<void> {
    const off = listen('updater:progress', onProgress);
    try {
      await invoke<void>('plugin:updater|download_and_install');
    } finally {
      off();
    }
  },
};

export const menu = {
  /** Replaces the application menu with the page's whole model. */
  setAsAppMenu: (model: unknown) => invoke<void>('plugin:menu|set_as_app_menu', model),
};
