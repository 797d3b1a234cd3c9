import { describe, expect, it } from 'vitest';
import { InputSlots } from '../src/live/inputs/inputSlots';
import {
  duplicateOf,
  firstFreeKey,
  labelFromDevice,
  labelFromUrl,
  meterRows,
  mergeRows,
  slotKind,
  slotRecord,
  type SlotConfig,
} from '../src/live/inputs/inputsModel';
import { FakePort, settle } from './fakePort';

const slot = (key: string, p: Partial<SlotConfig> = {}): SlotConfig => ({
  slotKey: key,
  label: key,
  slotType: 'microphone',
  gain: 0.8,
  sortOrder: 0,
  ...p,
});

describe('input slot rules', () => {
  it.each([
    ['Line 1 (Virtual Audio Cable)', 'Line 1'],
    ['USB Mic (2- Vendor) (Hub)', 'USB Mic'],
    ['Studio (A) Desk', 'Studio (A) Desk'],
    ['  Plain  ', 'Plain'],
  ])('a device %j gives the label %j', (name, label) => expect(labelFromDevice(name)).toBe(label));

  it('takes a stream label from a parsable address only', () => {
    expect(labelFromUrl('http://radio.example:8000/live')).toBe('radio.example');
    expect(labelFromUrl('radio.example')).toBeNull();
  });

  it('finds the first free key and none when all eight are taken', () => {
    expect(firstFreeKey(['mic1', 'mic3'])).toBe('mic2');
    expect(
      firstFreeKey(['mic1', 'mic2', 'mic3', 'mic4', 'mic5', 'mic6', 'mic7', 'mic8']),
    ).toBeNull();
    const all = ['mic1', 'mic2', 'mic3', 'mic4', 'mic5', 'mic6', 'mic7', 'mic8'];
    expect(
      slotRecord({ type: 'microphone', device: 'X', url: '', label: '', gain: 0.8 }, null, all, 8),
    ).toBeNull();
  });

  it.each([
    [{ slotType: 'stream', deviceName: 'Virtual thing' }, 'Stream'],
    [{ slotType: 'microphone', deviceName: 'Line 1 (Virtual Audio Cable)' }, 'Virtual'],
    [{ slotType: 'microphone', deviceName: 'Monitor of Built-in' }, 'Virtual'],
    [{ slotType: 'microphone', deviceName: 'USB Mic' }, 'Mic'],
    [{ slotType: 'microphone', deviceName: null }, 'Mic'],
  ])('%o is of kind %s', (row, kind) => expect(slotKind(row)).toBe(kind));

  it('builds the saved record: the key, the fallback label, only the needed address key', () => {
    expect(
      slotRecord(
        {
          type: 'microphone',
          device: 'Line 1 (Virtual Audio Cable)',
          url: 'x',
          label: ' Line 1 ',
          gain: 0.8,
        },
        null,
        [],
        0,
      ),
    ).toEqual({
      slotKey: 'mic1',
      label: 'Line 1',
      slotType: 'microphone',
      deviceName: 'Line 1 (Virtual Audio Cable)',
      gain: 0.8,
      sortOrder: 0,
    });
    expect(
      slotRecord(
        { type: 'stream', device: 'dev', url: ' http://a/b ', label: '', gain: 0.5 },
        null,
        ['mic1', 'mic3'],
        2,
      ),
    ).toEqual({
      slotKey: 'mic2',
      label: ' http://a/b ',
      slotType: 'stream',
      url: 'http://a/b',
      gain: 0.5,
      sortOrder: 2,
    });
    const edited = slot('mic5', { sortOrder: 4 });
    expect(
      slotRecord(
        { type: 'microphone', device: '', url: '', label: 'x', gain: 1 },
        edited,
        ['mic5'],
        6,
      ),
    ).toEqual({
      slotKey: 'mic5',
      label: 'x',
      slotType: 'microphone',
      gain: 1,
      sortOrder: 4,
    });
  });

  it('finds duplicates among the other rows', () => {
    const others = [
      slot('mic1', { deviceName: 'USB' }),
      slot('mic2', { slotType: 'stream', url: 'HTTP://A/x ' }),
    ];
    expect(
      duplicateOf({ type: 'microphone', device: 'USB', url: '', label: '', gain: 1 }, others),
    ).toBe('This device is already connected to another slot.');
    expect(
      duplicateOf({ type: 'stream', device: '', url: ' http://a/x', label: '', gain: 1 }, others),
    ).toBe('This stream URL is already connected to another slot.');
    expect(
      duplicateOf({ type: 'stream', device: 'USB', url: 'http://b', label: '', gain: 1 }, others),
    ).toBeNull();
  });

  it('redraws only for moves above 0.005 and keeps the view fields through a reload', () => {
    const rows = mergeRows([slot('mic1'), slot('mic2')], []);
    expect(meterRows(rows, { mic1_l: 0.005, mic2_r: 0.004 })).toBeNull();
    const moved = meterRows(rows, { mic1_l: 0.2, mic1_r: 0.3 })!;
    expect(moved[0]).toMatchObject({ audioLevelL: 0.2, audioLevelR: 0.3, audioLevel: 0.3 });
    expect(moved[1]).toBe(rows[1]);
    const on = [{ ...moved[0], enabled: true, isInitialized: true }, moved[1]];
    expect(mergeRows([slot('mic1', { label: 'renamed' })], on)[0]).toMatchObject({
      label: 'renamed',
      enabled: true,
      isInitialized: true,
      audioLevel: 0.3,
    });
  });
});

describe('InputSlots', () => {
  const make = (port: FakePort) => {
    const alerts: string[] = [];
    const s = new InputSlots({
      invoke: port.invoke,
      showError: (t) => alerts.push(t),
      log: { error: () => {} },
    });
    return { s, alerts };
  };

  it('folds on a first load without rows and unfolds when rows come', async () => {
    let list: SlotConfig[] = [];
    const port = new FakePort().result('list_mic_slots', () => list);
    const { s } = make(port);
    await s.load();
    expect(s.state.get().collapsed).toBe(true);
    list = [slot('mic1')];
    await s.load();
    expect(s.state.get().collapsed).toBe(false);
  });

  it("a running studio's open inputs show as they sound: on air, or open and muted with its gain", async () => {
    const port = new FakePort()
      .result('list_mic_slots', () => [slot('mic1'), slot('mic2'), slot('mic3')])
      .result('get_mixer_state', () => ({
        inputs: [
          { slotId: 'mic1', muted: false, gain: 0.6, monitor: false },
          { slotId: 'mic2', muted: true, gain: 0.8, monitor: false },
        ],
      }));
    const { s } = make(port);
    await s.load();
    expect(s.state.get().rows.map((r) => [r.slotKey, r.enabled, r.isInitialized, r.gain])).toEqual([
      ['mic1', true, true, 0.6],
      ['mic2', false, true, 0.8],
      ['mic3', false, false, 0.8],
    ]);
    port.clear();
    await s.toggle('mic1');
    await s.toggle('mic2');
    expect(port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_mic_mute', { slotId: 'mic1', muted: true }],
      ['set_mic_gain', { slotId: 'mic2', value: 0.8 }],
      ['set_mic_mute', { slotId: 'mic2', muted: false }],
    ]);
  });

  it('opens with the stored device then sets the gain; a failed open alerts and stays off', async () => {
    const port = new FakePort().result('list_mic_slots', () => [
      slot('mic1', { label: 'Line 1', deviceName: 'Line 1 (Virtual Audio Cable)' }),
      slot('mic2', { slotType: 'stream', url: 'ftp://127.0.0.1/x', label: 'S' }),
      slot('mic3', { slotType: 'stream', label: 'Empty' }),
    ]);
    const { s, alerts } = make(port);
    await s.load();
    port.clear();
    await s.toggle('mic1');
    expect(port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['open_mic', { slotId: 'mic1', deviceName: 'Line 1 (Virtual Audio Cable)' }],
      ['set_mic_gain', { slotId: 'mic1', value: 0.8 }],
      ['set_mic_mute', { slotId: 'mic1', muted: false }],
    ]);
    expect(s.state.get().rows[0]).toMatchObject({ enabled: true, isInitialized: true });

    port.failNext('open_mic', 'Device not found: ftp://127.0.0.1/x');
    await s.toggle('mic2');
    expect(alerts).toEqual(['Connection Error: Device not found: ftp://127.0.0.1/x.']);
    expect(s.state.get().rows[1].enabled).toBe(false);

    await s.toggle('mic3');
    expect(alerts.at(-1)).toBe('Please configure a stream URL first');
    expect(port.sent('open_mic')).toHaveLength(2);

    port.failNext('set_mic_mute', 'busy');
    await s.toggle('mic1');
    expect(s.state.get().rows[0].enabled).toBe(true);
  });

  it('mutes a live slot and keeps it open: enabling it again only unmutes, deleting closes it', async () => {
    const port = new FakePort().result('list_mic_slots', () => [slot('mic1', { label: 'Line 1' })]);
    const { s } = make(port);
    await s.load();
    await s.toggle('mic1');
    port.clear();
    await s.toggle('mic1');
    expect(port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_mic_mute', { slotId: 'mic1', muted: true }],
    ]);
    expect(s.state.get().rows[0]).toMatchObject({ enabled: false, isInitialized: true });
    port.clear();
    await s.toggle('mic1');
    expect(port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_mic_gain', { slotId: 'mic1', value: 0.8 }],
      ['set_mic_mute', { slotId: 'mic1', muted: false }],
    ]);
    await s.toggle('mic1');
    port.clear();
    await s.remove('mic1');
    expect(port.names().slice(0, 2)).toEqual(['close_mic', 'delete_mic_slot']);
  });

  it('takes a slot found sounding as on air, never one this page has switched', async () => {
    const port = new FakePort().result('list_mic_slots', () => [
      slot('mic1', { label: 'Line 1' }),
      slot('mic2'),
      slot('mic3'),
    ]);
    const { s } = make(port);
    await s.load();
    await s.toggle('mic3');
    await s.toggle('mic3');
    s.onMeter({ mic1_l: 0.396, mic1_r: 0.39, mic2_l: 0, mic3_l: 0.2 });
    s.meterFrame();
    expect(s.state.get().rows.map((r) => [r.slotKey, r.enabled, r.isInitialized])).toEqual([
      ['mic1', true, true],
      ['mic2', false, false],
      ['mic3', false, true],
    ]);
    port.clear();
    await s.toggle('mic1');
    expect(port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_mic_mute', { slotId: 'mic1', muted: true }],
    ]);
    s.onMeter({ mic1_l: 0.3, mic1_r: 0.3 });
    s.meterFrame();
    expect(s.state.get().rows[0].enabled).toBe(false);
  });

  it('stores the gain of a slot that is off without applying it', async () => {
    const port = new FakePort().result('list_mic_slots', () => [slot('mic1')]);
    const { s } = make(port);
    await s.load();
    port.clear();
    s.setGain('mic1', 0.5);
    await settle();
    expect(port.names()).toEqual(['save_mic_slot']);
    expect(port.sent('save_mic_slot')[0]).toEqual({
      slot: { slotKey: 'mic1', label: 'mic1', slotType: 'microphone', gain: 0.5, sortOrder: 0 },
    });
  });

  it('shows a badge only for a switched-on chain with processors', async () => {
    const port = new FakePort()
      .result('list_mic_slots', () => [slot('mic1'), slot('mic2')])
      .result('get_mic_dsp_enabled', ({ slotId }) => slotId === 'mic1')
      .result('get_mic_dsp_snapshot', () => [['limiter', []]]);
    const { s } = make(port);
    await s.load();
    await settle();
    expect(s.state.get().badges).toEqual({ mic1: true, mic2: false });
  });
});
