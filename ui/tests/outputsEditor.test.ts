import { describe, expect, it } from 'vitest';
import { createBroadcastState } from '../src/frame/broadcast/broadcastState';
import type { BroadcastCfg, BroadcastOutputCfg } from '../src/frame/broadcast/codec';
import { valueStore } from '../src/frame/store';
import { createEditorController, editorOutputs } from '../src/settings/outputs/editorController';
import { createEncoderPresets } from '../src/settings/outputs/encoderPresets';
import { FakePort } from './fakePort';

const out = (o: Partial<BroadcastOutputCfg>): BroadcastOutputCfg => ({
  id: 'o',
  output_type: 'icecast',
  label: 'Main',
  enabled: false,
  host: 'h',
  port: 8000,
  mount: '/live.mp3',
  ...o,
});

const profile = (outputs: BroadcastOutputCfg[]): BroadcastCfg => ({
  encoder: {
    encoder_type: 'mp3',
    bitrate_kbps: 128,
    quality: 3,
    bits_per_sample: 16,
    bit_depth: 16,
  },
  outputs,
});

function setup(outputs: BroadcastOutputCfg[], running = false, live: string[] = []) {
  const port = new FakePort();
  const b = createBroadcastState({ invoke: port.invoke, setInterval: () => 0 });
  b.broadcastCfgStore.set(profile(outputs));
  b.applyStatus({
    running,
    encoder_type: 'mp3',
    outputs: live.map((id) => ({ id, state: 'on_air' })),
  });
  // The back end answers with whatever was configured last.
  let stored = b.broadcastCfgStore.get();
  port.result('configure_broadcast', (a) => void (stored = a.config));
  port.result('get_broadcast_config', () => stored);
  port.result('get_broadcast_status', () => ({
    running,
    encoder_type: 'mp3',
    outputs: live.map((id) => ({ id, state: 'on_air' })),
  }));
  const presets = createEncoderPresets(() => null);
  let clock = 1000;
  const ed = createEditorController({
    invoke: port.invoke,
    broadcast: b,
    isInitialized: valueStore(true),
    presets,
    now: () => clock++,
    random: () => 0.5,
    warn: () => {},
  });
  const ids = () => b.broadcastCfgStore.get().outputs.map((o) => o.id);
  const listed = () => editorOutputs(b.broadcastCfgStore.get(), ed.state.get());
  return { port, b, ed, presets, ids, listed };
}

describe('the unsaved new output', () => {
  it('is listed disabled and opened, stays out of the shared profile, and leaves when another row opens', () => {
    const { ed, port, ids, listed, b } = setup([out({ id: 'a' })]);
    ed.addOutput('srt', { codec: 'opus', bitrate_kbps: 96 });
    const s = ed.state.get();
    expect(listed().map((o) => o.id)).toEqual(['a', s.pendingId]);
    // The top bar offers what the shared profile holds.
    expect(ids()).toEqual(['a']);
    expect(b.broadcastOutputsStore.get().map((o) => o.id)).toEqual(['a']);
    expect(s.openIndex).toBe(1);
    expect(s.working).toMatchObject({ output_type: 'srt', enabled: false, codec: 'opus' });
    ed.openRow(0);
    expect(listed().map((o) => o.id)).toEqual(['a']);
    expect(ed.state.get()).toMatchObject({ openIndex: 0, pendingId: null });
    expect(port.names()).toEqual([]);
  });

  it('is carried by no save or switch of another output', async () => {
    const { ed, port, b } = setup([out({ id: 'a' }), out({ id: 'b', port: 8001 })]);
    ed.addOutput('shoutcast', { codec: 'mp3', bitrate_kbps: 96 });
    const pending = ed.state.get().pendingId;
    await ed.setStoredDevice(0, 'x');
    await ed.toggleLive('b');
    await b.retryOutput('b');
    const sent = port.sent('configure_broadcast');
    expect(sent).toHaveLength(3);
    for (const c of sent) {
      expect(c.config.outputs.map((o: BroadcastOutputCfg) => o.id)).toEqual(['a', 'b']);
      expect(c.config.encoder).toMatchObject({ encoder_type: 'mp3', bitrate_kbps: 128 });
    }
    expect(ed.state.get().pendingId).toBe(pending);
  });

  it('stays out of the profile when its save is refused', async () => {
    const { ed, port, ids, listed } = setup([out({ id: 'a' })]);
    ed.addOutput('rtp', null);
    const id = ed.state.get().pendingId;
    port.failNext('configure_broadcast', 'disk full');
    expect(await ed.saveChanges(1)).toBe(false);
    expect(ids()).toEqual(['a']);
    expect(listed().map((o) => o.id)).toEqual(['a', id]);
    expect(ed.state.get()).toMatchObject({ pendingId: id, openIndex: 1, error: 'disk full' });
  });

  it.each([
    ['closing its form', (ed: ReturnType<typeof setup>['ed']) => ed.closeRow()],
    ['adding another', (ed: ReturnType<typeof setup>['ed']) => ed.addOutput('rtp', null)],
    ['leaving the section', (ed: ReturnType<typeof setup>['ed']) => ed.destroy()],
    ['deleting it', (ed: ReturnType<typeof setup>['ed']) => void ed.deleteOutput(1)],
  ])('is removed, unsent, by %s', async (_n, act) => {
    const { ed, port, listed } = setup([out({ id: 'a' })]);
    ed.addOutput('file', null);
    const first = ed.state.get().pendingId;
    act(ed);
    await Promise.resolve();
    expect(listed().map((o) => o.id)).not.toContain(first);
    expect(port.names()).toEqual([]);
  });

  it('stays once saved', async () => {
    const { ed, port, ids } = setup([]);
    ed.addOutput('rtp', null);
    const id = ed.state.get().pendingId;
    expect(await ed.saveChanges(0)).toBe(true);
    expect(ids()).toEqual([id]);
    expect(ed.state.get()).toMatchObject({ pendingId: null, openIndex: null, working: null });
    expect(port.names()).toEqual([
      'configure_broadcast',
      'get_broadcast_config',
      'get_broadcast_status',
    ]);
    expect(port.sent('configure_broadcast')[0].config.outputs[0].enabled).toBe(false);
  });
});

describe('Save Changes', () => {
  const PORT = 'A valid port between 1 and 65535 is required (e.g. 8000).';
  it('sends nothing on a validation failure', async () => {
    const { ed, port } = setup([out({ id: 'a', port: 8000 })]);
    ed.openRow(0);
    ed.edit({ port: undefined });
    expect(await ed.saveChanges(0)).toBe(false);
    expect(ed.state.get()).toMatchObject({
      error: PORT,
      refused: { error: PORT, fields: ['port'] },
    });
    expect(port.names()).toEqual([]);
  });

  it('keeps the form open with the working copy on a refusal; the store holds the candidate', async () => {
    const { ed, port, b } = setup([out({ id: 's', output_type: 'srt', host: undefined })]);
    ed.openRow(0);
    ed.edit({ srt_port: 70000 });
    port.failNext('configure_broadcast', 'invalid value: integer `70000`, expected u16');
    expect(await ed.saveChanges(0)).toBe(false);
    const s = ed.state.get();
    expect(s).toMatchObject({
      openIndex: 0,
      savingIndex: null,
      error: 'invalid value: integer `70000`, expected u16',
    });
    expect(s.working?.srt_port).toBe(70000);
    expect(b.broadcastCfgStore.get().outputs[0].srt_port).toBe(70000);
  });

  it('leaves the stored encoder alone on air and follows the first streaming output otherwise', async () => {
    for (const running of [true, false]) {
      const { ed, port } = setup(
        [out({ id: 'a', codec: 'opus', codec_bitrate_kbps: 96, mount: '/x.opus' })],
        running,
        running ? ['z'] : [],
      );
      ed.openRow(0);
      await ed.saveChanges(0);
      expect(port.sent('configure_broadcast')[0].config.encoder.encoder_type).toBe(
        running ? 'mp3' : 'opus',
      );
    }
  });

  it('is run first when the open output is switched live, and a failure stops the toggle', async () => {
    const { ed, port } = setup([out({ id: 'a' })]);
    ed.openRow(0);
    ed.edit({ host: '' });
    await ed.toggleLive('a');
    expect(port.names()).toEqual([]);
    ed.edit({ host: 'h2' });
    await ed.toggleLive('a');
    expect(port.names()).toEqual([
      'configure_broadcast',
      'get_broadcast_config',
      'get_broadcast_status',
      'configure_broadcast',
      'start_broadcast_output',
      'get_broadcast_status',
    ]);
    expect(port.sent('configure_broadcast')[1].config.outputs[0].host).toBe('h2');
  });

  it('is not run when the open output is stopped: stopping never depends on the form', async () => {
    const { ed, port } = setup([out({ id: 'a' })], true, ['a']);
    ed.openRow(0);
    ed.edit({ host: '' });
    await ed.toggleLive('a');
    expect(port.names()).toEqual(['stop_broadcast_output', 'get_broadcast_status']);
    expect(ed.state.get().error).toBeNull();
  });
});

describe('rows', () => {
  it('does not delete a live output', async () => {
    const { ed, port, ids } = setup([out({ id: 'a' })], true, ['a']);
    await ed.deleteOutput(0);
    expect(ids()).toEqual(['a']);
    expect(port.names()).toEqual([]);
  });

  it('deletes a stored output with a save', async () => {
    const { ed, port, ids } = setup([out({ id: 'a' }), out({ id: 'b' })]);
    await ed.deleteOutput(0);
    expect(ids()).toEqual(['b']);
    expect(
      port.sent('configure_broadcast')[0].config.outputs.map((o: BroadcastOutputCfg) => o.id),
    ).toEqual(['b']);
  });

  it.each([
    [
      'icecast',
      { mount: '/live.mp3' },
      'opus:96',
      {
        mount: '/live.opus',
        content_type: 'audio/ogg',
        codec: 'opus',
        codec_bitrate_kbps: 96,
        stream_bitrate_kbps: 96,
      },
    ],
    ['icecast', { mount: '/stream' }, 'opus:64', { mount: '/stream', content_type: 'audio/ogg' }],
    [
      'file',
      { file_path: 'show.opus', mount: undefined },
      'mp3:128',
      { file_path: 'show.mp3', codec: 'mp3' },
    ],
    ['srt', { mount: '/live.mp3' }, 'opus:96', { mount: '/live.mp3', codec: 'opus' }],
  ])('%s %j with preset %s', (type, fields, key, expected) => {
    const { ed } = setup([out({ id: 'a', output_type: type, ...fields })]);
    ed.openRow(0);
    ed.choosePreset(key);
    expect(ed.state.get().working).toMatchObject(expected);
  });

  it('sets a local output device on the stored output and saves, not while live', async () => {
    const { ed, port, b } = setup([
      out({ id: 'a', output_type: 'local_device', device_name: 'x' }),
    ]);
    await ed.setStoredDevice(0, '');
    expect(b.broadcastCfgStore.get().outputs[0]).not.toHaveProperty('device_name');
    expect(port.names()).toContain('configure_broadcast');
    const live = setup([out({ id: 'a', output_type: 'local_device' })], true, ['a']);
    await live.ed.setStoredDevice(0, 'y');
    expect(live.port.names()).toEqual([]);
  });

  it('closes the help dialog before the add dialog on Escape', () => {
    const { ed } = setup([]);
    ed.openAdd();
    ed.patch({ helpOpen: true });
    ed.onKey('Escape');
    expect(ed.state.get()).toMatchObject({ helpOpen: false, addOpen: true });
    ed.onKey('Escape');
    expect(ed.state.get().addOpen).toBe(false);
  });
});

describe('add dialog confirmation', () => {
  it('stores a new pair once and adds the output with it', () => {
    const { ed, presets } = setup([]);
    ed.openAdd('icecast');
    ed.patch((s) => ({ add: { ...s.add, newPair: true } }));
    ed.addSet({ newCodec: 'mp3', newBitrate: 320 });
    ed.addSet({ newCodec: 'opus' });
    expect(ed.state.get().add.newBitrate).toBe(128);
    ed.confirmAdd();
    expect(presets.store.get().at(-1)).toEqual({ codec: 'opus', bitrate_kbps: 128 });
    expect(ed.state.get().pending).toMatchObject({
      codec: 'opus',
      codec_bitrate_kbps: 128,
      content_type: 'audio/ogg',
    });
    expect(ed.state.get().addOpen).toBe(false);
  });

  it('adds PCM outputs without a preset', () => {
    const { ed } = setup([]);
    ed.openAdd('wav_recorder');
    ed.confirmAdd();
    expect(ed.state.get().pending).toMatchObject({
      output_type: 'wav_recorder',
      label: 'WAV Recorder',
    });
    expect(ed.state.get().pending).not.toHaveProperty('codec');
  });
});
