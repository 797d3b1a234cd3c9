// Crossfade presets, the clamps every numeric control goes through, and the curve
// monitor's arithmetic.
import type { Settings } from '../frame/settings';

export interface TransitionPreset {
  id: string;
  label: string;
  values: {
    crossfadeCurve: string;
    crossfadeDurationMs: number;
    crossfadeDurationToAms: number;
    crossfadeDurationToBms: number;
    crossfadeMinTrackSecs: number;
    gapKillerThresholdDb: number;
    gapKillerIgnoreSpikesMs: number;
  } | null;
}

const preset = (
  id: string,
  label: string,
  curve: string,
  d: number,
  a: number,
  b: number,
  min: number,
  thr: number,
  spike: number,
): TransitionPreset => ({
  id,
  label,
  values: {
    crossfadeCurve: curve,
    crossfadeDurationMs: d,
    crossfadeDurationToAms: a,
    crossfadeDurationToBms: b,
    crossfadeMinTrackSecs: min,
    gapKillerThresholdDb: thr,
    gapKillerIgnoreSpikesMs: spike,
  },
});

export const TRANSITION_PRESETS: readonly TransitionPreset[] = [
  preset('smooth-broadcast', 'Smooth Broadcast', 'equal-power', 2500, 2500, 2500, 35, -28, 10),
  preset('fast-talk-radio', 'Fast Talk Radio', 'equal-power', 1200, 1100, 1300, 20, -26, 12),
  preset('dj-blend', 'DJ Blend', 'linear', 4500, 4200, 4800, 45, -30, 15),
  { id: 'custom', label: 'Custom', values: null },
];

/** Non-finite (an emptied field) becomes the lower bound, so the record stays numeric. */
export function clamp(value: number, lo: number, hi: number): number {
  if (!Number.isFinite(value)) return lo;
  return Math.min(hi, Math.max(lo, Math.round(value)));
}

export const RANGES = {
  duration: [50, 12000],
  minTrack: [5, 300],
  threshold: [-80, -6],
  spikes: [1, 2000],
} as const;

export type TransitionEdit =
  | { kind: 'preset'; id: string }
  | { kind: 'curve'; curve: 'equal-power' | 'linear' }
  | { kind: 'master'; value: number }
  | { kind: 'toA'; value: number }
  | { kind: 'toB'; value: number }
  | { kind: 'minTrack'; value: number }
  | { kind: 'threshold'; value: number }
  | { kind: 'spikes'; value: number };

/** The settings patch of one edit. */
export function transitionPatch(edit: TransitionEdit): Settings {
  const custom = { crossfadePreset: 'custom' };
  const [dLo, dHi] = RANGES.duration;
  switch (edit.kind) {
    case 'preset': {
      const p = TRANSITION_PRESETS.find((q) => q.id === edit.id);
      if (!p?.values) return custom;
      return { crossfadePreset: p.id, ...p.values };
    }
    case 'curve':
      return { ...custom, crossfadeCurve: edit.curve };
    case 'master': {
      const v = clamp(edit.value, dLo, dHi);
      return {
        ...custom,
        crossfadeDurationMs: v,
        crossfadeDurationToAms: v,
        crossfadeDurationToBms: v,
      };
    }
    case 'toA':
      return { ...custom, crossfadeDurationToAms: clamp(edit.value, dLo, dHi) };
    case 'toB':
      return { ...custom, crossfadeDurationToBms: clamp(edit.value, dLo, dHi) };
    case 'minTrack':
      return { ...custom, crossfadeMinTrackSecs: clamp(edit.value, ...RANGES.minTrack) };
    case 'threshold':
      return { ...custom, gapKillerThresholdDb: clamp(edit.value, ...RANGES.threshold) };
    case 'spikes':
      return { ...custom, gapKillerIgnoreSpikesMs: clamp(edit.value, ...RANGES.spikes) };
  }
}

export function presetHeading(id: string): string {
  if (id === 'custom') return 'Custom Tuning';
  return `Preset Applied: ${TRANSITION_PRESETS.find((p) => p.id === id)?.label ?? ''}`;
}

export function presetTags(p: TransitionPreset): { duration: string; curve: string } {
  if (!p.values) return { duration: 'Variable', curve: 'Custom' };
  return {
    duration: `${(p.values.crossfadeDurationMs / 1000).toFixed(1)}s`,
    curve: p.values.crossfadeCurve === 'linear' ? 'Linear' : 'Eq-Pwr',
  };
}

export function fadeGains(curve: string, progress: number): { out: number; in: number } {
  const p = Math.min(1, Math.max(0, progress));
  if (curve === 'linear') return { out: 1 - p, in: p };
  return { out: Math.cos((p * Math.PI) / 2), in: Math.sin((p * Math.PI) / 2) };
}

export function gainDb(gain: number): number {
  if (!(gain > 0.0001)) return -60;
  return Math.max(-60, Math.round(20 * Math.log10(gain)));
}

export const GRAPH_W = 400;
export const GRAPH_H = 120;

export function curvePoints(curve: string, which: 'out' | 'in'): string {
  const pts: string[] = [];
  for (let i = 0; i <= 60; i++) {
    const g = fadeGains(curve, i / 60)[which];
    pts.push(`${((i / 60) * GRAPH_W).toFixed(2)},${((1 - g) * GRAPH_H).toFixed(2)}`);
  }
  return pts.join(' ');
}

export const thresholdY = (db: number): number => Math.min(115, Math.max(10, (-db / 60) * GRAPH_H));

export const simulationMs = (a: number, b: number): number => Math.max(a, b, 100);
