import { describe, expect, it } from 'vitest';
import {
  codecMismatchText,
  createBroadcastState,
  watchEngineReady,
} from '../src/frame/broadcast/broadcastState';
import {
  inferOutputBitrate,
  inferOutputCodec,
  normaliseOutput,
  type BroadcastCfg,
  type BroadcastOutputCfg,
} from '../src/frame/broadcast/codec';
import { valueStore } from '../src/frame/store';
import { FakePort, settle } from './fakePort';

const out = (o: Partial<BroadcastOutputCfg>): BroadcastOutputCfg => ({
  id: 'o1',
  output_type: 'icecast',
  label: 'Main Stream',
  enabled: true,
  ...o,
});

describe('effective codec and bitrate', () => {
  it.each([
    ['stored codec wins', out({ codec: 'flac', mount: '/a.opus' }), 'mp3', 'flac'],
    ['empty codec falls through', out({ codec: '', mount: '/a.opus' }), 'mp3', 'opus'],
    ['shoutcast is mp3', out({ output_type: 'shoutcast', mount: '/a.opus' }), 'opus', 'mp3'],
    ['.opus mount with mp3 encoder', out({ mount: '/live.OPUS' }), 'mp3', 'opus'],
    ['opus content type', out({ content_type: 'audio/Ogg; codecs=OPUS' }), 'mp3', 'opus'],
    ['.mp3 mount with opus encoder', out({ mount: '/live.mp3' }), 'opus', 'mp3'],
    ['mpeg content type', out({ content_type: 'audio/mpeg' }), 'opus', 'mp3'],
    ['hls with aac segments', out({ output_type: 'hls', file_extension: 'aac' }), 'opus', 'aac'],
    ['hls otherwise mp3', out({ output_type: 'hls', file_extension: 'ts' }), 'opus', 'mp3'],
    ['default codec', out({ mount: '/live' }), 'opus', 'opus'],
    ['empty default', out({ mount: '/live' }), '', 'mp3'],
  ])('%s', (_n, o, dflt, codec) => {
    expect(inferOutputCodec(o, dflt)).toBe(codec);
  });

  it.each([
    ['codec bitrate first', out({ codec_bitrate_kbps: 96, stream_bitrate_kbps: 64 }), 192, 96],
    ['stored 0 is kept', out({ codec_bitrate_kbps: 0, stream_bitrate_kbps: 64 }), 192, 0],
    ['stream bitrate next', out({ codec_bitrate_kbps: null, stream_bitrate_kbps: 64 }), 192, 64],
    ['default next', out({}), 192, 192],
    ['default 0 is present too', out({}), 0, 0],
    ['nothing at all', out({}), null, 128],
  ])('%s', (_n, o, dflt, kbps) => {
    expect(inferOutputBitrate(o, dflt)).toBe(kbps);
  });

  it('normalises streaming kinds only', () => {
    expect(
      normaliseOutput(out({ mount: '/x.opus', stream_bitrate_kbps: 0 }), 'mp3', 128),
    ).toMatchObject({
      codec: 'opus',
      codec_bitrate_kbps: 0,
      stream_bitrate_kbps: 0,
    });
    expect(normaliseOutput(out({ mount: '/x' }), 'mp3', 160)).toMatchObject({
      codec: 'mp3',
      codec_bitrate_kbps: 160,
      stream_bitrate_kbps: 160,
    });
    const wav = out({ output_type: 'wav_recorder' });
    expect(normaliseOutput(wav, 'mp3', 128)).toBe(wav);
  });
});

function cfg(
  outputs: BroadcastOutputCfg[],
  encoder_type = 'mp3',
  bitrate_kbps = 128,
): BroadcastCfg {
  return {
    encoder: { encoder_type, bitrate_kbps, quality: 3, bits_per_sample: 16, bit_depth: 16 },
    outputs,
    webhook_url: null,
  };
}

function setup() {
  const port = new FakePort();
  const intervals: (() => void)[] = [];
  const b = createBroadcastState({
    invoke: port.invoke,
    setInterval: (fn) => intervals.push(fn),
  });
  return { port, b, intervals };
}

const status = (
  running: boolean,
  outputs: { id: string; state: string; last_error?: string | null }[],
  encoder_type = 'mp3',
) => ({
  running,
  encoder_type,
  output_count: outputs.length,
  enabled_output_count: outputs.length,
  outputs,
});

describe('status application', () => {
  it.each([
    [
      'every state but stopped is live while running',
      true,
      ['starting', 'on_air', 'degraded', 'reconnecting', 'failed', 'stopped'],
      ['s0', 's1', 's2', 's3', 's4'],
    ],
    ['nothing is live when not running', false, ['on_air', 'failed'], []],
  ])('%s', (_n, running, states, live) => {
    const { b } = setup();
    b.liveOutputIdsStore.set(new Set(['old']));
    b.applyStatus(
      status(
        running,
        states.map((state, i) => ({ id: `s${i}`, state })),
      ),
    );
    expect([...b.liveOutputIdsStore.get()].sort()).toEqual(live);
    expect(b.isStreamingStore.get()).toBe(running);
    expect(b.broadcastStatusStore.get().outputs).toHaveLength(states.length);
  });
});

describe('output states kept across polls', () => {
  const a = {
    id: 'a',
    label: 'A',
    state: 'on_air',
    last_error: null,
    retry_count: 0,
    dropped_frames: 0,
  };
  const b2 = {
    id: 'b',
    label: 'B',
    state: 'on_air',
    last_error: null,
    retry_count: 0,
    dropped_frames: 0,
  };
  it.each([
    [
      'only the byte counts moved',
      [
        { ...a, bytes_sent: 9 },
        { ...b2, bytes_sent: 9 },
      ],
      false,
      [true, true],
    ],
    [
      'one output failed',
      [
        { ...a, bytes_sent: 9 },
        { ...b2, state: 'failed', last_error: 'refused' },
      ],
      true,
      [true, false],
    ],
    ['a drop counted', [a, { ...b2, dropped_frames: 3 }], true, [true, false]],
    ['a label changed', [{ ...a, label: 'A2' }, b2], true, [false, true]],
    ['a field added', [a, { ...b2, reconnect_count: 1 }], true, [true, false]],
    [
      'a field left out',
      [a, { id: 'b', label: 'B', state: 'on_air', last_error: null, retry_count: 0 }],
      true,
      [true, false],
    ],
    ['an output added', [a, b2, { id: 'c', state: 'starting' }], true, [true, true, false]],
    ['an output gone', [a], true, [true]],
  ])('%s', (_n, outputs, replaced, kept) => {
    const { b } = setup();
    b.applyStatus({
      ...status(true, []),
      outputs: [
        { ...a, bytes_sent: 1 },
        { ...b2, bytes_sent: 1 },
      ],
    });
    const before = b.outputStatesStore.get();
    const seen: unknown[] = [];
    b.outputStatesStore.subscribe((v) => seen.push(v));
    b.applyStatus({ ...status(true, []), outputs });
    const after = b.outputStatesStore.get();
    expect(seen).toHaveLength(replaced ? 1 : 0);
    expect(after.map((o, i) => o === before[i])).toEqual(kept);
    expect(after.map((o) => o.state)).toEqual(outputs.map((o) => o.state));
    expect(after.some((o) => 'bytes_sent' in o)).toBe(false);
    expect(b.broadcastStatusStore.get().outputs).toBe(outputs);
  });
});

describe('loading and polling', () => {
  it('normalises the profile with its encoder as defaults, then reads the status', async () => {
    const { port, b } = setup();
    port.result('get_broadcast_config', () =>
      cfg(
        [out({ id: 'a', mount: '/x.opus' }), out({ id: 'b', output_type: 'flac_recorder' })],
        'mp3',
        0,
      ),
    );
    port.result('get_broadcast_status', () => status(true, [{ id: 'a', state: 'on_air' }]));
    await b.loadBroadcastState();
    expect(port.names()).toEqual(['get_broadcast_config', 'get_broadcast_status']);
    const outs = b.broadcastCfgStore.get().outputs;
    expect(outs[0]).toMatchObject({ codec: 'opus', codec_bitrate_kbps: 128 });
    expect(outs[1].codec).toBeUndefined();
    expect(b.broadcastCfgStore.get().encoder.bitrate_kbps).toBe(0);
    expect(b.broadcastOutputsStore.get()).toEqual([
      { id: 'a', label: 'Main Stream', output_type: 'icecast', enabled: true },
      { id: 'b', label: 'Main Stream', output_type: 'flac_recorder', enabled: true },
    ]);
    expect([...b.liveOutputIdsStore.get()]).toEqual(['a']);
  });

  it('keeps the initial profile and last status when the reads fail', async () => {
    const { port, b } = setup();
    port.failNext('get_broadcast_config', 'engine not ready').failNext('get_broadcast_status', 'x');
    await b.loadBroadcastState();
    expect(b.broadcastCfgStore.get().outputs).toEqual([]);
    expect(b.broadcastCfgStore.get().encoder.encoder_type).toBe('mp3');
    expect(b.broadcastOutputsStore.get()).toEqual([]);
  });

  it('polls once at start and then on its interval, started only once', async () => {
    const { port, b, intervals } = setup();
    b.startStatusPolling();
    b.startStatusPolling();
    expect(port.names()).toEqual(['get_broadcast_status']);
    expect(intervals).toHaveLength(1);
    port.failNext('get_broadcast_status', 'gone');
    intervals[0]();
    await settle();
    expect(port.names()).toHaveLength(2);
  });

  it('runs load and polling every time the engine becomes ready', () => {
    const ready = valueStore(false);
    let loads = 0;
    let polls = 0;
    watchEngineReady(ready, {
      loadBroadcastState: async () => void loads++,
      startStatusPolling: () => void polls++,
    });
    ready.set(true);
    ready.set(false);
    ready.set(true);
    expect([loads, polls]).toEqual([2, 2]);
  });
});

describe('taking an output live or off air', () => {
  it('switches the single encoder to the output codec before configuring and starting', async () => {
    const { port, b } = setup();
    b.broadcastCfgStore.set(cfg([out({ id: 'o', mount: '/live.opus', codec_bitrate_kbps: 96 })]));
    port.result('get_broadcast_status', () => status(true, [{ id: 'o', state: 'on_air' }], 'opus'));
    await b.toggleOutputLive('o');
    expect(port.names()).toEqual([
      'configure_broadcast',
      'start_broadcast_output',
      'get_broadcast_status',
    ]);
    expect(port.sent('configure_broadcast')[0].config.encoder).toMatchObject({
      encoder_type: 'opus',
      bitrate_kbps: 96,
      quality: 3,
    });
    expect(port.sent('start_broadcast_output')[0]).toEqual({ outputId: 'o' });
    expect([...b.liveOutputIdsStore.get()]).toEqual(['o']);
    expect(b.isConnectingStore.get()).toBe(false);
    expect(b.broadcastErrorStore.get()).toBeNull();
  });

  it('restores the live set, keeps the encoder change and shows the text on failure', async () => {
    const { port, b } = setup();
    b.broadcastCfgStore.set(cfg([out({ id: 'o', mount: '/live.opus' }), out({ id: 'p' })]));
    b.liveOutputIdsStore.set(new Set(['p']));
    port.failNext('start_broadcast_output', "Failed to start output 'o': refused");
    await b.toggleOutputLive('o');
    expect([...b.liveOutputIdsStore.get()]).toEqual(['p']);
    expect(b.broadcastErrorStore.get()).toBe("Failed to start output 'o': refused");
    expect(b.broadcastCfgStore.get().encoder.encoder_type).toBe('opus');
    expect(b.isConnectingStore.get()).toBe(false);
    expect(port.names()).not.toContain('get_broadcast_status');
  });

  it('drops a poll answered across a switch, so the started output stays live', async () => {
    const { port, b, intervals } = setup();
    b.broadcastCfgStore.set(cfg([out({ id: 'o' })]));
    b.applyStatus(status(true, [{ id: 'p', state: 'on_air' }]));
    port.hold('get_broadcast_status');
    b.startStatusPolling(); // asked before the switch: the studio has no 'o' yet
    const switched = b.toggleOutputLive('o');
    await settle();
    const [stale, own] = port.calls.filter((c) => c.cmd === 'get_broadcast_status');
    own.resolve(
      status(true, [
        { id: 'o', state: 'starting' },
        { id: 'p', state: 'on_air' },
      ]),
    );
    await switched;
    stale.resolve(status(true, [{ id: 'p', state: 'on_air' }]));
    await settle();
    expect([...b.liveOutputIdsStore.get()].sort()).toEqual(['o', 'p']);
    intervals[0](); // a poll asked after the switch is taken
    port.answer('get_broadcast_status', status(true, [{ id: 'p', state: 'on_air' }]));
    await settle();
    expect([...b.liveOutputIdsStore.get()]).toEqual(['p']);
  });

  it('stops a live output and takes the final state from the status read', async () => {
    const { port, b } = setup();
    b.broadcastCfgStore.set(cfg([out({ id: 'o' })]));
    b.applyStatus(status(true, [{ id: 'o', state: 'on_air' }]));
    b.broadcastErrorStore.set('old text');
    port.result('get_broadcast_status', () => status(false, []));
    await b.toggleOutputLive('o');
    expect(port.names()).toEqual(['stop_broadcast_output', 'get_broadcast_status']);
    expect(b.liveOutputIdsStore.get().size).toBe(0);
    expect(b.broadcastErrorStore.get()).toBeNull();
  });

  it.each([
    [
      'opus output on a running mp3 broadcast',
      out({ id: 'x', label: 'Opus Out', mount: '/x.opus' }),
      true,
      '"Opus Out" needs OPUS but the running broadcast encodes MP3. Take the other outputs off air first.',
    ],
    ['same codec joins the running broadcast', out({ id: 'x', mount: '/x.mp3' }), true, null],
    ['PCM kinds are not checked', out({ id: 'x', output_type: 'wav_recorder' }), true, null],
    ['nothing running: no check', out({ id: 'x', mount: '/x.opus' }), false, null],
  ])('codec check: %s', async (_n, o, running, error) => {
    const { port, b } = setup();
    b.broadcastCfgStore.set(cfg([out({ id: 'main', mount: '/live.mp3' }), o]));
    b.applyStatus(status(running, running ? [{ id: 'main', state: 'on_air' }] : []));
    await b.toggleOutputLive('x');
    expect(b.broadcastErrorStore.get()).toBe(error);
    if (error) {
      expect(port.names()).toEqual([]);
      expect(b.broadcastCfgStore.get().encoder.encoder_type).toBe('mp3');
      expect([...b.liveOutputIdsStore.get()]).toEqual(['main']);
    } else {
      expect(port.names()).toContain('start_broadcast_output');
    }
    expect(b.isConnectingStore.get()).toBe(false);
  });

  it('formats the codec notice in upper case', () => {
    expect(codecMismatchText('HLS', 'aac', 'opus')).toBe(
      '"HLS" needs AAC but the running broadcast encodes OPUS. Take the other outputs off air first.',
    );
  });
});
