// Shapes of the broadcast profile and status as the back end writes them (snake_case), and
// the effective codec and bitrate of an output, which loading and going live both need.

export interface BroadcastEncoderCfg {
  encoder_type: string;
  bitrate_kbps: number;
  quality: number;
  bits_per_sample: number;
  bit_depth: number;
  [key: string]: unknown;
}

export interface BroadcastOutputCfg {
  id: string;
  output_type: string;
  label: string;
  enabled: boolean;
  mount?: string | null;
  content_type?: string | null;
  codec?: string | null;
  codec_bitrate_kbps?: number | null;
  stream_bitrate_kbps?: number | null;
  file_extension?: string | null;
  [key: string]: unknown;
}

export interface BroadcastCfg {
  encoder: BroadcastEncoderCfg;
  outputs: BroadcastOutputCfg[];
  webhook_url?: string | null;
  [key: string]: unknown;
}

export interface OutputStatus {
  id: string;
  label?: string;
  output_type?: string;
  state: string;
  last_error?: string | null;
  [key: string]: unknown;
}

export interface BroadcastStatus {
  running: boolean;
  encoder_type: string;
  output_count: number;
  enabled_output_count: number;
  outputs: OutputStatus[];
  [key: string]: unknown;
}

/** Kinds that carry the shared encoded stream; the others record or play PCM. */
export const STREAMING_KINDS: readonly string[] = [
  'icecast',
  'shoutcast',
  'hls',
  'srt',
  'rtp',
  'file',
];

export function isStreamingKind(kind: string): boolean {
  return STREAMING_KINDS.includes(kind);
}

const present = (v: unknown): v is number => v !== null && v !== undefined;
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function inferOutputCodec(out: BroadcastOutputCfg, defaultCodec: string): string {
  const codec = text(out.codec);
  if (codec !== '') return codec;
  if (out.output_type === 'shoutcast') return 'mp3';
  const mount = text(out.mount).toLowerCase();
  const type = text(out.content_type).toLowerCase();
  if (mount.endsWith('.opus') || type.includes('opus')) return 'opus';
  if (mount.endsWith('.mp3') || type.includes('mpeg')) return 'mp3';
  if (out.output_type === 'hls') return text(out.file_extension) === 'aac' ? 'aac' : 'mp3';
  return defaultCodec !== '' ? defaultCodec : 'mp3';
}

/** A stored 0 counts as a value: only null or absent fall through to the next source. */
export function inferOutputBitrate(
  out: BroadcastOutputCfg,
  defaultBitrate: number | null | undefined,
): number {
  if (present(out.codec_bitrate_kbps)) return out.codec_bitrate_kbps;
  if (present(out.stream_bitrate_kbps)) return out.stream_bitrate_kbps;
  if (present(defaultBitrate)) return defaultBitrate;
  return 128;
}

export function normaliseOutput(
  out: BroadcastOutputCfg,
  defaultCodec: string,
  defaultBitrate: number,
): BroadcastOutputCfg {
  if (!isStreamingKind(out.output_type)) return out;
  const bitrate = inferOutputBitrate(out, defaultBitrate);
  return {
    ...out,
    codec: inferOutputCodec(out, defaultCodec),
    codec_bitrate_kbps: bitrate,
    stream_bitrate_kbps: present(out.stream_bitrate_kbps) ? out.stream_bitrate_kbps : bitrate,
  };
}
