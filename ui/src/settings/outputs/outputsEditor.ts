// The editor's pure rules: new outputs, each row's display state and texts, the list's
// counters and the encoder that follows the first streaming output.
import {
  inferOutputBitrate,
  inferOutputCodec,
  isStreamingKind,
  type BroadcastCfg,
  type BroadcastEncoderCfg,
  type BroadcastOutputCfg,
  type OutputStatus,
} from '../../frame/broadcast/codec';
import { acceptsCodec, catalogueEntry, codecName, type OutputCategory } from './catalogue';
import { stateLabels } from './outputErrorText';

export interface EncoderPreset {
  codec: string;
  bitrate_kbps: number;
}

export type DisplayState = 'on_air' | 'reconnecting' | 'failed' | 'starting' | 'stopped';

const NEW_LABELS: Record<string, string> = {
  icecast: 'Icecast 2',
  shoutcast: 'Shoutcast',
  file: 'File Recorder',
  wav_recorder: 'WAV Recorder',
  flac_recorder: 'FLAC Recorder',
  hls: 'HLS',
  rtp: 'RTP/UDP',
  srt: 'SRT',
};

export function newOutputId(nowMs: number, random: () => number): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `${nowMs.toString(36)}-${tail}`;
}

export function newOutput(
  type: string,
  encoder: Pick<BroadcastEncoderCfg, 'encoder_type' | 'bitrate_kbps'>,
  preset: EncoderPreset | null,
  id: string,
): BroadcastOutputCfg {
  const codec = type === 'shoutcast' ? 'mp3' : (preset?.codec ?? encoder.encoder_type);
  const bitrate = preset?.bitrate_kbps ?? encoder.bitrate_kbps;
  const opus = codec === 'opus';
  const base = { id, output_type: type, label: NEW_LABELS[type] ?? 'Local Device', enabled: false };
  let fields: Record<string, unknown> = {};
  switch (type) {
    case 'icecast':
      fields = {
        host: '',
        mount: '',
        username: '',
        password: '',
        content_type: opus ? 'audio/ogg' : 'audio/mpeg',
        stream_name: '',
        stream_description: '',
        stream_genre: '',
        stream_bitrate_kbps: bitrate,
        stream_public: false,
      };
      break;
    case 'shoutcast':
      fields = {
        host: '',
        mount: '1',
        username: '',
        password: '',
        stream_name: '',
        stream_genre: 'Various',
        stream_bitrate_kbps: bitrate,
      };
      break;
    case 'file':
      fields = { output_dir: '', file_path: opus ? 'broadcast.opus' : 'broadcast.mp3' };
      break;
    case 'wav_recorder':
      fields = { output_dir: '', file_path: 'recording.wav', wav_bit_depth: 16 };
      break;
    case 'flac_recorder':
      fields = { output_dir: '', file_path: 'recording.flac' };
      break;
    case 'hls':
      fields = {
        output_dir: 'hls_output',
        base_url: '',
        segment_secs: 6,
        max_segments: 5,
        file_extension: 'mp3',
      };
      break;
    case 'rtp':
      fields = { rtp_host: '127.0.0.1', rtp_port: 5004, rtp_payload_type: opus ? 111 : 14 };
      break;
    case 'srt':
      fields = {
        srt_mode: 'listener',
        srt_host: '127.0.0.1',
        srt_port: 9000,
        srt_passphrase: '',
        srt_latency_ms: 120,
      };
      break;
  }
  if (isStreamingKind(type)) {
    fields = { ...fields, codec, codec_bitrate_kbps: bitrate, stream_bitrate_kbps: bitrate };
  }
  return { ...base, ...fields };
}

export function lastErrorOf(status: OutputStatus | undefined): string | null {
  if (!status) return null;
  const e = status.last_error ?? (status as Record<string, unknown>).lastError;
  return typeof e === 'string' && e !== '' ? e : null;
}

export function displayState(live: boolean, status: OutputStatus | undefined): DisplayState {
  const state = status?.state;
  if (!live) return state === 'starting' ? 'starting' : 'stopped';
  if (state === 'on_air') return 'on_air';
  if (state === 'reconnecting') return 'reconnecting';
  if (state === 'failed' || lastErrorOf(status) !== null) return 'failed';
  return 'starting';
}

export type Tone = 'accent' | 'amber' | 'red' | 'neutral';

export function statePill(
  type: string,
  live: boolean,
  display: DisplayState,
  compatible: boolean,
  status: OutputStatus | undefined,
): { text: string; tone: Tone } {
  if (!live) return { text: 'Standby', tone: 'neutral' };
  const labels = stateLabels(type);
  switch (display) {
    case 'on_air':
      return compatible ? { text: 'On Air', tone: 'accent' } : { text: 'Degraded', tone: 'amber' };
    case 'failed':
      return { text: labels.failure, tone: 'red' };
    case 'reconnecting': {
      const n =
        typeof status?.retry_count === 'number' && status.retry_count > 0 ? status.retry_count : 1;
      return { text: `Reconnecting (${n})`, tone: 'amber' };
    }
    default:
      return { text: labels.starting, tone: 'amber' };
  }
}

export function effectiveCodec(out: BroadcastOutputCfg, encoder: BroadcastEncoderCfg): string {
  return inferOutputCodec(out, encoder.encoder_type);
}

export function effectiveBitrate(out: BroadcastOutputCfg, encoder: BroadcastEncoderCfg): number {
  return inferOutputBitrate(out, encoder.bitrate_kbps);
}

export function isCompatible(out: BroadcastOutputCfg, encoder: BroadcastEncoderCfg): boolean {
  return acceptsCodec(out.output_type, effectiveCodec(out, encoder));
}

export function rowTitle(out: BroadcastOutputCfg, position: number): string {
  return out.label ? out.label : `Output Node ${position + 1}`;
}

export function rowBadge(out: BroadcastOutputCfg, encoder: BroadcastEncoderCfg): string {
  const entry = catalogueEntry(out.output_type);
  if (entry.category === 'pcm') return `PCM • ${entry.label}`;
  const head = `${codecName(effectiveCodec(out, encoder))} · ${effectiveBitrate(out, encoder)}k`;
  const own = (out.label ?? '').trim().toLowerCase();
  return own !== entry.label.toLowerCase() ? `${head} ${entry.label}` : head;
}

export function switchTitle(
  label: string,
  type: string,
  live: boolean,
  display: DisplayState,
): string {
  if (live && display === 'failed')
    return `${stateLabels(type).failureLower}: ${label} (Click to stop)`;
  return live ? `Stop broadcasting: ${label}` : `Go live: ${label}`;
}

const s = (v: unknown): string => (typeof v === 'string' ? v : '');
const n = (v: unknown, dflt: number): number =>
  typeof v === 'number' && Number.isFinite(v) ? v : dflt;

/** The closed row's one-line summary (local outputs show a device select instead). */
export function summaryText(out: BroadcastOutputCfg): string {
  switch (out.output_type) {
    case 'icecast':
    case 'shoutcast': {
      const host = s(out.host);
      if (host === '') return 'Server host & mount not configured yet';
      let text = `${host}:${n(out.port, 0) || 8000}`;
      const mount = s(out.mount).replace(/^\/+/, '');
      if (s(out.mount) !== '') text += `/${mount}`;
      if (s(out.stream_name) !== '') text += ` • ${s(out.stream_name)}`;
      if (out.stream_public === true) text += ' Public';
      return text;
    }
    case 'file':
    case 'wav_recorder':
    case 'flac_recorder': {
      const dir = s(out.output_dir);
      let text = `${dir !== '' ? `${dir}/` : ''}${s(out.file_path) || '—'}`;
      if (out.output_type === 'wav_recorder') text += ` • ${n(out.wav_bit_depth, 16)}-bit`;
      return text;
    }
    case 'srt':
      return `${s(out.srt_mode) || 'listener'} srt://${s(out.srt_host) || '127.0.0.1'}:${n(out.srt_port, 9000)} • ${n(out.srt_latency_ms, 120)} ms`;
    case 'rtp':
      return `rtp://@${s(out.rtp_host) || '127.0.0.1'}:${n(out.rtp_port, 5004)} • PT ${n(out.rtp_payload_type, 14)}`;
    case 'hls':
      return `${s(out.output_dir) || 'hls_output'} • ${n(out.segment_secs, 6)}s segments (max ${n(out.max_segments, 5)})`;
    default:
      return '';
  }
}

export function onAirCount(
  outputs: readonly BroadcastOutputCfg[],
  streaming: boolean,
  liveIds: ReadonlySet<string>,
  statuses: readonly OutputStatus[],
): number {
  if (!streaming) return 0;
  return outputs.filter(
    (o) => liveIds.has(o.id) && statuses.find((st) => st.id === o.id)?.state === 'on_air',
  ).length;
}

export type CategoryFilter = 'all' | OutputCategory;

export function categoryCounts(
  outputs: readonly BroadcastOutputCfg[],
): Record<CategoryFilter, number> {
  const streaming = outputs.filter(
    (o) => catalogueEntry(o.output_type).category === 'streaming',
  ).length;
  return { all: outputs.length, streaming, pcm: outputs.length - streaming };
}

export function inCategory(out: BroadcastOutputCfg, filter: CategoryFilter): boolean {
  return filter === 'all' || catalogueEntry(out.output_type).category === filter;
}

export const EMPTY_STATE: Record<CategoryFilter, { title: string; text: string; addType: string }> =
  {
    all: {
      title: 'No Output Destinations Configured',
      text: 'Click the button below to add an Icecast, Shoutcast, SRT stream, or local soundcard output.',
      addType: 'icecast',
    },
    streaming: {
      title: 'No Streaming Destinations Configured',
      text: 'No outputs match this category filter.',
      addType: 'icecast',
    },
    pcm: {
      title: 'No Direct Capture Outputs Configured',
      text: 'No outputs match this category filter.',
      addType: 'local_device',
    },
  };

/** The profile encoder follows the first streaming output, so a save starts what it names. */
export function syncEncoder(cfg: BroadcastCfg): BroadcastCfg {
  const first = cfg.outputs.find((o) => isStreamingKind(o.output_type));
  if (!first) return cfg;
  const codec = inferOutputCodec(first, cfg.encoder.encoder_type);
  const bitrate = inferOutputBitrate(first, cfg.encoder.bitrate_kbps);
  if (codec === cfg.encoder.encoder_type && bitrate === cfg.encoder.bitrate_kbps) return cfg;
  return { ...cfg, encoder: { ...cfg.encoder, encoder_type: codec, bitrate_kbps: bitrate } };
}

export interface AudioDevice {
  id?: string;
  name: string;
  kind?: string;
  is_default?: boolean;
  [key: string]: unknown;
}

/** The editor keeps entries with no kind or any case of "output". */
export function editorDevices(list: unknown): AudioDevice[] | null {
  if (!Array.isArray(list)) return null;
  return list.filter(
    (d): d is AudioDevice =>
      d !== null &&
      typeof d === 'object' &&
      (d.kind === undefined || d.kind === null || String(d.kind).toLowerCase() === 'output'),
  );
}

export function deviceOptions(devices: readonly AudioDevice[]): { value: string; label: string }[] {
  return [
    { value: '', label: 'System Default' },
    ...devices.map((d) => ({
      value: d.name,
      label: d.is_default ? `${d.name} (default)` : d.name,
    })),
  ];
}
