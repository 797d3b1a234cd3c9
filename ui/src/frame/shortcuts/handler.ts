// The one window-wide key handler: workspace keys and the shortcuts dialog act here, every
// other shortcut becomes a "zorvi:" window event for the view concerned.
import type { WorkspaceId } from '../stores';

export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: unknown;
  /** A handler before this one took the key. */
  defaultPrevented?: boolean;
  preventDefault(): void;
}

export interface ShortcutContext {
  workspace(): WorkspaceId;
  setWorkspace(id: WorkspaceId): void;
  dialogOpen(): boolean;
  setDialogOpen(open: boolean): void;
  dispatch(name: string, detail?: Record<string, unknown>): void;
  /** The command key is Cmd instead of Ctrl. */
  mac: boolean;
}

const NOT_TEXT_INPUT_TYPES = new Set([
  'checkbox',
  'radio',
  'range',
  'button',
  'submit',
  'reset',
  'file',
  'color',
  'image',
]);
const TEXT_ROLES = new Set(['textbox', 'searchbox', 'combobox']);

interface ElementLike {
  nodeType: number;
  tagName: string;
  type?: string;
  isContentEditable?: boolean;
  getAttribute?(name: string): string | null;
  closest?(selector: string): unknown;
}

function isElement(t: unknown): t is ElementLike {
  return (
    typeof t === 'object' &&
    t !== null &&
    (t as ElementLike).nodeType === 1 &&
    typeof (t as ElementLike).tagName === 'string'
  );
}

/** Whether a key event's target takes typed text (single-key shortcuts stay away from it). */
export function isTextInputTarget(target: unknown): boolean {
  if (!isElement(target)) return false;
  const tag = target.tagName.toUpperCase();
  if (tag === 'INPUT') return !NOT_TEXT_INPUT_TYPES.has((target.type ?? 'text').toLowerCase());
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  const attr = (name: string) => target.getAttribute?.(name) ?? null;
  if (target.isContentEditable || attr('contenteditable') === 'true') return true;
  const role = attr('role');
  if (role !== null && TEXT_ROLES.has(role)) return true;
  return Boolean(target.closest?.('[data-code-editor]'));
}

// Controls that act on Space and Enter themselves: a press, a toggle, a pick-up of a row.
const PRESS_ROLES = new Set([
  'button',
  'checkbox',
  'switch',
  'radio',
  'slider',
  'menuitem',
  'menuitemcheckbox',
  'menuitemradio',
  'option',
  'row',
  'treeitem',
  'gridcell',
  'tab',
]);
// Controls that move on the arrow keys (and a slider on its paging keys too).
const ARROW_ROLES = new Set([
  'slider',
  'spinbutton',
  'radio',
  'menuitem',
  'menuitemcheckbox',
  'menuitemradio',
  'option',
  'tab',
]);
const PRESS_KEYS = new Set([' ', 'Enter']);
const ARROW_KEYS = new Set([
  'ArrowUp',
  'ArrowDown',
  'ArrowLeft',
  'ArrowRight',
  'Home',
  'End',
  'PageUp',
  'PageDown',
]);

/**
 * Whether the focused element is a control that handles this key itself (Space or Enter on a
 * button-like control, an arrow on a slider or a sortable list's row), so no shortcut may also
 * act on it: Space on a cart pad fires the pad and must not pause the deck on air.
 */
export function controlTakesKey(target: unknown, key: string): boolean {
  if (!isElement(target)) return false;
  const press = PRESS_KEYS.has(key);
  const arrow = ARROW_KEYS.has(key);
  if (!press && !arrow) return false;
  const tag = target.tagName.toUpperCase();
  const attr = (name: string) => target.getAttribute?.(name) ?? null;
  if (tag === 'INPUT') {
    const type = (target.type ?? 'text').toLowerCase();
    if (type === 'range' || type === 'radio') return true;
    return press && NOT_TEXT_INPUT_TYPES.has(type);
  }
  if (press && (tag === 'BUTTON' || tag === 'SUMMARY')) return true;
  if (press && tag === 'A' && key === 'Enter' && attr('href') !== null) return true;
  const role = attr('role');
  if (press && role !== null && PRESS_ROLES.has(role)) return true;
  if (arrow && role !== null && ARROW_ROLES.has(role)) return true;
  return arrow && attr('aria-roledescription') === 'sortable';
}

export function isMacPlatform(platform: string, userAgent: string): boolean {
  return platform.startsWith('Mac') || userAgent.includes('Mac');
}

const WORKSPACE_KEYS: Record<string, WorkspaceId> = {
  '1': 'broadcast',
  '2': 'library',
  '3': 'playlists',
  '4': 'schedule',
  '5': 'system',
  ',': 'system',
};

const F_KEYS: Record<string, [plain: string, shifted?: string]> = {
  F1: ['zorvi:deck-a-play-pause', 'zorvi:deck-a-stop'],
  F2: ['zorvi:deck-b-play-pause', 'zorvi:deck-b-stop'],
  F3: ['zorvi:crossfade'],
  F4: ['zorvi:toggle-mic'],
  F5: ['zorvi:deck-a-pfl'],
  F6: ['zorvi:deck-b-pfl'],
  F7: ['zorvi:toggle-automation'],
  F8: ['zorvi:toggle-timer'],
};

const LIVE_SINGLE_KEYS: Record<string, string> = {
  ' ': 'zorvi:deck-active-play-pause',
  x: 'zorvi:crossfade',
  m: 'zorvi:toggle-mic',
  p: 'zorvi:deck-a-pfl',
  '[': 'zorvi:deck-b-pfl',
  ']': 'zorvi:toggle-automation',
};

const COMMAND_LETTERS: Partial<Record<WorkspaceId, Record<string, string>>> = {
  library: {
    o: 'zorvi:import-tracks',
    r: 'zorvi:scan-library',
    f: 'zorvi:focus-search',
    n: 'zorvi:library-new-category',
  },
  playlists: { n: 'zorvi:playlist-new', s: 'zorvi:playlist-save', f: 'zorvi:focus-search' },
  schedule: { n: 'zorvi:schedule-new' },
};

const SCHEDULE_PLAIN_KEYS: Record<string, string> = {
  t: 'zorvi:schedule-today',
  ArrowLeft: 'zorvi:schedule-prev-month',
  ArrowRight: 'zorvi:schedule-next-month',
};

function blur(target: unknown): void {
  const t = target as { blur?: () => void };
  if (typeof t.blur === 'function') t.blur();
}

/**
 * Answers whether a rule took the key (the menu's accelerators get the keys left over). A key
 * that a view's handler prevented, or that the focused control handles itself, is no shortcut:
 * the caller listens on the window in the bubble phase, so every element's handler ran first.
 */
export function handleShortcutKey(e: KeyEventLike, ctx: ShortcutContext): boolean {
  if (e.defaultPrevented || controlTakesKey(e.target, e.key)) return false;
  const text = isTextInputTarget(e.target);
  const cmd = ctx.mac ? e.metaKey : e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const fire = (name: string, detail?: Record<string, unknown>) => {
    e.preventDefault();
    ctx.dispatch(name, detail);
    return true;
  };

  if (key === 'Escape') {
    if (ctx.dialogOpen()) {
      e.preventDefault();
      ctx.setDialogOpen(false);
    } else if (text) {
      blur(e.target);
    } else {
      ctx.dispatch('zorvi:escape');
    }
    return true;
  }
  if ((cmd && (key === '/' || key === '?')) || (key === '?' && !cmd && !e.altKey && !text)) {
    e.preventDefault();
    ctx.setDialogOpen(!ctx.dialogOpen());
    return true;
  }
  if (cmd && !e.altKey && !e.shiftKey && key in WORKSPACE_KEYS) {
    e.preventDefault();
    ctx.setWorkspace(WORKSPACE_KEYS[key]);
    return true;
  }

  const ws = ctx.workspace();
  if (ws === 'broadcast') {
    if (cmd && e.shiftKey && !e.altKey) {
      if (key === 'b') return fire('zorvi:broadcast-start');
      if (key === 's') return fire('zorvi:broadcast-stop');
    }
    if (text) return false;
    const f = F_KEYS[key];
    if (f) return fire(e.shiftKey && f[1] ? f[1] : f[0]);
    if (cmd || e.altKey || e.shiftKey) return false;
    if (key in LIVE_SINGLE_KEYS) return fire(LIVE_SINGLE_KEYS[key]);
    if (key.length === 1 && key >= '0' && key <= '9') {
      // The digit keeps its default: the pad fires, and nothing else is taken from the key.
      const index = key === '0' ? 9 : Number(key) - 1;
      ctx.dispatch('zorvi:cart-trigger', { index, key });
      return true;
    }
    return false;
  }
  const letters = COMMAND_LETTERS[ws];
  if (!letters) return false; // the settings workspace has no shortcuts of its own
  const plain = !cmd && !e.altKey && !e.shiftKey && !(ctx.mac ? e.ctrlKey : e.metaKey);
  if (cmd && !e.shiftKey && !e.altKey && key in letters) return fire(letters[key]);
  if (ws === 'playlists' && cmd && e.shiftKey && !e.altKey && key === 'a')
    return fire('zorvi:playlist-add-library');
  if (text || !plain) return false;
  if ((ws === 'library' || ws === 'playlists') && key === '/') return fire('zorvi:focus-search');
  if (ws === 'schedule' && key in SCHEDULE_PLAIN_KEYS) return fire(SCHEDULE_PLAIN_KEYS[key]);
  return false;
}

/**
 * The key as a menu accelerator is written ("Ctrl+Shift+A", "F11"), or null for a key no
 * accelerator can name: only command-key chords and function keys.
 */
export function acceleratorOf(e: KeyEventLike, mac: boolean): string | null {
  const cmd = mac ? e.metaKey : e.ctrlKey;
  const fkey = /^F\d{1,2}$/.test(e.key);
  if (!cmd && !fkey) return null;
  const parts: string[] = [];
  if (cmd) parts.push('Ctrl');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  parts.push(e.key.length === 1 ? e.key.toUpperCase() : e.key);
  return parts.join('+');
}
