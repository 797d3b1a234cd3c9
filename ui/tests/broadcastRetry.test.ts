import { describe, expect, it } from 'vitest';
import { createBroadcastState } from '../src/frame/broadcast/broadcastState';
import type { BroadcastCfg, BroadcastOutputCfg } from '../src/frame/broadcast/codec';
import { FakePort } from './fakePort';

const out = (o: Partial<BroadcastOutputCfg>): BroadcastOutputCfg => ({
  id: 'o',
  output_type: 'icecast',
  label: 'Main',
  enabled: false,
  ...o,
});

const cfg = (outputs: BroadcastOutputCfg[], bitrate_kbps = 128): BroadcastCfg => ({
  encoder: { encoder_type: 'mp3', bitrate_kbps, quality: 3, bits_per_sample: 16, bit_depth: 16 },
  outputs,
});

const status = (running: boolean, outputs: { id: string; state: string }[]) => ({
  running,
  encoder_type: 'mp3',
  output_count: outputs.length,
  enabled_output_count: 0,
  outputs,
});

function setup(
  outputs: BroadcastOutputCfg[],
  running: boolean,
  states: { id: string; state: string }[],
) {
  const port = new FakePort();
  const b = createBroadcastState({ invoke: port.invoke, setInterval: () => 0 });
  b.broadcastCfgStore.set(cfg(outputs));
  b.applyStatus(status(running, states));
  return { port, b };
}

describe('retry of a failed output', () => {
  it('stops (ignoring its failure), configures, starts and reads the status', async () => {
    const { port, b } = setup([out({ mount: '/a.mp3' })], true, [{ id: 'o', state: 'failed' }]);
    b.broadcastErrorStore.set('old');
    port.failNext('stop_broadcast_output', 'not running');
    port.result('get_broadcast_status', () => status(true, [{ id: 'o', state: 'on_air' }]));
    await b.retryOutput('o');
    expect(port.names()).toEqual([
      'stop_broadcast_output',
      'configure_broadcast',
      'start_broadcast_output',
      'get_broadcast_status',
    ]);
    expect(port.sent('start_broadcast_output')[0]).toEqual({ outputId: 'o' });
    expect(b.broadcastErrorStore.get()).toBeNull();
    expect(b.broadcastStatusStore.get().outputs[0].state).toBe('on_air');
    expect(b.isConnectingStore.get()).toBe(false);
  });

  it('puts a failing start into the error store', async () => {
    const { port, b } = setup([out({ mount: '/a.mp3' })], true, [{ id: 'o', state: 'failed' }]);
    port.failNext('start_broadcast_output', 'connect refused');
    await b.retryOutput('o');
    expect(b.broadcastErrorStore.get()).toBe('connect refused');
    expect(b.isConnectingStore.get()).toBe(false);
  });

  it('refuses an output of another codec than the running encoder, sending nothing', async () => {
    const { port, b } = setup(
      [out({ id: 'm', mount: '/a.mp3' }), out({ id: 'o', label: 'Opus Live', mount: '/b.opus' })],
      true,
      [
        { id: 'm', state: 'on_air' },
        { id: 'o', state: 'failed' },
      ],
    );
    await b.retryOutput('o');
    expect(port.names()).toEqual([]);
    expect(b.broadcastErrorStore.get()).toBe(
      '"Opus Live" needs OPUS but the running broadcast encodes MP3. Take the other outputs off air first.',
    );
  });
});

describe('the stored encoder while a broadcast runs', () => {
  it('is not rewritten when an output of another bitrate joins', async () => {
    const { port, b } = setup(
      [
        out({ id: 'm', mount: '/a.mp3' }),
        out({ id: 'x', mount: '/b.mp3', codec_bitrate_kbps: 320 }),
      ],
      true,
      [{ id: 'm', state: 'on_air' }],
    );
    await b.toggleOutputLive('x');
    expect(port.sent('configure_broadcast')[0].config.encoder.bitrate_kbps).toBe(128);
    expect(b.broadcastCfgStore.get().encoder.bitrate_kbps).toBe(128);
  });

  it('follows the output when nothing runs', async () => {
    const { port, b } = setup(
      [out({ id: 'x', mount: '/b.mp3', codec_bitrate_kbps: 320 })],
      false,
      [],
    );
    await b.toggleOutputLive('x');
    expect(port.sent('configure_broadcast')[0].config.encoder.bitrate_kbps).toBe(320);
  });
});
