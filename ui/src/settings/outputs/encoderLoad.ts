// How many encoders the streaming outputs need (one per distinct codec and bitrate), and
// the add dialog's choice of type and preset.
import {
  inferOutputBitrate,
  inferOutputCodec,
  isStreamingKind,
  type BroadcastEncoderCfg,
  type BroadcastOutputCfg,
} from '../../frame/broadcast/codec';
import { catalogueEntry, presetKey, type OutputCategory } from './catalogue';
import { ALLOWED_BITRATES } from './encoderPresets';
import type { EncoderPreset } from './outputsEditor';

export type LoadLevel = 'ok' | 'high' | 'overloaded';

export const LOAD_LABELS: Record<LoadLevel, string> = {
  ok: 'Light',
  high: 'High',
  overloaded: 'Overloaded',
};
export const LOAD_SEGMENTS = 6;

export interface EncoderLoad {
  unique: number;
  level: LoadLevel;
}

export function encoderLoad(
  outputs: readonly BroadcastOutputCfg[],
  extra?: EncoderPreset | null,
): EncoderLoad {
  const keys = new Set<string>();
  for (const o of outputs) {
    if (!isStreamingKind(o.output_type)) continue;
    keys.add(presetKey(inferOutputCodec(o, 'mp3'), inferOutputBitrate(o, 128)));
  }
  if (extra) keys.add(presetKey(extra.codec, extra.bitrate_kbps));
  const unique = keys.size;
  return { unique, level: unique > 5 ? 'overloaded' : unique > 3 ? 'high' : 'ok' };
}

export const encoderCountText = (unique: number, capital = false): string =>
  `${unique} ${capital ? 'Encoder' : 'encoder'}${unique === 1 ? '' : 's'}`;

export interface EncoderGroup {
  codec: string;
  bitrate: number;
  count: number;
  labels: string[];
}

export function encoderGroups(
  outputs: readonly BroadcastOutputCfg[],
  encoder: Pick<BroadcastEncoderCfg, 'encoder_type' | 'bitrate_kbps'>,
): EncoderGroup[] {
  const groups = new Map<string, EncoderGroup>();
  for (const o of outputs) {
    if (!isStreamingKind(o.output_type)) continue;
    const codec = inferOutputCodec(o, encoder.encoder_type);
    const bitrate = inferOutputBitrate(o, encoder.bitrate_kbps);
    const key = presetKey(codec, bitrate);
    const g = groups.get(key) ?? { codec, bitrate, count: 0, labels: [] };
    g.count += 1;
    g.labels.push(o.label || catalogueEntry(o.output_type).label);
    groups.set(key, g);
  }
  return [...groups.values()];
}

export interface AddDialogState {
  category: OutputCategory;
  type: string;
  chosenKey: string;
  newPair: boolean;
  newCodec: string;
  newBitrate: number;
}

export const initialAddDialog = (): AddDialogState => ({
  category: 'streaming',
  type: 'icecast',
  chosenKey: '',
  newPair: false,
  newCodec: 'mp3',
  newBitrate: 128,
});

export function allowedCodecs(type: string): readonly string[] {
  const codecs = catalogueEntry(type).codecs;
  return codecs.length > 0 ? codecs : ['mp3', 'opus'];
}

export function offeredPresets(type: string, presets: readonly EncoderPreset[]): EncoderPreset[] {
  const allowed = allowedCodecs(type);
  return presets.filter((p) => allowed.includes(p.codec));
}

/** A bitrate the codec cannot take falls back to 128. */
export function fitBitrate(state: AddDialogState): AddDialogState {
  const allowed = ALLOWED_BITRATES[state.newCodec] ?? [];
  return allowed.includes(state.newBitrate) ? state : { ...state, newBitrate: 128 };
}

export function chooseType(
  state: AddDialogState,
  type: string,
  presets: readonly EncoderPreset[],
): AddDialogState {
  let next: AddDialogState = { ...state, type };
  if (catalogueEntry(type).category !== 'streaming') return next;
  const allowed = allowedCodecs(type);
  if (!allowed.includes(next.newCodec)) next = fitBitrate({ ...next, newCodec: allowed[0] });
  const offered = offeredPresets(type, presets);
  if (!offered.some((p) => presetKey(p.codec, p.bitrate_kbps) === next.chosenKey)) {
    if (offered.length > 0) {
      next = {
        ...next,
        chosenKey: presetKey(offered[0].codec, offered[0].bitrate_kbps),
        newPair: false,
      };
    } else {
      next = { ...next, newPair: true };
    }
  }
  return next;
}

export function openWith(
  state: AddDialogState,
  type: string | undefined,
  presets: readonly EncoderPreset[],
): AddDialogState {
  const t = type ?? (state.category === 'pcm' ? 'local_device' : 'icecast');
  return chooseType({ ...state, category: catalogueEntry(t).category }, t, presets);
}

export function chosenPreset(
  state: AddDialogState,
  presets: readonly EncoderPreset[],
): EncoderPreset | null {
  if (state.newPair) return { codec: state.newCodec, bitrate_kbps: state.newBitrate };
  return (
    offeredPresets(state.type, presets).find(
      (p) => presetKey(p.codec, p.bitrate_kbps) === state.chosenKey,
    ) ?? null
  );
}
