// The page's copy of the studio's settings record: loaded once, changed only through
// `updateSettings`, and written back whole one quiet second after the latest change.
import { valueStore, type ValueStore } from './store';

export type Settings = Record<string, unknown>;

export const SETTINGS_DEFAULTS: Readonly<Settings> = Object.freeze({
  themeMode: 'system',
  colorTheme: 'default',
  customColorHex: '#6366f1',
  outputDevice: null,
  monDevice: null,
  pflDevice: null,
  masterVolume: 1,
  pflVolume: 1,
  pflSplitCue: false,
  talkbackDevice: null,
  talkbackGain: 0.8,
  crossfadeEnabled: true,
  crossfadePreset: 'smooth-broadcast',
  crossfadeCurve: 'equal-power',
  crossfadeDurationMs: 2500,
  crossfadeDurationToAms: 2500,
  crossfadeDurationToBms: 2500,
  crossfadeMinTrackSecs: 35,
  gapKillerEnabled: true,
  gapKillerThresholdDb: -28,
  gapKillerIgnoreSpikesMs: 10,
  preventSleepDuringBroadcast: true,
  programRecordingEnabled: true,
  programRecordingDir: null,
  programRecordingFormat: 'mp3',
  programRecordingBitrate: 192,
  complianceLoggerEnabled: false,
  complianceLoggerDir: null,
  complianceLoggerFormat: 'mp3',
  complianceLoggerBitrate: 128,
  complianceLoggerSegmentMins: 60,
  complianceLoggerRetentionDays: 30,
  minDiskFreeMb: 500,
});

export const COLOR_THEMES = [
  'default',
  'ocean',
  'purple',
  'teal',
  'amber',
  'rose',
  'indigo',
  'custom',
] as const;

export const SAVE_DELAY_MS = 1000;

export function normaliseSettings(loaded: unknown): Settings {
  const returned: Settings =
    loaded !== null && typeof loaded === 'object' && !Array.isArray(loaded)
      ? (loaded as Settings)
      : {};
  const record: Settings = { ...SETTINGS_DEFAULTS, ...returned };
  // Records written before the theme mode existed carry only `theme`.
  if (!returned.themeMode && (returned.theme === 'dark' || returned.theme === 'light')) {
    record.themeMode = returned.theme;
  }
  if (!(COLOR_THEMES as readonly unknown[]).includes(record.colorTheme)) {
    record.colorTheme = 'default';
  }
  return record;
}

export interface SettingsDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export interface SettingsMirror {
  settingsStore: ValueStore<Settings>;
  themeModeStore: ValueStore<string>;
  colorThemeStore: ValueStore<string>;
  customColorStore: ValueStore<string>;
  loadSettings(): Promise<void>;
  updateSettings(patch: Settings): void;
  /** Sends a save still waiting for its timer at once; resolves when it (and any save already
   * under way) has been answered, at once when nothing is pending. */
  flushPendingSave(): Promise<void>;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function createSettingsMirror(deps: SettingsDeps): SettingsMirror {
  const settingsStore = valueStore<Settings>({ ...SETTINGS_DEFAULTS });
  const themeModeStore = valueStore<string>('system');
  const colorThemeStore = valueStore<string>('default');
  const customColorStore = valueStore<string>('#6366f1');

  let timer: unknown = null;
  let waiting: Settings | null = null;
  const underWay = new Set<Promise<void>>();

  function save(record: Settings): Promise<void> {
    const run = deps.invoke('save_settings', { s: record }).then(
      () => {},
      (err) => deps.error('[settings] save failed:', err),
    );
    underWay.add(run);
    run.finally(() => underWay.delete(run));
    return run;
  }

  function fire(): void {
    timer = null;
    const record = waiting;
    waiting = null;
    if (record) save(record);
  }

  return {
    settingsStore,
    themeModeStore,
    colorThemeStore,
    customColorStore,

    async loadSettings() {
      let loaded: unknown;
      try {
        loaded = await deps.invoke('get_settings');
      } catch (err) {
        deps.warn('[settings] Could not load settings, using defaults:', err);
        return;
      }
      const record = normaliseSettings(loaded);
      settingsStore.set(record);
      themeModeStore.set(String(record.themeMode ?? ''));
      colorThemeStore.set(String(record.colorTheme));
      if (nonEmpty(record.customColorHex)) customColorStore.set(record.customColorHex);
    },

    updateSettings(patch) {
      const next: Settings = { ...settingsStore.get(), ...patch };
      if (nonEmpty(patch.themeMode)) themeModeStore.set(patch.themeMode);
      if (nonEmpty(patch.colorTheme)) colorThemeStore.set(patch.colorTheme);
      if (nonEmpty(patch.customColorHex)) customColorStore.set(patch.customColorHex);
      if (timer !== null) deps.clearTimeout(timer);
      waiting = next;
      timer = deps.setTimeout(fire, SAVE_DELAY_MS);
      settingsStore.set(next);
    },

    async flushPendingSave() {
      if (timer !== null) {
        deps.clearTimeout(timer);
        fire();
      }
      await Promise.all([...underWay]);
    },
  };
}
