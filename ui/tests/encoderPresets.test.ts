import { describe, expect, it } from 'vitest';
import type { BroadcastOutputCfg } from '../src/frame/broadcast/codec';
import {
  chooseType,
  chosenPreset,
  encoderGroups,
  encoderLoad,
  fitBitrate,
  initialAddDialog,
  openWith,
} from '../src/settings/outputs/encoderLoad';
import {
  createEncoderPresets,
  DEFAULT_PRESETS,
  PRESETS_KEY,
} from '../src/settings/outputs/encoderPresets';

function memory(initial?: string) {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(PRESETS_KEY, initial);
  return {
    items,
    storage: () => ({
      getItem: (k: string) => items.get(k) ?? null,
      setItem: (k: string, v: string) => void items.set(k, v),
    }),
  };
}

describe('encoder presets in local storage', () => {
  it.each([
    ['missing', undefined],
    ['empty array', '[]'],
    ['not an array', '{"codec":"mp3"}'],
    ['unparsable', '[{'],
    ['bad entries', '[{"codec":"mp3","bitrate_kbps":"128"}]'],
  ])('%s gives the defaults and writes them back', (_n, stored) => {
    const m = memory(stored);
    const p = createEncoderPresets(m.storage);
    expect(p.store.get()).toEqual(DEFAULT_PRESETS);
    expect(JSON.parse(m.items.get(PRESETS_KEY)!)).toEqual(DEFAULT_PRESETS);
  });

  it('keeps a stored list, adds new keys once, and stores an emptied list as []', () => {
    const m = memory('[{"codec":"opus","bitrate_kbps":48}]');
    const p = createEncoderPresets(m.storage);
    p.add({ codec: 'mp3', bitrate_kbps: 320 });
    p.add({ codec: 'mp3', bitrate_kbps: 320 });
    expect(JSON.parse(m.items.get(PRESETS_KEY)!)).toEqual([
      { codec: 'opus', bitrate_kbps: 48 },
      { codec: 'mp3', bitrate_kbps: 320 },
    ]);
    p.remove('opus:48');
    p.remove('mp3:320');
    expect(m.items.get(PRESETS_KEY)).toBe('[]');
    expect(createEncoderPresets(m.storage).store.get()).toEqual(DEFAULT_PRESETS);
  });

  it('works without storage and when writing throws', () => {
    expect(createEncoderPresets(() => null).store.get()).toEqual(DEFAULT_PRESETS);
    const p = createEncoderPresets(() => ({
      getItem: () => null,
      setItem: () => {
        throw new Error('full');
      },
    }));
    p.add({ codec: 'mp3', bitrate_kbps: 320 });
    expect(p.store.get()).toHaveLength(5);
  });
});

const o = (output_type: string, extra: Partial<BroadcastOutputCfg> = {}): BroadcastOutputCfg => ({
  id: 'x',
  output_type,
  label: '',
  enabled: false,
  ...extra,
});

describe('encoder load', () => {
  it.each([
    [
      'PCM kinds never count',
      [o('wav_recorder'), o('local_device'), o('flac_recorder')],
      null,
      0,
      'ok',
    ],
    [
      'defaults mp3/128 for bare outputs',
      [o('icecast'), o('srt', { codec: 'mp3', codec_bitrate_kbps: 128 })],
      null,
      1,
      'ok',
    ],
    [
      'shoutcast is mp3',
      [
        o('shoutcast', { codec_bitrate_kbps: 96 }),
        o('icecast', { codec: 'mp3', codec_bitrate_kbps: 96 }),
      ],
      null,
      1,
      'ok',
    ],
    [
      'four pairs are high',
      [96, 128, 160, 192].map((b) => o('icecast', { codec_bitrate_kbps: b })),
      null,
      4,
      'high',
    ],
    [
      'an extra sixth pair overloads',
      [96, 128, 160, 192, 256].map((b) => o('file', { codec_bitrate_kbps: b })),
      { codec: 'opus', bitrate_kbps: 96 },
      6,
      'overloaded',
    ],
    [
      'an extra pair in use adds nothing',
      [o('rtp', { codec: 'opus', codec_bitrate_kbps: 96 })],
      { codec: 'opus', bitrate_kbps: 96 },
      1,
      'ok',
    ],
  ])('%s', (_n, outputs, extra, unique, level) => {
    expect(encoderLoad(outputs, extra)).toEqual({ unique, level });
  });

  it('groups by pair in order of first use, with catalogue labels for unnamed outputs', () => {
    const groups = encoderGroups(
      [
        o('icecast', { label: 'Main' }),
        o('wav_recorder'),
        o('rtp', { codec: 'opus' }),
        o('shoutcast'),
      ],
      { encoder_type: 'opus', bitrate_kbps: 96 },
    );
    expect(groups).toEqual([
      { codec: 'opus', bitrate: 96, count: 2, labels: ['Main', 'RTP/UDP'] },
      { codec: 'mp3', bitrate: 96, count: 1, labels: ['Shoutcast'] },
    ]);
  });
});

describe('add dialog choices', () => {
  const presets = [...DEFAULT_PRESETS];

  it('offers shoutcast only its mp3 presets and keeps a still offered choice', () => {
    let s = openWith(initialAddDialog(), undefined, presets);
    expect(s).toMatchObject({ type: 'icecast', category: 'streaming', chosenKey: 'mp3:96' });
    s = { ...s, chosenKey: 'opus:96' };
    s = chooseType(s, 'shoutcast', presets);
    expect(s.chosenKey).toBe('mp3:96');
    s = chooseType({ ...s, chosenKey: 'mp3:128' }, 'srt', presets);
    expect(s.chosenKey).toBe('mp3:128');
    expect(chosenPreset(s, presets)).toEqual({ codec: 'mp3', bitrate_kbps: 128 });
  });

  it('switches to a new mp3 pair when only opus presets exist', () => {
    const s = chooseType({ ...initialAddDialog(), newCodec: 'opus' }, 'shoutcast', [
      { codec: 'opus', bitrate_kbps: 64 },
    ]);
    expect(s).toMatchObject({ newPair: true, newCodec: 'mp3' });
    expect(chosenPreset(s, [])).toEqual({ codec: 'mp3', bitrate_kbps: 128 });
  });

  it.each([
    [320, 128],
    [96, 96],
  ])('mp3 %i switched to opus gives %i', (from, to) => {
    expect(
      fitBitrate({ ...initialAddDialog(), newCodec: 'opus', newBitrate: from }).newBitrate,
    ).toBe(to);
  });

  it('opens on the local output from the PCM tab, keeping the rest of the state', () => {
    const s = openWith(
      { ...initialAddDialog(), category: 'pcm', newPair: true, newBitrate: 64 },
      undefined,
      presets,
    );
    expect(s).toMatchObject({
      type: 'local_device',
      category: 'pcm',
      newPair: true,
      newBitrate: 64,
    });
  });
});
