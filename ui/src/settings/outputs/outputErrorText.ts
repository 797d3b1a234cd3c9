// Plain operator texts for the raw error an output reports, chosen by the output's kind and
// the words found in the raw text.
import type { BroadcastOutputCfg } from '../../frame/broadcast/codec';

export interface StateLabels {
  failure: string;
  starting: string;
  failureLower: string;
}

const RECORDER_TYPES = ['file', 'wav_recorder', 'flac_recorder'];

export function stateLabels(type: string): StateLabels {
  if (type === 'local_device') {
    return { failure: 'Device Failed', starting: 'Initializing...', failureLower: 'Device failed' };
  }
  if (RECORDER_TYPES.includes(type)) {
    return {
      failure: 'Recording Failed',
      starting: 'Starting...',
      failureLower: 'Recording failed',
    };
  }
  return {
    failure: 'Connection Failed',
    starting: 'Connecting...',
    failureLower: 'Connection failed',
  };
}

/** Drops the back end's framing of the message (output name, tag, connect prefixes). */
export function strippedText(raw: string): string {
  return raw
    .trim()
    .replace(/^failed to start output '[^']*':\s*/i, '')
    .replace(/^\[[^\]]+\]\s*/, '')
    .replace(/^(?:connect to [^:]*:\s*)+/i, '')
    .trim();
}

// "os error 2" must not match inside "os error 28".
function occurs(low: string, word: string): boolean {
  if (/^os error \d+$/.test(word)) return new RegExp(`${word}(?!\\d)`).test(low);
  return low.includes(word);
}

type Rule = [words: string[], text: string];

function pick(low: string, rules: Rule[]): string | null {
  for (const [words, text] of rules) if (words.some((w) => occurs(low, w))) return text;
  return null;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function operatorErrorText(
  rawText: string | null | undefined,
  out: Pick<BroadcastOutputCfg, 'output_type'> & Record<string, unknown>,
): string {
  const raw = (rawText ?? '').trim();
  const low = raw.toLowerCase();
  const type = out.output_type;
  let empty: string;
  let rules: Rule[];
  if (type === 'local_device') {
    const name = str(out.device_name);
    const device = name !== '' ? `"${name}"` : 'selected device';
    empty =
      name !== ''
        ? `Audio output device ${device} failed to start`
        : 'Audio output device failed to start (System default)';
    rules = [
      [
        ['output device not found', 'device not found'],
        `Audio output device ${device} not found or disconnected`,
      ],
      [['no default output device'], 'No default system audio output device available'],
      [['enumerate output devices'], 'Failed to access system audio hardware devices'],
      [
        ['format not supported', 'formatnotsupported', 'sample_rate'],
        `Device ${device} does not support the audio stream sample rate or channels`,
      ],
      [
        ['device not available', 'devicenotavailable'],
        `Audio output device ${device} is currently unavailable`,
      ],
      [
        ['permission denied', 'access denied'],
        'Audio device access denied (Check system audio permissions)',
      ],
      [['in use', 'busy', 'exclusive'], `Audio device ${device} is in use by another application`],
      [['stream play'], `Failed to start audio playback on ${device}`],
    ];
  } else if (RECORDER_TYPES.includes(type)) {
    empty = 'Failed to write recording file to destination';
    rules = [
      [['permission denied', 'os error 13'], 'Cannot write recording file: Permission denied'],
      [['no such file or directory', 'os error 2'], 'Recording destination folder does not exist'],
      [['no space left', 'disk full', 'os error 28'], 'Not enough disk space to save recording'],
      [['read-only', 'os error 30'], 'Destination folder is located on a read-only filesystem'],
      [['flac'], 'FLAC encoder initialization failed'],
      [['wavwriter'], 'WAV writer failed to initialize audio file'],
    ];
  } else if (type === 'hls') {
    empty = 'HLS stream generator failed to start';
    rules = [
      [['permission denied', 'os error 13'], 'HLS output folder permission denied'],
      [['no such file or directory', 'os error 2'], 'HLS output directory does not exist'],
      [
        ['no space left', 'disk full', 'os error 28'],
        'Disk full: Cannot write HLS stream segments',
      ],
    ];
  } else if (type === 'srt') {
    const host = str(out.srt_host) || '127.0.0.1';
    const port = num(out.srt_port) ?? 9000;
    empty = `SRT connection failed (Destination unreachable at ${host}:${port})`;
    rules = [
      [['bind', 'already in use'], `SRT listener port ${port} is already in use or cannot bind`],
      [
        ['connection refused', 'os error 61', 'os error 111', 'os error 10061'],
        `SRT destination unreachable at ${host}:${port} (Connection refused)`,
      ],
      [['timed out', 'timedout', 'os error 60'], `SRT connection to ${host}:${port} timed out`],
      [['caller connection lost'], 'SRT connection lost (Caller disconnected)'],
      [
        ['passphrase', 'password', 'encryption'],
        'SRT handshake failed: Incorrect passphrase or encryption mismatch',
      ],
      [['stream id', 'streamid'], 'SRT Stream ID was rejected by receiver'],
    ];
  } else if (type === 'rtp') {
    const host = str(out.rtp_host) || '127.0.0.1';
    const port = num(out.rtp_port) ?? 5004;
    empty = `RTP transmission failed (Cannot send to ${host}:${port})`;
    rules = [
      [['bind', 'already in use'], `RTP port ${port} is already in use or cannot bind`],
      [['udp send'], `Failed to transmit RTP audio packets to ${host}:${port}`],
      [['no route', 'udp connect'], `No route to host for RTP destination ${host}:${port}`],
    ];
  } else {
    const host = str(out.host) || 'localhost';
    const port = num(out.port) || 8000;
    empty = `Connection to streaming server ${host}:${port} failed`;
    rules = [
      [
        ['rejected stream headers', 'bad icy header'],
        'Shoutcast rejected stream metadata (Check stream name, genre, and bitrate)',
      ],
      [
        ['requires a non-empty stream name'],
        'Shoutcast requires a non-empty Stream Name (icy-name header)',
      ],
      [
        ['connection refused', 'os error 61', 'os error 111', 'os error 10061', 'actively refused'],
        `Server is down or not reachable at ${host}:${port} (Connection refused)`,
      ],
      [
        ['timed out', 'timedout', 'os error 60'],
        `Connection to ${host}:${port} timed out (Server unresponsive)`,
      ],
      [
        ['failed to resolve', 'no socket address found'],
        `Cannot resolve host "${host}" (DNS lookup failed)`,
      ],
      [
        ['invalid password', '401 unauthorized', '401'],
        'Authentication failed: Invalid password or username',
      ],
      [['403 forbidden', '403'], 'Access forbidden: Mount point in use or source unauthorized'],
      [['404'], 'Mount point not found or invalid server path'],
      [
        ['closed connection without response'],
        'Server closed connection without response (Handshake rejected)',
      ],
    ];
  }
  if (raw === '') return empty;
  return pick(low, rules) ?? strippedText(raw);
}
