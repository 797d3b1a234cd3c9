import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SAVE_DELAY_MS,
  SETTINGS_DEFAULTS,
  createSettingsMirror,
  normaliseSettings,
} from '../src/frame/settings';

function setup(getSettings: () => Promise<unknown> = () => Promise.resolve({})) {
  const saves: Record<string, unknown>[] = [];
  let answerSave: (ok: boolean) => void = () => {};
  const warn = vi.fn();
  const error = vi.fn();
  const invoke = vi.fn((cmd: string, args?: unknown) => {
    if (cmd === 'get_settings') return getSettings();
    if (cmd === 'save_settings') {
      saves.push((args as { s: Record<string, unknown> }).s);
      return new Promise((resolve, reject) => {
        answerSave = (ok) => (ok ? resolve(null) : reject('disk full'));
      });
    }
    return Promise.reject(`unexpected ${cmd}`);
  });
  const mirror = createSettingsMirror({
    invoke,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    warn,
    error,
  });
  return { mirror, saves, invoke, warn, error, answer: (ok: boolean) => answerSave(ok) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('normaliseSettings', () => {
  it.each([
    ['no themeMode, theme light', { theme: 'light' }, 'light', 'default'],
    ['empty themeMode, theme dark', { themeMode: '', theme: 'dark' }, 'dark', 'default'],
    ['themeMode wins over theme', { themeMode: 'system', theme: 'dark' }, 'system', 'default'],
    ['unknown theme leaves the empty mode', { themeMode: '', theme: 'neon' }, '', 'default'],
    ['unknown colour theme', { colorTheme: 'neon' }, 'system', 'default'],
    ['known colour theme kept', { colorTheme: 'ocean' }, 'system', 'ocean'],
    ['not an object', 'oops', 'system', 'default'],
  ])('%s', (_name, loaded, themeMode, colorTheme) => {
    const r = normaliseSettings(loaded);
    expect(r.themeMode).toBe(themeMode);
    expect(r.colorTheme).toBe(colorTheme);
  });

  it('keeps every key the back end returned, known to the page or not', () => {
    const r = normaliseSettings({
      nowPlayingWebhookUrl: 'http://127.0.0.1:9/h',
      futureKey: [1],
      masterVolume: 0.5,
    });
    expect(r).toMatchObject({
      nowPlayingWebhookUrl: 'http://127.0.0.1:9/h',
      futureKey: [1],
      masterVolume: 0.5,
    });
    expect(r.crossfadeDurationMs).toBe(2500);
    expect(Object.keys(r)).toHaveLength(Object.keys(SETTINGS_DEFAULTS).length + 2);
  });
});

describe('settings mirror', () => {
  it('loads once into the stores', async () => {
    const { mirror } = setup(() =>
      Promise.resolve({
        theme: 'light',
        themeMode: '',
        colorTheme: 'rose',
        customColorHex: '#112233',
        masterVolume: 0.3,
      }),
    );
    await mirror.loadSettings();
    expect(mirror.settingsStore.get().masterVolume).toBe(0.3);
    expect(mirror.themeModeStore.get()).toBe('light');
    expect(mirror.colorThemeStore.get()).toBe('rose');
    expect(mirror.customColorStore.get()).toBe('#112233');
  });

  it('a burst of changes saves once, a second after the last, with the whole latest record', async () => {
    const { mirror, saves } = setup(() =>
      Promise.resolve({ theme: 'dark', nowPlayingWebhookUrl: 'http://127.0.0.1:9/h' }),
    );
    await mirror.loadSettings();
    const seen: unknown[] = [];
    mirror.settingsStore.subscribe((s) => seen.push(s.masterVolume));
    for (let k = 1; k <= 10; k++) {
      mirror.updateSettings({ masterVolume: k / 10 });
      if (k < 10) vi.advanceTimersByTime(100);
    }
    // Subscribers see each change at once, before any save.
    expect(seen).toHaveLength(10);
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    expect(saves).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saves).toHaveLength(1);
    expect(saves[0].masterVolume).toBe(1);
    expect(saves[0].nowPlayingWebhookUrl).toBe('http://127.0.0.1:9/h');
    expect(saves[0].theme).toBe('dark');
    expect(Object.keys(saves[0])).toHaveLength(35);
  });

  it('theme stores follow non-empty theme keys of a change at once', () => {
    const { mirror } = setup();
    mirror.updateSettings({ themeMode: 'dark', colorTheme: 'teal', customColorHex: '' });
    expect(mirror.themeModeStore.get()).toBe('dark');
    expect(mirror.colorThemeStore.get()).toBe('teal');
    expect(mirror.customColorStore.get()).toBe('#6366f1');
  });

  it('a failed load warns, keeps the defaults, and the first change saves defaults plus the change', async () => {
    const { mirror, saves, warn } = setup(() => Promise.reject('Database not open'));
    await mirror.loadSettings();
    expect(warn).toHaveBeenCalledWith(
      '[settings] Could not load settings, using defaults:',
      'Database not open',
    );
    mirror.updateSettings({ pflVolume: 0.5 });
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(saves[0]).toEqual({ ...SETTINGS_DEFAULTS, pflVolume: 0.5 });
  });

  it('a failed save logs and keeps the new values', async () => {
    const { mirror, answer, error } = setup();
    mirror.updateSettings({ masterVolume: 0.2 });
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    answer(false);
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('[settings] save failed:', 'disk full'),
    );
    expect(mirror.settingsStore.get().masterVolume).toBe(0.2);
  });

  it('a flush sends a waiting save at once and resolves when it is answered', async () => {
    const { mirror, saves, answer } = setup();
    mirror.updateSettings({ masterVolume: 0.42 });
    const done = vi.fn();
    void mirror.flushPendingSave().then(done);
    expect(saves.map((s) => s.masterVolume)).toEqual([0.42]);
    await Promise.resolve();
    expect(done).not.toHaveBeenCalled();
    answer(true);
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    // The cancelled timer must not send the same record again.
    vi.advanceTimersByTime(SAVE_DELAY_MS * 2);
    expect(saves).toHaveLength(1);
  });

  it('a flush also waits for a save already under way, and resolves at once when idle', async () => {
    const { mirror, answer } = setup();
    await expect(mirror.flushPendingSave()).resolves.toBeUndefined();
    mirror.updateSettings({ masterVolume: 0.1 });
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    const done = vi.fn();
    void mirror.flushPendingSave().then(done);
    await Promise.resolve();
    expect(done).not.toHaveBeenCalled();
    answer(false);
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
  });
});
