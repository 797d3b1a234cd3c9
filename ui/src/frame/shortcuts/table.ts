// The shortcut table the dialog shows, in the order it shows it. What a key press does is
// decided by the handler; this table is what the operator reads.
export type ShortcutCategory = 'global' | 'broadcast' | 'library' | 'playlists' | 'schedule';

export interface KeyboardShortcut {
  id: string;
  title: string;
  description: string;
  category: ShortcutCategory;
  /** Key names on macOS ("Cmd" is the command key). */
  keys: string[];
  /** Key names on Windows and Linux where they differ. */
  winKeys?: string[];
  scope: string;
  actionEvent?: string;
  requiresNoTextInput?: boolean;
}

const G = 'Global';
const LB = 'Live Broadcast';
const LIB = 'Content Library';
const PL = 'Playlists';
const SCH = 'Schedule';

type Row = [
  id: string,
  title: string,
  description: string,
  category: ShortcutCategory,
  keys: string[],
  scope: string,
  actionEvent?: string,
  noText?: boolean,
  winKeys?: string[],
];

const ROWS: Row[] = [
  [
    'ws-broadcast',
    'Live Broadcast Workspace',
    'Switch to the primary Live Broadcast studio view',
    'global',
    ['Cmd', '1'],
    G,
  ],
  [
    'ws-library',
    'Content Library Workspace',
    'Switch to audio file and category management',
    'global',
    ['Cmd', '2'],
    G,
  ],
  [
    'ws-playlists',
    'Playlist Management Workspace',
    'Switch to playlist and clock builder',
    'global',
    ['Cmd', '3'],
    G,
  ],
  [
    'ws-schedule',
    'Programming Workspace',
    'Switch to program scheduling grid and calendar',
    'global',
    ['Cmd', '4'],
    G,
  ],
  [
    'ws-system',
    'Studio Settings Workspace',
    'Open audio routing, streaming outputs, devices, and studio configuration',
    'global',
    ['Cmd', '5'],
    G,
  ],
  [
    'global-fullscreen',
    'Toggle Full Screen',
    'Expand or restore application window fullscreen mode',
    'global',
    ['Ctrl', 'Cmd', 'F'],
    G,
    'zorvi:toggle-fullscreen',
    undefined,
    ['F11'],
  ],
  [
    'global-shortcuts-help',
    'Keyboard Shortcuts Map',
    'Display this interactive keyboard shortcuts cheat sheet',
    'global',
    ['Cmd', '/'],
    G,
    'zorvi:open-shortcuts',
  ],
  [
    'global-escape',
    'Close Modal / Unfocus',
    'Close top-most overlay, modal, context menu, or clear search focus',
    'global',
    ['Esc'],
    G,
    'zorvi:escape',
  ],
  [
    'lb-start-broadcast',
    'Start Live Broadcast',
    'Engage streaming outputs to Icecast, Shoutcast, and recorders',
    'broadcast',
    ['Cmd', 'Shift', 'B'],
    LB,
    'zorvi:broadcast-start',
  ],
  [
    'lb-stop-broadcast',
    'Stop Live Broadcast',
    'Disengage streaming outputs and stop remote feeds',
    'broadcast',
    ['Cmd', 'Shift', 'S'],
    LB,
    'zorvi:broadcast-stop',
  ],
  [
    'lb-play-pause-active',
    'Play / Pause Active Deck',
    'Toggle play/pause on the currently playing deck (Deck A/B)',
    'broadcast',
    ['Space'],
    LB,
    'zorvi:deck-active-play-pause',
    true,
  ],
  [
    'lb-play-deck-a',
    'Play / Pause Deck A',
    'Toggle playback on Deck A',
    'broadcast',
    ['F1'],
    LB,
    'zorvi:deck-a-play-pause',
  ],
  [
    'lb-stop-deck-a',
    'Cue / Stop Deck A',
    'Stop Deck A and rewind to starting cue point',
    'broadcast',
    ['Shift', 'F1'],
    LB,
    'zorvi:deck-a-stop',
  ],
  [
    'lb-play-deck-b',
    'Play / Pause Deck B',
    'Toggle playback on Deck B',
    'broadcast',
    ['F2'],
    LB,
    'zorvi:deck-b-play-pause',
  ],
  [
    'lb-stop-deck-b',
    'Cue / Stop Deck B',
    'Stop Deck B and rewind to starting cue point',
    'broadcast',
    ['Shift', 'F2'],
    LB,
    'zorvi:deck-b-stop',
  ],
  [
    'lb-crossfade',
    'Auto-Crossfade Transition',
    'Trigger automated crossfade to next deck immediately',
    'broadcast',
    ['F3'],
    LB,
    'zorvi:crossfade',
  ],
  [
    'lb-crossfade-x',
    'Quick Crossfade (Key X)',
    'Single-key auto-transition trigger',
    'broadcast',
    ['X'],
    LB,
    'zorvi:crossfade',
    true,
  ],
  [
    'lb-mic-toggle',
    'Toggle Microphone',
    'Toggle live microphone ducking',
    'broadcast',
    ['F4'],
    LB,
    'zorvi:toggle-mic',
  ],
  [
    'lb-mic-toggle-m',
    'Quick Mic Toggle (Key M)',
    'Single-key live microphone switch',
    'broadcast',
    ['M'],
    LB,
    'zorvi:toggle-mic',
    true,
  ],
  [
    'lb-pfl-deck-a',
    'Toggle PFL Deck A',
    'Toggle Pre-Fade Listen on Deck A to headphone monitor',
    'broadcast',
    ['F5'],
    LB,
    'zorvi:deck-a-pfl',
  ],
  [
    'lb-pfl-deck-a-p',
    'Quick PFL Deck A (Key P)',
    'Single-key Pre-Fade Listen for Deck A',
    'broadcast',
    ['P'],
    LB,
    'zorvi:deck-a-pfl',
    true,
  ],
  [
    'lb-pfl-deck-b',
    'Toggle PFL Deck B',
    'Toggle Pre-Fade Listen on Deck B to headphone monitor',
    'broadcast',
    ['F6'],
    LB,
    'zorvi:deck-b-pfl',
  ],
  [
    'lb-pfl-deck-b-bracket',
    'Quick PFL Deck B (Key [)',
    'Single-key Pre-Fade Listen for Deck B',
    'broadcast',
    ['['],
    LB,
    'zorvi:deck-b-pfl',
    true,
  ],
  [
    'lb-auto-dj',
    'Toggle Auto-DJ Automation',
    'Toggle automatic queue-advancing and segue execution',
    'broadcast',
    ['F7'],
    LB,
    'zorvi:toggle-automation',
  ],
  [
    'lb-auto-dj-bracket',
    'Quick Auto-DJ (Key ])',
    'Single-key Auto-DJ toggle',
    'broadcast',
    [']'],
    LB,
    'zorvi:toggle-automation',
    true,
  ],
  [
    'lb-timer-quick',
    'Segment Timer Quick Toggle',
    'Open or reset talk segment countdown timer',
    'broadcast',
    ['F8'],
    LB,
    'zorvi:toggle-timer',
  ],
  [
    'lb-cart-triggers',
    'Trigger Cart Wall Pads 1–10',
    'Instantly fire jingles, sound effects, and drop pads',
    'broadcast',
    ['1', '…', '9', '0'],
    LB,
    'zorvi:cart-trigger',
    true,
  ],
  [
    'lb-script-page-nav',
    'Script Cues Page Navigation',
    'Advance or reverse through show script cue cards',
    'broadcast',
    ['PageUp', 'PageDown'],
    LB,
    undefined,
    false,
  ],
  [
    'lib-import',
    'Import Audio Tracks',
    'Open native file dialog to import audio files into library',
    'library',
    ['Cmd', 'O'],
    LIB,
    'zorvi:import-tracks',
  ],
  [
    'lib-scan',
    'Rescan Library Folder',
    'Trigger directory scan for new and updated audio files',
    'library',
    ['Cmd', 'R'],
    LIB,
    'zorvi:scan-library',
  ],
  [
    'lib-focus-search',
    'Focus Search',
    'Quickly filter library tracks by title, artist, or tags',
    'library',
    ['Cmd', 'F'],
    LIB,
    'zorvi:focus-search',
  ],
  [
    'lib-focus-search-slash',
    'Quick Search (Key /)',
    'Single-key search input focus',
    'library',
    ['/'],
    LIB,
    'zorvi:focus-search',
    true,
  ],
  [
    'lib-new-category',
    'New Folder / Category',
    'Open creation modal for new content category folder',
    'library',
    ['Cmd', 'N'],
    LIB,
    'zorvi:library-new-category',
  ],
  [
    'pl-new-playlist',
    'New Playlist',
    'Open modal to create a standard, smart, or script playlist',
    'playlists',
    ['Cmd', 'N'],
    PL,
    'zorvi:playlist-new',
  ],
  [
    'pl-save-playlist',
    'Save Playlist',
    'Commit order, metadata, and crossfade segue changes',
    'playlists',
    ['Cmd', 'S'],
    PL,
    'zorvi:playlist-save',
  ],
  [
    'pl-add-tracks',
    'Add Tracks from Library',
    'Open full library browser modal to insert tracks into playlist',
    'playlists',
    ['Cmd', 'Shift', 'A'],
    PL,
    'zorvi:playlist-add-library',
  ],
  [
    'pl-focus-search',
    'Focus Search',
    'Filter playlist list',
    'playlists',
    ['Cmd', 'F'],
    PL,
    'zorvi:focus-search',
  ],
  [
    'pl-focus-search-slash',
    'Quick Search (Key /)',
    'Single-key search input focus',
    'playlists',
    ['/'],
    PL,
    'zorvi:focus-search',
    true,
  ],
  [
    'sch-new-block',
    'Quick Add Schedule Block',
    'Open quick schedule entry modal for new show or broadcast block',
    'schedule',
    ['Cmd', 'N'],
    SCH,
    'zorvi:schedule-new',
  ],
  [
    'sch-today',
    'Jump to Current Day / Month',
    'Reset schedule calendar view to today',
    'schedule',
    ['T'],
    SCH,
    'zorvi:schedule-today',
    true,
  ],
  [
    'sch-prev-month',
    'Previous Month',
    'Navigate schedule view to previous month',
    'schedule',
    ['←'],
    SCH,
    'zorvi:schedule-prev-month',
    true,
  ],
  [
    'sch-next-month',
    'Next Month',
    'Navigate schedule view to next month',
    'schedule',
    ['→'],
    SCH,
    'zorvi:schedule-next-month',
    true,
  ],
];

export const SHORTCUTS: readonly KeyboardShortcut[] = ROWS.map(
  ([id, title, description, category, keys, scope, actionEvent, noText, winKeys]) => {
    const s: KeyboardShortcut = { id, title, description, category, keys, scope };
    if (winKeys) s.winKeys = winKeys;
    if (actionEvent) s.actionEvent = actionEvent;
    if (noText !== undefined) s.requiresNoTextInput = noText;
    return s;
  },
);

const MAC_GLYPHS: Record<string, string> = {
  Cmd: '⌘',
  Shift: '⇧',
  Option: '⌥',
  Ctrl: '⌃',
  Enter: '↵',
  Escape: 'Esc',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
};

/** The key caps one entry shows on this platform. */
export function displayKeys(s: KeyboardShortcut, mac: boolean): string[] {
  if (mac) return s.keys.map((k) => MAC_GLYPHS[k] ?? k);
  return (s.winKeys ?? s.keys).map((k) => (k === 'Cmd' ? 'Ctrl' : k === 'Option' ? 'Alt' : k));
}

export const SHORTCUT_TABS: readonly { id: ShortcutCategory | 'all'; label: string }[] = [
  { id: 'all', label: 'All Shortcuts' },
  { id: 'global', label: 'Global & Core' },
  { id: 'broadcast', label: 'Live Broadcast' },
  { id: 'library', label: 'Library' },
  { id: 'playlists', label: 'Playlists' },
  { id: 'schedule', label: 'Programming' },
];

/** The entries the dialog lists for a tab and a search text, in table order. */
export function filterShortcuts(
  tab: ShortcutCategory | 'all',
  search: string,
  mac: boolean,
): KeyboardShortcut[] {
  const q = search.trim() === '' ? '' : search.toLowerCase();
  return SHORTCUTS.filter((s) => {
    if (tab !== 'all' && s.category !== tab) return false;
    if (!q) return true;
    const hay = [s.title, s.description, s.scope, ...displayKeys(s, mac)];
    return hay.some((h) => h.toLowerCase().includes(q));
  });
}
