// What each menu item does. The native menu and the in-page strip both end here, by id.
import type { PredefinedItem } from './model';
import type { WorkspaceId } from '../stores';

export interface MenuActionContext {
  setWorkspace(id: WorkspaceId): void;
  dispatch(name: string): void;
  emit(event: string, payload?: unknown): void;
  invoke(cmd: 'open_recordings_folder'): Promise<unknown>;
  isFullscreen(): Promise<boolean>;
  setFullscreen(value: boolean): Promise<void>;
  manualUpdateCheck(): void;
  openHelp(): void;
  setTimeout(fn: () => void, ms: number): unknown;
  error(...args: unknown[]): void;
}

// The view of the new workspace mounts first, then hears the event.
const SWITCH_THEN_DISPATCH_MS = 60;

const WORKSPACE_ITEMS: Record<string, WorkspaceId> = {
  'settings-win': 'system',
  'view-broadcast': 'broadcast',
  'view-library': 'library',
  'view-playlists': 'playlists',
  'view-programming': 'schedule',
  'view-settings': 'system',
};

/** Runs the item `id`; answers false for an id the menu does not have. */
export function runMenuAction(id: string, ctx: MenuActionContext): boolean {
  const later = (ws: WorkspaceId, event: string) => {
    ctx.setWorkspace(ws);
    ctx.setTimeout(() => ctx.dispatch(event), SWITCH_THEN_DISPATCH_MS);
  };
  if (id in WORKSPACE_ITEMS) {
    ctx.setWorkspace(WORKSPACE_ITEMS[id]);
    return true;
  }
  switch (id) {
    case 'import-audio':
      later('library', 'zorvi:import-tracks');
      return true;
    case 'new-playlist':
      later('playlists', 'zorvi:playlist-new');
      return true;
    case 'open-recordings':
      ctx
        .invoke('open_recordings_folder')
        .catch((e) => ctx.error('Failed to open recordings folder:', e));
      return true;
    case 'edit-find':
      ctx.dispatch('zorvi:focus-search');
      return true;
    case 'toggle-fullscreen':
      ctx
        .isFullscreen()
        .then((on) => ctx.setFullscreen(!on))
        .catch((e) => ctx.error('[menu] full screen failed:', e));
      return true;
    case 'about-zorvi-win':
      ctx.emit('menu:open-about');
      return true;
    case 'check-updates-win':
      ctx.manualUpdateCheck();
      return true;
    case 'help-shortcuts':
      ctx.emit('menu:open-shortcuts');
      return true;
    case 'help-support':
      ctx.openHelp();
      return true;
    case 'help-eula':
      ctx.emit('menu:open-legal', { tab: 'terms' });
      return true;
    case 'help-third-party':
      ctx.emit('menu:open-legal', { tab: 'third-party' });
      return true;
  }
  return false;
}

/** The in-page strip's platform items: the page's own editing commands. */
export function runPredefinedInPage(item: PredefinedItem, ctx: { emit(e: string): void }): void {
  const commands: Partial<Record<PredefinedItem, string>> = {
    undo: 'undo',
    redo: 'redo',
    cut: 'cut',
    copy: 'copy',
    select_all: 'selectAll',
  };
  if (item === 'about') return ctx.emit('menu:open-about');
  const command = commands[item];
  // Quit and Paste have no page equivalent: a browser tab can neither close the studio
  // nor read the clipboard from a menu.
  if (command) document.execCommand(command);
}
