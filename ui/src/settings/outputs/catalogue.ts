// The output kinds the editor knows, in the add dialog's order, and the codec rules that
// decide which kinds the shared encoder can feed.
export type OutputCategory = 'streaming' | 'pcm';

export interface CatalogueEntry {
  value: string;
  label: string;
  category: OutputCategory;
  hidden: boolean;
  codecs: readonly string[];
  description: string;
}

export const OUTPUT_CATALOGUE: readonly CatalogueEntry[] = [
  {
    value: 'icecast',
    label: 'Icecast 2',
    category: 'streaming',
    hidden: false,
    codecs: ['mp3', 'opus'],
    description: 'Standard audio server with mountpoints & directory indexing',
  },
  {
    value: 'shoutcast',
    label: 'Shoutcast',
    category: 'streaming',
    hidden: false,
    codecs: ['mp3'],
    description: 'Legacy DNAS audio streaming protocol (strictly MP3)',
  },
  {
    value: 'hls',
    label: 'HLS Stream',
    category: 'streaming',
    hidden: true,
    codecs: ['mp3'],
    description: 'Native HTTP Live Streaming (.m3u8) for web players & mobile',
  },
  {
    value: 'srt',
    label: 'SRT Node',
    category: 'streaming',
    hidden: false,
    codecs: ['mp3', 'opus'],
    description: 'Low-latency point-to-point UDP streaming with encryption',
  },
  {
    value: 'rtp',
    label: 'RTP/UDP',
    category: 'streaming',
    hidden: false,
    codecs: ['mp3', 'opus'],
    description: 'Direct RTP studio audio over IP transport (PT 14 MP3 / PT 111 Opus)',
  },
  {
    value: 'file',
    label: 'File Recorder',
    category: 'streaming',
    hidden: false,
    codecs: ['mp3', 'opus'],
    description: 'Continuous disk recording of encoded master stream',
  },
  {
    value: 'local_device',
    label: 'Local Output',
    category: 'pcm',
    hidden: false,
    codecs: [],
    description: 'Direct soundcard line-out to studio monitors (pure PCM)',
  },
  {
    value: 'wav_recorder',
    label: 'WAV High-Res',
    category: 'pcm',
    hidden: false,
    codecs: [],
    description: 'Uncompressed 16/32-bit broadcast-grade audio capture (pure PCM)',
  },
  {
    value: 'flac_recorder',
    label: 'FLAC Lossless',
    category: 'pcm',
    hidden: false,
    codecs: [],
    description: 'Lossless continuous broadcast archive (pure PCM)',
  },
];

/** An unknown kind is shown as the first entry. */
export function catalogueEntry(type: string): CatalogueEntry {
  return OUTPUT_CATALOGUE.find((e) => e.value === type) ?? OUTPUT_CATALOGUE[0];
}

export function isPcmType(type: string): boolean {
  return catalogueEntry(type).category === 'pcm';
}

export function acceptsCodec(type: string, codec: string): boolean {
  const entry = catalogueEntry(type);
  return entry.category === 'pcm' || entry.codecs.includes(codec.toLowerCase());
}

export function codecName(codec: string): string {
  return codec.toLowerCase() === 'opus' ? 'Opus' : codec.toUpperCase();
}

export const presetKey = (codec: string, bitrate: number): string => `${codec}:${bitrate}`;

export const presetLabel = (codec: string, bitrate: number): string =>
  `${codecName(codec)} ${bitrate} kbps`;

export function mismatchText(type: string, codec: string): string {
  const c = codec.toUpperCase();
  switch (type) {
    case 'shoutcast':
      return `Shoutcast ICY strictly requires MP3 (Master is ${c})`;
    case 'hls':
      return `HLS streaming requires MP3 (Master is ${c})`;
    case 'icecast':
      return `Icecast requires MP3 or Opus (Master is ${c})`;
    case 'rtp':
      return `RTP requires MP3 or Opus (Master is ${c})`;
    case 'srt':
      return `SRT requires MP3 or Opus (Master is ${c})`;
    case 'file':
      return `File Recorder requires MP3 or Opus (Master is ${c})`;
    default:
      return `Incompatible with ${c} codec`;
  }
}
