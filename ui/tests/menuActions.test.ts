import { describe, expect, it } from 'vitest';
import { runMenuAction, type MenuActionContext } from '../src/frame/menu/actions';
import { buildMenuModel, menuAccelerators, type MenuEntry } from '../src/frame/menu/model';
import { acceleratorOf } from '../src/frame/shortcuts/handler';

function context(opts: { fullscreen?: boolean; openFails?: boolean } = {}) {
  const log: string[] = [];
  const timers: (() => void)[] = [];
  const ctx: MenuActionContext = {
    setWorkspace: (w) => void log.push(`workspace ${w}`),
    dispatch: (n) => void log.push(`dispatch ${n}`),
    emit: (e, p) => void log.push(`emit ${e}${p === undefined ? '' : ' ' + JSON.stringify(p)}`),
    invoke: async (c) => {
      log.push(`invoke ${c}`);
      if (opts.openFails) throw 'Failed to open folder: No such file or directory';
    },
    isFullscreen: async () => opts.fullscreen ?? false,
    setFullscreen: async (v) => void log.push(`fullscreen ${v}`),
    manualUpdateCheck: () => void log.push('manual check'),
    openHelp: () => void log.push('help'),
    setTimeout: (fn, ms) => {
      log.push(`after ${ms} ms:`);
      timers.push(fn);
    },
    error: (...a) => void log.push(`error ${a.join(' ')}`),
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    timers.splice(0).forEach((f) => f());
  };
  return { ctx, log, settle };
}

describe('menu items', () => {
  it.each([
    ['import-audio', ['workspace library', 'after 60 ms:', 'dispatch zorvi:import-tracks']],
    ['new-playlist', ['workspace playlists', 'after 60 ms:', 'dispatch zorvi:playlist-new']],
    ['settings-win', ['workspace system']],
    ['edit-find', ['dispatch zorvi:focus-search']],
    ['view-broadcast', ['workspace broadcast']],
    ['view-library', ['workspace library']],
    ['view-playlists', ['workspace playlists']],
    ['view-programming', ['workspace schedule']],
    ['view-settings', ['workspace system']],
    ['toggle-fullscreen', ['fullscreen true']],
    ['about-zorvi-win', ['emit menu:open-about']],
    ['check-updates-win', ['manual check']],
    ['help-shortcuts', ['emit menu:open-shortcuts']],
    ['help-support', ['help']],
    ['help-eula', ['emit menu:open-legal {"tab":"terms"}']],
    ['help-third-party', ['emit menu:open-legal {"tab":"third-party"}']],
    ['open-recordings', ['invoke open_recordings_folder']],
  ])('%s', async (id, expected) => {
    const { ctx, log, settle } = context();
    expect(runMenuAction(id, ctx)).toBe(true);
    await settle();
    expect(log).toEqual(expected);
  });

  it('every item of the model has an action, and nothing else does', () => {
    const ids: string[] = [];
    const walk = (items: MenuEntry[]) =>
      items.forEach((e) =>
        e.kind === 'item' ? ids.push(e.id) : e.kind === 'submenu' && walk(e.items),
      );
    buildMenuModel('https://help.invalid/').menus.forEach((m) => walk(m.items));
    for (const id of ids) expect(runMenuAction(id, context().ctx), id).toBe(true);
    expect(runMenuAction('no-such-item', context().ctx)).toBe(false);
  });

  it('full screen turns off when on; a failed folder open only logs', async () => {
    const on = context({ fullscreen: true });
    runMenuAction('toggle-fullscreen', on.ctx);
    await on.settle();
    expect(on.log).toEqual(['fullscreen false']);
    const fails = context({ openFails: true });
    runMenuAction('open-recordings', fails.ctx);
    await fails.settle();
    expect(fails.log).toEqual([
      'invoke open_recordings_folder',
      'error Failed to open recordings folder: Failed to open folder: No such file or directory',
    ]);
  });

  it('the help item is disabled without a help address', () => {
    const help = (url: string) =>
      buildMenuModel(url).menus[3].items.find((e) => e.kind === 'item' && e.id === 'help-support');
    expect(help('')).toMatchObject({ enabled: false });
    expect(help('https://help.invalid/')).toMatchObject({ enabled: true });
  });
});

describe('menu accelerators', () => {
  const accel = menuAccelerators(buildMenuModel());
  const key = (
    k: string,
    mods: { ctrl?: boolean; shift?: boolean; meta?: boolean } = {},
    mac = false,
  ) =>
    acceleratorOf(
      {
        key: k,
        ctrlKey: !!mods.ctrl,
        metaKey: !!mods.meta,
        shiftKey: !!mods.shift,
        altKey: false,
        target: null,
        preventDefault() {},
      },
      mac,
    );
  it.each([
    ['Ctrl+N', key('n', { ctrl: true }), 'new-playlist'],
    ['Ctrl+O', key('o', { ctrl: true }), 'import-audio'],
    ['Ctrl+F', key('f', { ctrl: true }), 'edit-find'],
    ['F11', key('F11'), 'toggle-fullscreen'],
    ['Cmd+N on macOS', key('n', { meta: true }, true), 'new-playlist'],
    ['Ctrl+Shift+N is no item', key('N', { ctrl: true, shift: true }), undefined],
    ['a plain letter is no accelerator', key('n'), undefined],
  ])('%s', (_n, a, id) => {
    expect(a === null ? undefined : accel.get(a)).toBe(id);
  });
});
