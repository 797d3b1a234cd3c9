import { describe, expect, it } from 'vitest';
import { hexToHsl, hslText, hslToHex, readHexInput } from '../src/settings/colour';
import {
  choiceValue,
  durationText,
  PROGRAM_BITRATES,
  PROGRAM_FORMATS,
  sizeText,
} from '../src/settings/recordingText';
import {
  clamp,
  fadeGains,
  gainDb,
  presetHeading,
  presetTags,
  simulationMs,
  thresholdY,
  transitionPatch,
  TRANSITION_PRESETS,
} from '../src/settings/transitions';

describe('recorder status texts', () => {
  it.each([
    [0, '0m 00s'],
    [59, '0m 59s'],
    [61, '1m 01s'],
    [3600, '1h 00m 00s'],
    [3725, '1h 02m 05s'],
  ])('%i s → %s', (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1234567890, '1.15 GB'],
    [5 * 1024 ** 4, '5 TB'],
  ])('%i bytes → %s', (b, text) => expect(sizeText(b)).toBe(text));

  it('stores numeric choices as numbers and text choices as text', () => {
    expect(choiceValue(PROGRAM_BITRATES, '192')).toBe(192);
    expect(choiceValue(PROGRAM_FORMATS, 'wav')).toBe('wav');
  });
});

describe('transition edits', () => {
  it.each([
    [13000, 50, 12000, 12000],
    [20, 50, 12000, 50],
    [Number.NaN, 50, 12000, 50],
    [Number.POSITIVE_INFINITY, 50, 12000, 50],
    [1234.6, 50, 12000, 1235],
    [-90, -80, -6, -80],
  ])('clamp(%d, %d, %d) = %d', (v, lo, hi, r) => expect(clamp(v, lo, hi)).toBe(r));

  it('applies a preset without touching the two switches', () => {
    const patch = transitionPatch({ kind: 'preset', id: 'fast-talk-radio' });
    expect(patch).toEqual({
      crossfadePreset: 'fast-talk-radio',
      crossfadeCurve: 'equal-power',
      crossfadeDurationMs: 1200,
      crossfadeDurationToAms: 1100,
      crossfadeDurationToBms: 1300,
      crossfadeMinTrackSecs: 20,
      gapKillerThresholdDb: -26,
      gapKillerIgnoreSpikesMs: 12,
    });
    expect(transitionPatch({ kind: 'preset', id: 'custom' })).toEqual({
      crossfadePreset: 'custom',
    });
  });

  it.each([
    [
      { kind: 'master', value: 13000 },
      { crossfadeDurationMs: 12000, crossfadeDurationToAms: 12000, crossfadeDurationToBms: 12000 },
    ],
    [{ kind: 'toA', value: 10 }, { crossfadeDurationToAms: 50 }],
    [{ kind: 'minTrack', value: 400 }, { crossfadeMinTrackSecs: 300 }],
    [{ kind: 'threshold', value: -90 }, { gapKillerThresholdDb: -80 }],
    [{ kind: 'spikes', value: Number.NaN }, { gapKillerIgnoreSpikesMs: 1 }],
    [{ kind: 'curve', curve: 'linear' }, { crossfadeCurve: 'linear' }],
  ] as const)('%j makes the preset custom', (edit, fields) => {
    expect(transitionPatch(edit)).toEqual({ crossfadePreset: 'custom', ...fields });
  });

  it('names presets and their tags', () => {
    expect(presetHeading('custom')).toBe('Custom Tuning');
    expect(presetHeading('dj-blend')).toBe('Preset Applied: DJ Blend');
    expect(presetHeading('gone')).toBe('Preset Applied: ');
    expect(TRANSITION_PRESETS.map(presetTags)).toEqual([
      { duration: '2.5s', curve: 'Eq-Pwr' },
      { duration: '1.2s', curve: 'Eq-Pwr' },
      { duration: '4.5s', curve: 'Linear' },
      { duration: 'Variable', curve: 'Custom' },
    ]);
  });

  it('computes the monitor geometry', () => {
    expect(fadeGains('linear', 0.25)).toEqual({ out: 0.75, in: 0.25 });
    expect(fadeGains('equal-power', 2).out).toBeCloseTo(0);
    expect((1 - fadeGains('equal-power', 0.5).out) * 120).toBeCloseTo(35.1, 1);
    expect(gainDb(Math.SQRT1_2)).toBe(-3);
    expect(gainDb(0.00005)).toBe(-60);
    expect(gainDb(0.0002)).toBe(-60);
    expect([thresholdY(-28), thresholdY(-80), thresholdY(-1)]).toEqual([56, 115, 10]);
    expect([simulationMs(200, 3000), simulationMs(50, 50)]).toEqual([3000, 100]);
  });
});

describe('colour studio conversions', () => {
  it.each([
    ['6366f1', { h: 239, s: 84, l: 67 }],
    [' #FF5F00 ', { h: 22, s: 100, l: 50 }],
    ['#000000', { h: 0, s: 0, l: 0 }],
    ['#ffffff', { h: 0, s: 0, l: 100 }],
    ['#12', null],
    ['#12345g', null],
  ])('%j reads as %j', (hex, hsl) => expect(hexToHsl(hex)).toEqual(hsl));

  it.each([
    [{ h: 0, s: 100, l: 50 }, '#FF0000'],
    [{ h: 120, s: 100, l: 25 }, '#008000'],
    [{ h: 240, s: 80, l: 10 }, '#05052E'],
    [{ h: 360, s: 0, l: 90 }, '#E6E6E6'],
  ])('%j writes %s', (hsl, hex) => expect(hslToHex(hsl)).toBe(hex));

  it('round-trips a palette colour closely', () => {
    const back = hslToHex(hexToHsl('#14B8A6')!);
    expect(hexToHsl(back)).toEqual(hexToHsl('#14B8A6'));
  });

  it.each([
    ['6366f1', '#6366F1', '#6366F1'],
    ['  #12 ', '#12', null],
    ['#6366f1x', '#6366F1X', null],
  ])('hex field %j shows %j', (typed, shown, value) => {
    expect(readHexInput(typed)).toEqual({ shown, value });
  });

  it('writes the HSL line', () =>
    expect(hslText({ h: 239, s: 84, l: 67 })).toBe('hsl(239°, 84%, 67%)'));
});
