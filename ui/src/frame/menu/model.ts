// The application menu as the page hands it to the shell: the native menu bar in the window,
// the in-page strip in a browser. The shell shows accelerators only; the page's key handler
// and the item actions do the work.
export type PredefinedItem =
  'quit' | 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'select_all' | 'about';

export type MenuEntry =
  | { kind: 'item'; id: string; text: string; accelerator?: string; enabled: boolean }
  | { kind: 'separator' }
  | { kind: 'predefined'; item: PredefinedItem }
  | { kind: 'submenu'; text: string; items: MenuEntry[] };

export interface MenuModel {
  menus: { text: string; items: MenuEntry[] }[];
}

const item = (id: string, text: string, accelerator?: string, enabled = true): MenuEntry =>
  accelerator
    ? { kind: 'item', id, text, accelerator, enabled }
    : { kind: 'item', id, text, enabled };
const line: MenuEntry = { kind: 'separator' };
const platform = (p: PredefinedItem): MenuEntry => ({ kind: 'predefined', item: p });

/** `helpUrl`: the build's help page; empty disables its item. */
export function buildMenuModel(helpUrl = ''): MenuModel {
  return {
    menus: [
      {
        text: 'File',
        items: [
          item('import-audio', 'Import Audio Files…', 'Ctrl+O'),
          item('open-recordings', 'Open Broadcast Recordings Folder'),
          line,
          item('new-playlist', 'New Playlist…', 'Ctrl+N'),
          line,
          item('settings-win', 'Studio Settings…', 'Ctrl+,'),
          line,
          platform('quit'),
        ],
      },
      {
        text: 'Edit',
        items: [
          platform('undo'),
          platform('redo'),
          line,
          platform('cut'),
          platform('copy'),
          platform('paste'),
          platform('select_all'),
          line,
          item('edit-find', 'Find in Library / Playlists', 'Ctrl+F'),
        ],
      },
      {
        text: 'View',
        items: [
          item('view-broadcast', 'Live Broadcast', 'Ctrl+1'),
          item('view-library', 'Content Library', 'Ctrl+2'),
          item('view-playlists', 'Playlists', 'Ctrl+3'),
          item('view-programming', 'Programming', 'Ctrl+4'),
          item('view-settings', 'Studio Settings', 'Ctrl+5'),
          line,
          item('toggle-fullscreen', 'Toggle Full Screen', 'F11'),
        ],
      },
      {
        text: 'Help',
        items: [
          item('about-zorvi-win', 'About zorvi'),
          item('check-updates-win', 'Check for Updates…'),
          line,
          item('help-shortcuts', 'Keyboard Shortcuts…', 'Ctrl+/'),
          item('help-support', 'Report an Issue / Support…', undefined, helpUrl !== ''),
          line,
          item('help-eula', 'Terms of Service (EULA)…'),
          item('help-third-party', 'Third-Party & Open Source Notices…'),
        ],
      },
    ],
  };
}

export const PREDEFINED_TEXT: Record<PredefinedItem, string> = {
  quit: 'Quit',
  undo: 'Undo',
  redo: 'Redo',
  cut: 'Cut',
  copy: 'Copy',
  paste: 'Paste',
  select_all: 'Select All',
  about: 'About',
};

/** Every accelerator of the model with the item it stands for, e.g. "Ctrl+N" → "new-playlist". */
export function menuAccelerators(model: MenuModel): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (items: MenuEntry[]) => {
    for (const e of items) {
      if (e.kind === 'item' && e.accelerator && e.enabled) out.set(e.accelerator, e.id);
      else if (e.kind === 'submenu') walk(e.items);
    }
  };
  for (const m of model.menus) walk(m.items);
  return out;
}
