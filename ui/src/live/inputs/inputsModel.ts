// The input-slot panel's rules: slot keys, labels, kinds, duplicates and the meter step.

export const MAX_SLOTS = 8;
export const SLOT_KEYS = ['mic1', 'mic2', 'mic3', 'mic4', 'mic5', 'mic6', 'mic7', 'mic8'] as const;
export const METER_STEP = 0.005;

export interface SlotConfig {
  slotKey: string;
  label: string;
  slotType: 'microphone' | 'stream' | string;
  deviceName?: string | null;
  url?: string | null;
  gain: number;
  sortOrder: number;
}

export interface SlotRow extends SlotConfig {
  enabled: boolean;
  audioLevel: number;
  audioLevelL: number;
  audioLevelR: number;
  isInitialized: boolean;
}

const VIRTUAL_HINTS = [
  'blackhole',
  'vb-audio',
  'cable',
  'voicemeeter',
  'loopback',
  'soundflower',
  'virtual',
  'stereo mix',
  'monitor',
  'pipewire',
];

export function slotKind(
  row: Pick<SlotConfig, 'slotType' | 'deviceName'>,
): 'Stream' | 'Virtual' | 'Mic' {
  if (row.slotType === 'stream') return 'Stream';
  const name = (row.deviceName ?? '').toLowerCase();
  return VIRTUAL_HINTS.some((h) => name.includes(h)) ? 'Virtual' : 'Mic';
}

export const slotName = (row: Pick<SlotConfig, 'label' | 'slotKey'>) =>
  row.label || row.slotKey.toUpperCase();

/** The first of mic1 … mic8 not taken; null when all are. */
export function firstFreeKey(taken: readonly string[]): string | null {
  return SLOT_KEYS.find((k) => !taken.includes(k)) ?? null;
}

/** A device name without its trailing parenthesised part: "Line 1 (Virtual Audio Cable)" → "Line 1". */
export function labelFromDevice(name: string): string {
  const open = name.indexOf('(');
  if (open >= 0 && name.trimEnd().endsWith(')')) return name.slice(0, open).trim();
  return name.trim();
}

/** The host name of an absolute address, else null. */
export function labelFromUrl(text: string): string | null {
  try {
    return new URL(text).hostname || null;
  } catch {
    return null;
  }
}

/** The stored part of a row. */
export function configOf(row: SlotConfig): SlotConfig {
  const out: SlotConfig = {
    slotKey: row.slotKey,
    label: row.label,
    slotType: row.slotType,
  } as SlotConfig;
  if (row.deviceName != null) out.deviceName = row.deviceName;
  if (row.url != null) out.url = row.url;
  out.gain = row.gain;
  out.sortOrder = row.sortOrder;
  return out;
}

/** Merges a fresh list with the view's own fields of the rows of the same key. */
export function mergeRows(configs: unknown, previous: readonly SlotRow[]): SlotRow[] {
  if (!Array.isArray(configs)) return [];
  return (configs as SlotConfig[]).map((c) => {
    const old = previous.find((r) => r.slotKey === c.slotKey);
    return {
      ...c,
      enabled: old?.enabled ?? false,
      audioLevel: old?.audioLevel ?? 0,
      audioLevelL: old?.audioLevelL ?? 0,
      audioLevelR: old?.audioLevelR ?? 0,
      isInitialized: old?.isInitialized ?? false,
    };
  });
}

/** Rows with new levels, or null when no row moved by more than the step. */
export function meterRows(
  rows: readonly SlotRow[],
  payload: Record<string, unknown>,
): SlotRow[] | null {
  let changed = false;
  const out = rows.map((r) => {
    const l = Number(payload[`${r.slotKey}_l`] ?? 0) || 0;
    const rr = Number(payload[`${r.slotKey}_r`] ?? 0) || 0;
    if (Math.abs(l - r.audioLevelL) <= METER_STEP && Math.abs(rr - r.audioLevelR) <= METER_STEP)
      return r;
    changed = true;
    return { ...r, audioLevelL: l, audioLevelR: rr, audioLevel: Math.max(l, rr) };
  });
  return changed ? out : null;
}

export interface EditorFields {
  type: 'microphone' | 'stream';
  device: string;
  url: string;
  label: string;
  gain: number;
}

/** The duplicate text of the editor's fields among the other rows, or null. */
export function duplicateOf(f: EditorFields, others: readonly SlotConfig[]): string | null {
  if (f.type === 'microphone') {
    if (f.device && others.some((o) => o.slotType === 'microphone' && o.deviceName === f.device)) {
      return 'This device is already connected to another slot.';
    }
    return null;
  }
  const want = f.url.trim().toLowerCase();
  if (
    want &&
    others.some((o) => o.slotType === 'stream' && (o.url ?? '').trim().toLowerCase() === want)
  ) {
    return 'This stream URL is already connected to another slot.';
  }
  return null;
}

/** The record the editor saves; null when every key is taken. */
export function slotRecord(
  f: EditorFields,
  editing: SlotConfig | null,
  existingKeys: readonly string[],
  rowCount: number,
): SlotConfig | null {
  const slotKey = editing?.slotKey ?? firstFreeKey(existingKeys);
  if (!slotKey) return null;
  const label = f.label.trim() || (f.type === 'microphone' ? f.device : f.url);
  // Keys in the stored record's order; an absent value leaves its key out.
  const out: SlotConfig = { slotKey, label, slotType: f.type } as SlotConfig;
  if (f.type === 'microphone' && f.device) out.deviceName = f.device;
  if (f.type === 'stream' && f.url.trim()) out.url = f.url.trim();
  out.gain = f.gain;
  out.sortOrder = editing?.sortOrder ?? rowCount;
  return out;
}
