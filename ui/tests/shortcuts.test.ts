import { describe, expect, it } from 'vitest';
import {
  handleShortcutKey,
  isMacPlatform,
  isTextInputTarget,
  type ShortcutContext,
} from '../src/frame/shortcuts/handler';
import { filterShortcuts, displayKeys, SHORTCUTS } from '../src/frame/shortcuts/table';
import type { WorkspaceId } from '../src/frame/stores';

// A page element as far as the handler looks at one.
function el(
  tagName: string,
  props: Record<string, unknown> = {},
  attrs: Record<string, string> = {},
) {
  let blurred = false;
  return {
    nodeType: 1,
    tagName,
    ...props,
    getAttribute: (n: string) => attrs[n] ?? null,
    closest: (sel: string) => (sel === '[data-code-editor]' && props.inEditor ? {} : null),
    blur: () => void (blurred = true),
    get blurred() {
      return blurred;
    },
  };
}
const FIELD = el('INPUT', { type: 'text' });
const BODY = el('BODY');

type Mods = '' | 'ctrl' | 'shift' | 'ctrl+shift' | 'alt' | 'meta';

interface Outcome {
  workspace: WorkspaceId;
  dialog: boolean;
  events: [string, unknown][];
  prevented: boolean;
}

function press(
  key: string,
  {
    mods = '' as Mods,
    workspace = 'broadcast' as WorkspaceId,
    text = false,
    dialog = false,
    mac = false,
    target = undefined as unknown,
    handled = false,
  } = {},
): Outcome {
  const out: Outcome = { workspace, dialog, events: [], prevented: false };
  const ctx: ShortcutContext = {
    workspace: () => out.workspace,
    setWorkspace: (w) => void (out.workspace = w),
    dialogOpen: () => out.dialog,
    setDialogOpen: (o) => void (out.dialog = o),
    dispatch: (name, detail) => void out.events.push([name, detail]),
    mac,
  };
  const m = mods.split('+');
  handleShortcutKey(
    {
      key,
      ctrlKey: m.includes('ctrl'),
      metaKey: m.includes('meta'),
      shiftKey: m.includes('shift'),
      altKey: m.includes('alt'),
      target: target ?? (text ? FIELD : BODY),
      defaultPrevented: handled,
      preventDefault: () => void (out.prevented = true),
    },
    ctx,
  );
  return out;
}

describe('handleShortcutKey', () => {
  // [case, key, options, expected event (or null), default prevented, workspace afterwards]
  const cases: [
    string,
    string,
    Parameters<typeof press>[1],
    string | null,
    boolean,
    WorkspaceId?,
  ][] = [
    [
      'Ctrl+2 in a field switches to the library',
      '2',
      { mods: 'ctrl', text: true },
      null,
      true,
      'library',
    ],
    ['Ctrl+, opens the settings', ',', { mods: 'ctrl' }, null, true, 'system'],
    ['Ctrl+Shift+1 is no workspace key', '!', { mods: 'ctrl+shift' }, null, false, 'broadcast'],
    ['Cmd+3 on macOS', '3', { mods: 'meta', mac: true }, null, true, 'playlists'],
    [
      'Ctrl+3 on macOS is a pad, not a workspace',
      '3',
      { mods: 'ctrl', mac: true },
      'zorvi:cart-trigger',
      false,
      'broadcast',
    ],
    ['M in a Live field is typed', 'm', { text: true }, null, false],
    ['M outside a field toggles the mic', 'm', {}, 'zorvi:toggle-mic', true],
    ['Caps Lock M still matches', 'M', {}, 'zorvi:toggle-mic', true],
    ['Shift+M does not match a rule without Shift', 'M', { mods: 'shift' }, null, false],
    ['F1 in a Live field does nothing', 'F1', { text: true }, null, false],
    ['F1 plays deck A', 'F1', {}, 'zorvi:deck-a-play-pause', true],
    ['Shift+F1 stops deck A', 'F1', { mods: 'shift' }, 'zorvi:deck-a-stop', true],
    ['Ctrl+F2 ignores the modifier', 'F2', { mods: 'ctrl' }, 'zorvi:deck-b-play-pause', true],
    ['F8 toggles the timer', 'F8', {}, 'zorvi:toggle-timer', true],
    ["F11 is the menu's, never the page's", 'F11', {}, null, false],
    ['Space plays the active deck', ' ', {}, 'zorvi:deck-active-play-pause', true],
    ['[ is PFL of deck B', '[', {}, 'zorvi:deck-b-pfl', true],
    ['] toggles Auto DJ', ']', {}, 'zorvi:toggle-automation', true],
    [
      'Ctrl+Shift+B in a field starts the broadcast',
      'B',
      { mods: 'ctrl+shift', text: true },
      'zorvi:broadcast-start',
      true,
    ],
    ['Ctrl+Shift+S stops it', 'S', { mods: 'ctrl+shift' }, 'zorvi:broadcast-stop', true],
    [
      'Ctrl+Shift+B outside Live does nothing',
      'B',
      { mods: 'ctrl+shift', workspace: 'library' },
      null,
      false,
    ],
    ['digit in the library does nothing', '0', { workspace: 'library' }, null, false],
    ['digit in a Live field is typed', '3', { text: true }, null, false],
    ['Ctrl+N in Live: nothing from the table', 'n', { mods: 'ctrl' }, null, false],
    [
      'Ctrl+N in the library',
      'n',
      { mods: 'ctrl', workspace: 'library' },
      'zorvi:library-new-category',
      true,
    ],
    [
      'Ctrl+N in the playlists',
      'n',
      { mods: 'ctrl', workspace: 'playlists' },
      'zorvi:playlist-new',
      true,
    ],
    [
      'Ctrl+N in programming',
      'n',
      { mods: 'ctrl', workspace: 'schedule' },
      'zorvi:schedule-new',
      true,
    ],
    ['Ctrl+N in the settings', 'n', { mods: 'ctrl', workspace: 'system' }, null, false],
    ['Ctrl+Shift+N is not Ctrl+N', 'N', { mods: 'ctrl+shift', workspace: 'library' }, null, false],
    [
      'Ctrl+O in a library field imports',
      'o',
      { mods: 'ctrl', workspace: 'library', text: true },
      'zorvi:import-tracks',
      true,
    ],
    [
      'Ctrl+R rescans the library',
      'r',
      { mods: 'ctrl', workspace: 'library' },
      'zorvi:scan-library',
      true,
    ],
    ['/ in the library focuses search', '/', { workspace: 'library' }, 'zorvi:focus-search', true],
    ['/ in a library field is typed', '/', { workspace: 'library', text: true }, null, false],
    [
      'Ctrl+F in the playlists',
      'f',
      { mods: 'ctrl', workspace: 'playlists' },
      'zorvi:focus-search',
      true,
    ],
    [
      'Ctrl+S in the playlists',
      's',
      { mods: 'ctrl', workspace: 'playlists' },
      'zorvi:playlist-save',
      true,
    ],
    [
      'Ctrl+Shift+A in the playlists',
      'A',
      { mods: 'ctrl+shift', workspace: 'playlists' },
      'zorvi:playlist-add-library',
      true,
    ],
    [
      'Ctrl+A in the playlists is left to the page',
      'a',
      { mods: 'ctrl', workspace: 'playlists' },
      null,
      false,
    ],
    ['T in programming: today', 't', { workspace: 'schedule' }, 'zorvi:schedule-today', true],
    [
      'left arrow: previous month',
      'ArrowLeft',
      { workspace: 'schedule' },
      'zorvi:schedule-prev-month',
      true,
    ],
    [
      "right arrow in a field is the field's",
      'ArrowRight',
      { workspace: 'schedule', text: true },
      null,
      false,
    ],
    ['Alt+T is not T', 't', { mods: 'alt', workspace: 'schedule' }, null, false],
    ["PageDown is the script panel's", 'PageDown', {}, null, false],
  ];
  it.each(cases)('%s', (_name, key, opts, event, prevented, workspace) => {
    const out = press(key, opts);
    expect(out.events.map(([n]) => n)).toEqual(event ? [event] : []);
    expect(out.prevented).toBe(prevented);
    expect(out.workspace).toBe(workspace ?? opts?.workspace ?? 'broadcast');
  });

  it.each([
    ['1', 0],
    ['9', 8],
    ['0', 9],
  ] as const)('digit %s fires cart pad %i and keeps its default', (key, index) => {
    const out = press(key);
    expect(out.events).toEqual([['zorvi:cart-trigger', { index, key }]]);
    expect(out.prevented).toBe(false);
  });

  it.each([
    ['Shift+? outside a field', '?', { mods: 'shift' as Mods }, true],
    ['Ctrl+/ in a field', '/', { mods: 'ctrl' as Mods, text: true }, true],
    ['? typed in a field', '?', { mods: 'shift' as Mods, text: true }, false],
    ['Alt+? outside a field', '?', { mods: 'alt' as Mods }, false],
  ])('%s toggles the dialog: %s', (_n, key, opts, toggles) => {
    const out = press(key, opts);
    expect(out.dialog).toBe(toggles);
    expect(out.prevented).toBe(toggles);
    expect(out.events).toEqual([]);
    // A second press closes it again.
    if (toggles) expect(press(key, { ...opts, dialog: true }).dialog).toBe(false);
  });

  it('Escape closes the dialog first, then reaches the views', () => {
    const first = press('Escape', { dialog: true });
    expect(first).toMatchObject({ dialog: false, events: [], prevented: true });
    const second = press('Escape', { dialog: first.dialog });
    expect(second.events).toEqual([['zorvi:escape', undefined]]);
  });

  it('Escape in a field only takes the focus away', () => {
    const field = el('INPUT', { type: 'search' });
    const events: string[] = [];
    handleShortcutKey(
      {
        key: 'Escape',
        ctrlKey: false,
        metaKey: false,
        shiftKey: false,
        altKey: false,
        target: field,
        preventDefault: () => {},
      },
      {
        workspace: () => 'broadcast',
        setWorkspace: () => {},
        dialogOpen: () => false,
        setDialogOpen: () => {},
        dispatch: (n) => void events.push(n),
        mac: false,
      },
    );
    expect(field.blurred).toBe(true);
    expect(events).toEqual([]);
  });
});

describe('a key the focused control handles is no shortcut', () => {
  // As the page has them: a cart pad and Add Pad are role=button elements, a queue row is a
  // sortable role=button row, the volume faders role=slider.
  const PAD = el('DIV', {}, { role: 'button' });
  const QUEUE_ROW = el('DIV', {}, { role: 'button', 'aria-roledescription': 'sortable' });
  const BUTTON = el('BUTTON');
  const FADER = el('DIV', {}, { role: 'slider' });
  const RANGE = el('INPUT', { type: 'range' });
  const CHECKBOX = el('INPUT', { type: 'checkbox' });
  const SWITCH = el('DIV', {}, { role: 'switch' });
  const MENU_ITEM = el('BUTTON', {}, { role: 'menuitem' });
  const OPTION = el('LI', {}, { role: 'option' });
  const LINK = el('A', {}, { href: '#x' });
  const LABEL = el('SPAN');
  const SPACE = 'zorvi:deck-active-play-pause';
  const PREV = 'zorvi:schedule-prev-month';
  // [focused element, key, workspace, the event dispatched (or none)]
  const cases: [string, unknown, string, WorkspaceId, string | null][] = [
    ['cart pad', PAD, ' ', 'broadcast', null],
    ['cart pad', PAD, 'Enter', 'broadcast', null],
    ['cart pad', PAD, '2', 'broadcast', 'zorvi:cart-trigger'],
    ['cart pad', PAD, 'x', 'broadcast', 'zorvi:crossfade'],
    ['cart pad', PAD, 'F2', 'broadcast', 'zorvi:deck-b-play-pause'],
    ['queue row', QUEUE_ROW, ' ', 'broadcast', null],
    ['queue row', QUEUE_ROW, '1', 'broadcast', 'zorvi:cart-trigger'],
    ['queue row', QUEUE_ROW, 'ArrowLeft', 'schedule', null],
    ['button', BUTTON, ' ', 'broadcast', null],
    ['button', BUTTON, 'ArrowLeft', 'schedule', PREV],
    ['fader', FADER, ' ', 'broadcast', null],
    ['fader', FADER, 'ArrowLeft', 'schedule', null],
    ['fader', FADER, 'm', 'broadcast', 'zorvi:toggle-mic'],
    ['range input', RANGE, 'ArrowLeft', 'schedule', null],
    ['range input', RANGE, ' ', 'broadcast', null],
    ['checkbox', CHECKBOX, ' ', 'broadcast', null],
    ['checkbox', CHECKBOX, 'ArrowLeft', 'schedule', PREV],
    ['switch', SWITCH, ' ', 'broadcast', null],
    ['menu item', MENU_ITEM, ' ', 'broadcast', null],
    ['menu item', MENU_ITEM, 'ArrowLeft', 'schedule', null],
    ['list option', OPTION, ' ', 'broadcast', null],
    ['link', LINK, ' ', 'broadcast', SPACE],
    ['plain element', LABEL, ' ', 'broadcast', SPACE],
    ['plain element', LABEL, 'ArrowLeft', 'schedule', PREV],
    ['page body', BODY, ' ', 'broadcast', SPACE],
  ];
  it.each(cases)('%s, key %j in %s', (_n, target, key, workspace, event) => {
    const out = press(key, { target, workspace });
    expect(out.events.map(([n]) => n)).toEqual(event ? [event] : []);
  });

  it.each([
    [' ', 'broadcast'],
    ['3', 'broadcast'],
    ['t', 'schedule'],
    ['Escape', 'broadcast'],
  ] as const)('key %j that a handler prevented runs no shortcut', (key, workspace) => {
    expect(press(key, { handled: true, workspace }).events).toEqual([]);
    expect(press(key, { handled: false, workspace }).events).not.toEqual([]);
  });
});

describe('isTextInputTarget', () => {
  it.each([
    ['text input', el('INPUT', { type: 'text' }), true],
    ['input without a type', el('INPUT', {}), true],
    ['number input', el('INPUT', { type: 'number' }), true],
    ['checkbox', el('INPUT', { type: 'checkbox' }), false],
    ['range', el('INPUT', { type: 'range' }), false],
    ['button input', el('INPUT', { type: 'BUTTON' }), false],
    ['textarea', el('TEXTAREA'), true],
    ['select', el('SELECT'), true],
    ['editable content', el('DIV', { isContentEditable: true }), true],
    ['contenteditable attribute', el('DIV', {}, { contenteditable: 'true' }), true],
    ['contenteditable false', el('DIV', {}, { contenteditable: 'false' }), false],
    ['textbox role', el('DIV', {}, { role: 'textbox' }), true],
    ['combobox role', el('DIV', {}, { role: 'combobox' }), true],
    ['button role', el('DIV', {}, { role: 'button' }), false],
    ['inside a code editor', el('SPAN', { inEditor: true }), true],
    ['a button', el('BUTTON'), false],
    ['the window', { addEventListener() {} }, false],
    ['null', null, false],
  ])('%s → %s', (_n, target, expected) => {
    expect(isTextInputTarget(target)).toBe(expected);
  });

  it.each([
    ['MacIntel', '', true],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', false],
  ])('platform %s / %s counts as macOS: %s', (platform, ua, mac) => {
    expect(isMacPlatform(platform, ua)).toBe(mac);
  });
});

describe('shortcuts dialog listing', () => {
  it('has every id once', () => {
    expect(new Set(SHORTCUTS.map((s) => s.id)).size).toBe(SHORTCUTS.length);
  });

  it('searching "ctrl" on Linux lists exactly the entries whose caps show Ctrl', () => {
    const found = filterShortcuts('all', 'ctrl', false).map((s) => s.id);
    const withCtrl = SHORTCUTS.filter((s) => displayKeys(s, false).includes('Ctrl')).map(
      (s) => s.id,
    );
    expect(found).toEqual(withCtrl);
    expect(found).toContain('ws-broadcast');
    expect(found).not.toContain('global-fullscreen'); // F11 here
    expect(found).not.toContain('lb-crossfade-x');
  });

  it.each([
    ['F11 on Linux', SHORTCUTS.find((s) => s.id === 'global-fullscreen')!, false, ['F11']],
    [
      'Ctrl+Cmd+F on macOS',
      SHORTCUTS.find((s) => s.id === 'global-fullscreen')!,
      true,
      ['⌃', '⌘', 'F'],
    ],
    [
      'Cmd becomes Ctrl',
      SHORTCUTS.find((s) => s.id === 'pl-add-tracks')!,
      false,
      ['Ctrl', 'Shift', 'A'],
    ],
    ['macOS glyphs', SHORTCUTS.find((s) => s.id === 'pl-add-tracks')!, true, ['⌘', '⇧', 'A']],
    [
      'PageUp on macOS',
      SHORTCUTS.find((s) => s.id === 'lb-script-page-nav')!,
      true,
      ['PgUp', 'PgDn'],
    ],
  ])('key caps: %s', (_n, s, mac, caps) => {
    expect(displayKeys(s, mac)).toEqual(caps);
  });

  it('a tab and a search narrow together, blank search lists the tab', () => {
    expect(filterShortcuts('schedule', '   ', false).map((s) => s.id)).toEqual([
      'sch-new-block',
      'sch-today',
      'sch-prev-month',
      'sch-next-month',
    ]);
    expect(filterShortcuts('library', 'SEARCH', false).map((s) => s.id)).toEqual([
      'lib-focus-search',
      'lib-focus-search-slash',
    ]);
    expect(filterShortcuts('global', 'no such thing', false)).toEqual([]);
  });
});
