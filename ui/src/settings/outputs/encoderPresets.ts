// The codec and bitrate pairs the operator uses, remembered in local storage.
import { persistedStore, type StorageAccess } from '../../frame/persisted';
import type { ValueStore } from '../../frame/store';
import { presetKey } from './catalogue';
import type { EncoderPreset } from './outputsEditor';

export const PRESETS_KEY = 'zorvi.encoderPresets.v1';

export const DEFAULT_PRESETS: readonly EncoderPreset[] = [
  { codec: 'mp3', bitrate_kbps: 96 },
  { codec: 'mp3', bitrate_kbps: 128 },
  { codec: 'opus', bitrate_kbps: 64 },
  { codec: 'opus', bitrate_kbps: 96 },
];

export const ALLOWED_BITRATES: Record<string, readonly number[]> = {
  mp3: [32, 48, 64, 96, 128, 160, 192, 256, 320],
  opus: [32, 48, 64, 96, 128, 160, 192, 256],
};

const isPreset = (v: unknown): v is EncoderPreset =>
  v !== null &&
  typeof v === 'object' &&
  typeof (v as EncoderPreset).codec === 'string' &&
  Number.isInteger((v as EncoderPreset).bitrate_kbps);

// An empty list reads as the defaults, so emptying it only lasts until the next start.
const isPresetList = (v: unknown): v is EncoderPreset[] =>
  Array.isArray(v) && v.length > 0 && v.every(isPreset);

export interface EncoderPresets {
  store: ValueStore<EncoderPreset[]>;
  add(p: EncoderPreset): void;
  remove(key: string): void;
}

export function createEncoderPresets(storage: StorageAccess): EncoderPresets {
  const store = persistedStore<EncoderPreset[]>(
    PRESETS_KEY,
    () => DEFAULT_PRESETS.map((p) => ({ ...p })),
    storage,
    isPresetList,
  );
  return {
    store,
    add(p) {
      const key = presetKey(p.codec, p.bitrate_kbps);
      store.set((list) =>
        list.some((q) => presetKey(q.codec, q.bitrate_kbps) === key)
          ? list
          : [...list, { codec: p.codec, bitrate_kbps: p.bitrate_kbps }],
      );
    },
    remove(key) {
      store.set((list) => list.filter((q) => presetKey(q.codec, q.bitrate_kbps) !== key));
    },
  };
}

let pageInstance: EncoderPresets | null = null;

/** The page's one presets store, made on first use. */
export function encoderPresets(): EncoderPresets {
  pageInstance ??= createEncoderPresets(() => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  });
  return pageInstance;
}
