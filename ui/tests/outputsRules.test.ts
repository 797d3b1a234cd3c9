import { describe, expect, it } from 'vitest';
import type { BroadcastOutputCfg, OutputStatus } from '../src/frame/broadcast/codec';
import {
  acceptsCodec,
  catalogueEntry,
  mismatchText,
  OUTPUT_CATALOGUE,
} from '../src/settings/outputs/catalogue';
import {
  categoryCounts,
  displayState,
  editorDevices,
  newOutput,
  newOutputId,
  onAirCount,
  rowBadge,
  statePill,
  summaryText,
  switchTitle,
  syncEncoder,
} from '../src/settings/outputs/outputsEditor';
import {
  endpointKey,
  PORT_ERROR,
  SHOUTCAST_NAME_ERROR,
  validateOutput,
} from '../src/settings/outputs/validation';

const encoder = {
  encoder_type: 'mp3',
  bitrate_kbps: 128,
  quality: 3,
  bits_per_sample: 16,
  bit_depth: 16,
};
const out = (o: Partial<BroadcastOutputCfg>): BroadcastOutputCfg => ({
  id: 'o',
  output_type: 'icecast',
  label: 'Main',
  enabled: true,
  ...o,
});

describe('catalogue', () => {
  it('hides only HLS from the add dialog and treats unknown kinds as the first entry', () => {
    expect(OUTPUT_CATALOGUE.filter((e) => e.hidden).map((e) => e.value)).toEqual(['hls']);
    expect(catalogueEntry('nonsense').value).toBe('icecast');
  });

  it.each([
    ['shoutcast', 'opus', false, 'Shoutcast ICY strictly requires MP3 (Master is OPUS)'],
    ['hls', 'opus', false, 'HLS streaming requires MP3 (Master is OPUS)'],
    ['icecast', 'aac', false, 'Icecast requires MP3 or Opus (Master is AAC)'],
    ['file', 'flac', false, 'File Recorder requires MP3 or Opus (Master is FLAC)'],
    ['srt', 'opus', true, 'SRT requires MP3 or Opus (Master is OPUS)'],
    ['wav_recorder', 'opus', true, 'Incompatible with OPUS codec'],
  ])('%s with %s', (type, codec, accepts, text) => {
    expect(acceptsCodec(type, codec)).toBe(accepts);
    expect(mismatchText(type, codec)).toBe(text);
  });
});

describe('new outputs', () => {
  it.each([
    [
      'icecast',
      { codec: 'opus', bitrate_kbps: 96 },
      {
        label: 'Icecast 2',
        content_type: 'audio/ogg',
        codec: 'opus',
        codec_bitrate_kbps: 96,
        stream_bitrate_kbps: 96,
        mount: '',
        stream_public: false,
      },
    ],
    [
      'shoutcast',
      { codec: 'opus', bitrate_kbps: 64 },
      {
        label: 'Shoutcast',
        codec: 'mp3',
        mount: '1',
        stream_genre: 'Various',
        stream_bitrate_kbps: 64,
      },
    ],
    [
      'file',
      null,
      { label: 'File Recorder', file_path: 'broadcast.mp3', codec: 'mp3', codec_bitrate_kbps: 128 },
    ],
    [
      'rtp',
      { codec: 'opus', bitrate_kbps: 128 },
      { rtp_host: '127.0.0.1', rtp_port: 5004, rtp_payload_type: 111 },
    ],
    [
      'srt',
      null,
      {
        label: 'SRT',
        srt_mode: 'listener',
        srt_port: 9000,
        srt_latency_ms: 120,
        srt_passphrase: '',
      },
    ],
    [
      'hls',
      null,
      {
        label: 'HLS',
        output_dir: 'hls_output',
        segment_secs: 6,
        max_segments: 5,
        file_extension: 'mp3',
      },
    ],
    [
      'wav_recorder',
      null,
      { label: 'WAV Recorder', file_path: 'recording.wav', wav_bit_depth: 16 },
    ],
  ])('%s', (type, preset, fields) => {
    const o = newOutput(type, encoder, preset, 'id1');
    expect(o).toMatchObject({ id: 'id1', output_type: type, enabled: false, ...fields });
    expect(o).not.toHaveProperty('port');
  });

  it('gives PCM kinds no codec fields and unknown kinds the local label', () => {
    const o = newOutput('local_device', encoder, { codec: 'opus', bitrate_kbps: 96 }, 'x');
    expect(o).toEqual({
      id: 'x',
      output_type: 'local_device',
      label: 'Local Device',
      enabled: false,
    });
  });

  it('writes the id as base-36 time, a dash and six random characters', () => {
    expect(newOutputId(36 ** 3, () => 0.999)).toBe('1000-zzzzzz');
  });
});

const st = (state: string, extra: Partial<OutputStatus> = {}): OutputStatus => ({
  id: 'o',
  state,
  ...extra,
});

describe('display state and pill', () => {
  it.each([
    [true, st('on_air'), 'on_air', true, 'On Air', 'accent'],
    [true, st('on_air'), 'on_air', false, 'Degraded', 'amber'],
    [
      true,
      st('reconnecting', { retry_count: 0 }),
      'reconnecting',
      true,
      'Reconnecting (1)',
      'amber',
    ],
    [
      true,
      st('reconnecting', { retry_count: 3 }),
      'reconnecting',
      true,
      'Reconnecting (3)',
      'amber',
    ],
    [true, st('failed'), 'failed', true, 'Connection Failed', 'red'],
    [true, st('starting', { last_error: 'x' }), 'failed', true, 'Connection Failed', 'red'],
    [true, st('starting', { lastError: 'x' }), 'failed', true, 'Connection Failed', 'red'],
    [true, st('degraded'), 'starting', true, 'Connecting...', 'amber'],
    [true, undefined, 'starting', true, 'Connecting...', 'amber'],
    [false, st('starting'), 'starting', true, 'Standby', 'neutral'],
    [false, st('on_air'), 'stopped', true, 'Standby', 'neutral'],
  ])('live %s, %j → %s', (live, status, display, compatible, text, tone) => {
    const d = displayState(live, status);
    expect(d).toBe(display);
    expect(statePill('icecast', live, d, compatible, status)).toEqual({ text, tone });
  });

  it('names failures by kind in the pill and the switch title', () => {
    expect(statePill('wav_recorder', true, 'failed', true, st('failed')).text).toBe(
      'Recording Failed',
    );
    expect(statePill('local_device', true, 'starting', true, undefined).text).toBe(
      'Initializing...',
    );
    expect(switchTitle('Mon', 'local_device', true, 'failed')).toBe(
      'Device failed: Mon (Click to stop)',
    );
    expect(switchTitle('Main', 'icecast', true, 'on_air')).toBe('Stop broadcasting: Main');
    expect(switchTitle('Main', 'icecast', false, 'stopped')).toBe('Go live: Main');
  });

  it('counts only live outputs on air, and none while nothing runs', () => {
    const outputs = [out({ id: 'a' }), out({ id: 'b' }), out({ id: 'c' })];
    const statuses = [
      { id: 'a', state: 'on_air' },
      { id: 'b', state: 'starting' },
      { id: 'c', state: 'on_air' },
    ];
    expect(onAirCount(outputs, true, new Set(['a', 'b']), statuses)).toBe(1);
    expect(onAirCount(outputs, false, new Set(['a', 'b']), statuses)).toBe(0);
  });
});

describe('row texts', () => {
  it.each([
    [
      out({ host: 'h', port: 8010, mount: '//live', stream_name: 'Zed', stream_public: true }),
      'h:8010/live • Zed Public',
    ],
    [out({ host: 'h', mount: '' }), 'h:8000'],
    [out({ host: '' }), 'Server host & mount not configured yet'],
    [
      out({ output_type: 'wav_recorder', output_dir: '/r', file_path: 'x.wav', wav_bit_depth: 32 }),
      '/r/x.wav • 32-bit',
    ],
    [out({ output_type: 'flac_recorder' }), '—'],
    [
      out({ output_type: 'srt', srt_mode: 'caller', srt_port: 9100 }),
      'caller srt://127.0.0.1:9100 • 120 ms',
    ],
    [out({ output_type: 'rtp' }), 'rtp://@127.0.0.1:5004 • PT 14'],
    [out({ output_type: 'hls', segment_secs: 2 }), 'hls_output • 2s segments (max 5)'],
  ])('summary %#', (o, text) => {
    expect(summaryText(o)).toBe(text);
  });

  it.each([
    [out({ label: 'Icecast 2', codec: 'opus', codec_bitrate_kbps: 96 }), 'Opus · 96k'],
    [out({ label: 'Main', mount: '/x' }), 'MP3 · 128k Icecast 2'],
    [out({ output_type: 'shoutcast', label: ' shoutcast ' }), 'MP3 · 128k'],
    [out({ output_type: 'flac_recorder' }), 'PCM • FLAC Lossless'],
  ])('badge %#', (o, text) => {
    expect(rowBadge(o, encoder)).toBe(text);
  });

  it('counts categories', () => {
    const outs = [out({}), out({ output_type: 'hls' }), out({ output_type: 'local_device' })];
    expect(categoryCounts(outs)).toEqual({ all: 3, streaming: 2, pcm: 1 });
  });

  it('keeps devices with no kind or any case of "output"', () => {
    const list = [
      { name: 'a', kind: 'Output' },
      { name: 'b', kind: 'output' },
      { name: 'c' },
      { name: 'd', kind: 'Input' },
    ];
    expect(editorDevices(list)?.map((d) => d.name)).toEqual(['a', 'b', 'c']);
    expect(editorDevices('nope')).toBeNull();
  });
});

describe('encoder sync on save', () => {
  it('takes codec and bitrate from the first streaming output only', () => {
    const cfg = {
      encoder,
      outputs: [
        out({ output_type: 'wav_recorder' }),
        out({ codec: 'opus', codec_bitrate_kbps: 96 }),
        out({ codec: 'mp3' }),
      ],
    };
    expect(syncEncoder(cfg).encoder).toEqual({
      ...encoder,
      encoder_type: 'opus',
      bitrate_kbps: 96,
    });
    const same = { encoder, outputs: [out({ mount: '/a.mp3' })] };
    expect(syncEncoder(same)).toBe(same);
  });
});

describe('validation', () => {
  const ok = out({ host: 'h', port: 8000, mount: '/a' });
  it.each([
    [{ host: '  ' }, 'Host address is required (e.g. stream.example.com).', ['host']],
    [{ port: 0 }, PORT_ERROR, ['port']],
    [{ port: 65536 }, PORT_ERROR, ['port']],
    [{ port: undefined }, PORT_ERROR, ['port']],
    [{ port: Number.NaN }, PORT_ERROR, ['port']],
    [{ mount: ' ' }, 'Mount path is required (e.g. /live.mp3).', ['mount']],
    [{ output_type: 'shoutcast', mount: '' }, 'Stream ID / Mount is required (e.g. 1).', ['mount']],
    [{ output_type: 'shoutcast', stream_name: ' ' }, SHOUTCAST_NAME_ERROR, ['stream_name']],
  ])('%j is refused with its text and names its field', (change, error, fields) => {
    expect(validateOutput({ ...ok, ...change }, [])).toMatchObject({ error, fields });
  });

  it('opens the metadata panel only for the missing stream name', () => {
    expect(validateOutput({ ...ok, output_type: 'shoutcast' }, [])?.expandMetadata).toBe(true);
    expect(validateOutput({ ...ok, port: 0 }, [])?.expandMetadata).toBeFalsy();
  });

  it('leaves the other kinds alone', () => {
    expect(validateOutput(out({ output_type: 'srt', srt_port: 70000 }), [])).toBeNull();
  });

  it.each([
    ['icecast', '/live', 'icecast', 'live', 'h:8000:/live'],
    ['shoutcast', '//1', 'shoutcast', '1', 'h:8000:1'],
  ])('endpoint key of %s %s equals that of %s %s', (t1, m1, t2, m2, key) => {
    expect(endpointKey(out({ output_type: t1, host: ' H ', mount: m1 }))).toBe(key);
    expect(endpointKey(out({ output_type: t2, host: 'h', port: 0, mount: m2 }))).toBe(key);
  });

  it('refuses an enabled endpoint another enabled output uses, with the typed host', () => {
    const main = out({ id: 'm', label: 'Main', host: 'LocalHost', mount: 'live' });
    const candidate = out({ id: 'c', host: 'localhost', port: 8000, mount: '/LIVE' });
    expect(validateOutput(candidate, [main])).toMatchObject({
      error: 'Another enabled output ("Main") already uses endpoint localhost:8000/LIVE.',
      fields: ['host', 'port', 'mount'],
    });
    expect(validateOutput({ ...candidate, enabled: false }, [main])).toBeNull();
    expect(validateOutput(candidate, [{ ...main, enabled: false }])).toBeNull();
    expect(validateOutput(candidate, [{ ...main, label: '' }])?.error).toContain('("live")');
    expect(validateOutput({ ...candidate, port: 8001 }, [main])).toBeNull();
  });
});
