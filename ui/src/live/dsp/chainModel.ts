// The processing-chain rules the editors share: the kinds and their place in a chain, the
// parameter ranges, the equaliser's bands, presets and response curve.

export interface ProcessorRecord {
  name: string;
  params: [string, number][];
}

export const KINDS: readonly { id: string; label: string; order: number }[] = [
  { id: 'noise_gate', label: 'Noise Gate', order: 10 },
  { id: 'highpass', label: 'High-Pass Filter', order: 20 },
  { id: 'lowpass', label: 'Low-Pass Filter', order: 30 },
  { id: 'equalizer', label: '5-Band Parametric EQ', order: 40 },
  { id: 'graphic_eq', label: '5-Band Graphic EQ', order: 45 },
  { id: 'compressor', label: 'Compressor', order: 50 },
  { id: 'limiter', label: 'Brick-Wall Limiter', order: 60 },
  { id: 'stereo_enhancer', label: 'Stereo Enhancer', order: 70 },
];

export const orderOf = (name: string) => KINDS.find((k) => k.id === name)?.order ?? 999;
export const labelOf = (name: string) => KINDS.find((k) => k.id === name)?.label ?? name;

/** The snapshot's [name, [[key, value], …]] elements as records. */
export function fromSnapshot(raw: unknown): ProcessorRecord[] {
  if (!Array.isArray(raw)) return [];
  return raw.map((el) => {
    const [name, params] = Array.isArray(el) ? el : [];
    return {
      name: String(name ?? ''),
      params: Array.isArray(params)
        ? params.map((p) => [String(p?.[0]), Number(p?.[1])] as [string, number])
        : [],
    };
  });
}

/**
 * The neighbouring moves (k → k−1) that bring the chain into kind order, each as the chain
 * stands when it is sent; equal kinds keep their order. Neighbour steps are where a move and
 * an exchange agree, so both chains' commands can take them.
 */
export function kindOrderMoves(names: readonly string[]): { from: number; to: number }[] {
  const target = names
    .map((name, i) => ({ name, i }))
    .sort((a, b) => orderOf(a.name) - orderOf(b.name) || a.i - b.i)
    .map((e) => e.i);
  const current = names.map((_, i) => i); // original index at each position
  const moves: { from: number; to: number }[] = [];
  for (let p = 0; p < target.length; p++) {
    let k = current.indexOf(target[p]);
    while (k > p) {
      moves.push({ from: k, to: k - 1 });
      [current[k - 1], current[k]] = [current[k], current[k - 1]];
      k--;
    }
  }
  return moves;
}

/** Bypass marks after the moves: each follows its processor; marks past the end are dropped. */
export function marksAfterMoves(
  marks: readonly number[],
  moves: readonly { from: number; to: number }[],
  length: number,
): number[] {
  let out = [...marks];
  for (const { from, to } of moves) {
    out = out.map((m) => (m === from ? to : m === to ? from : m));
  }
  return out.filter((m) => m < length).sort((a, b) => a - b);
}

/** Marks after removing the card at `index`. */
export function marksAfterRemove(marks: readonly number[], index: number): number[] {
  return marks.filter((m) => m !== index).map((m) => (m > index ? m - 1 : m));
}

export interface Descriptor {
  label: string;
  unit: string;
  min: number;
  max: number;
  step: number;
}

const D: Record<string, Descriptor> = {
  freq: { label: 'Freq', unit: 'Hz', min: 20, max: 20000, step: 1 },
  q: { label: 'Q', unit: '', min: 0.1, max: 10, step: 0.01 },
  width: { label: 'Width', unit: '', min: 0, max: 2, step: 0.01 },
  threshold: { label: 'Threshold', unit: 'dB', min: -60, max: 0, step: 0.5 },
  ratio: { label: 'Ratio', unit: ':1', min: 1, max: 20, step: 0.1 },
  attack_ms: { label: 'Attack', unit: 'ms', min: 0.1, max: 200, step: 0.1 },
  release_ms: { label: 'Release', unit: 'ms', min: 1, max: 2000, step: 1 },
  makeup_gain: { label: 'Makeup', unit: 'dB', min: 0, max: 24, step: 0.1 },
  knee: { label: 'Knee', unit: 'dB', min: 0, max: 12, step: 0.1 },
  hold_ms: { label: 'Hold', unit: 'ms', min: 0, max: 1000, step: 1 },
  ceiling: { label: 'Ceiling', unit: 'dBFS', min: -12, max: 0, step: 0.1 },
};

// Where a processor accepts less than the shared range, the editor offers only what it takes.
const NARROWER: Record<string, Record<string, Partial<Descriptor>>> = {
  noise_gate: { attack_ms: { max: 50 }, hold_ms: { max: 500 } },
  compressor: { release_ms: { min: 10 } },
  limiter: { release_ms: { max: 500 } },
};

export function descriptor(key: string, kind = ''): Descriptor {
  let d = D[key];
  if (!d && key.startsWith('band')) {
    if (key.endsWith('_gain')) d = { label: key, unit: 'dB', min: -18, max: 18, step: 0.5 };
    else if (key.endsWith('_freq')) d = { label: key, unit: 'Hz', min: 20, max: 20000, step: 1 };
    else if (key.endsWith('_q')) d = { label: key, unit: '', min: 0.1, max: 10, step: 0.01 };
  }
  d ??= { label: key, unit: '', min: 0, max: 1, step: 0.01 };
  return { ...d, ...(NARROWER[kind]?.[key] ?? {}) };
}

export const BANDS = [
  { freq: 100, type: 'LOW SHELF', q: 0.707 },
  { freq: 400, type: 'PEAK', q: 1 },
  { freq: 1000, type: 'PEAK', q: 1 },
  { freq: 4000, type: 'PEAK', q: 1 },
  { freq: 10000, type: 'HIGH SHELF', q: 0.707 },
] as const;

// gain / Q per band
export const EQ_PRESETS: Record<string, [number, number][]> = {
  Flat: [
    [0, 0.707],
    [0, 1],
    [0, 1],
    [0, 1],
    [0, 0.707],
  ],
  'Vocal Presence': [
    [-1, 0.707],
    [2, 1.2],
    [3, 1.4],
    [2.5, 1.2],
    [1, 0.707],
  ],
  'Radio Voice': [
    [-4, 0.707],
    [1, 1],
    [3, 1.5],
    [2, 1.2],
    [1.5, 0.707],
  ],
  'Bass Boost': [
    [6, 0.707],
    [3, 1],
    [0, 1],
    [-1, 1],
    [-1, 0.707],
  ],
  Air: [
    [0, 0.707],
    [0, 1],
    [0, 1],
    [1, 1],
    [5, 0.707],
  ],
  Podcast: [
    [-3, 0.707],
    [2, 1],
    [2, 1.2],
    [3, 1.4],
    [2, 0.707],
  ],
  Club: [
    [6, 0.707],
    [2, 1],
    [-2, 0.8],
    [0, 1],
    [3, 0.707],
  ],
  Classical: [
    [2, 0.707],
    [0, 1],
    [-1, 0.8],
    [0, 1],
    [2, 0.707],
  ],
  Exciter: [
    [0, 0.707],
    [-1, 1],
    [1, 1],
    [4, 1.8],
    [3, 0.707],
  ],
  Warm: [
    [3, 0.707],
    [2, 1],
    [0, 1],
    [-1, 1],
    [-2, 0.707],
  ],
};

/** The fifteen changes a preset sends, band by band: frequency, gain, Q. */
export function presetChanges(name: string): [string, number][] {
  const bands = EQ_PRESETS[name];
  if (!bands) return [];
  return bands.flatMap(([gain, q], b) => [
    [`band${b}_freq`, BANDS[b].freq],
    [`band${b}_gain`, gain],
    [`band${b}_q`, q],
  ]);
}

export interface BandValues {
  freq: number;
  gain: number;
  q: number;
}

export function bandValues(params: readonly [string, number][]): BandValues[] {
  const get = (k: string) => params.find(([key]) => key === k)?.[1];
  return BANDS.map((b, i) => ({
    freq: get(`band${i}_freq`) ?? b.freq,
    gain: get(`band${i}_gain`) ?? 0,
    q: get(`band${i}_q`) ?? b.q,
  }));
}

const RATE = 48000;

/** One band's biquad coefficients: [b0, b1, b2, a0, a1, a2]. */
function biquad(kind: 'low' | 'high' | 'peak', f: number, gain: number, q: number): number[] {
  const A = Math.pow(10, gain / 40);
  const w0 = (2 * Math.PI * f) / RATE;
  const cos = Math.cos(w0);
  const sin = Math.sin(w0);
  if (kind === 'peak') {
    const alpha = sin / (2 * q);
    return [1 + alpha * A, -2 * cos, 1 - alpha * A, 1 + alpha / A, -2 * cos, 1 - alpha / A];
  }
  // Shelf slope 1: the square root term is √2.
  const alpha = (sin / 2) * Math.SQRT2;
  const sq = 2 * Math.sqrt(A) * alpha;
  if (kind === 'low') {
    return [
      A * (A + 1 - (A - 1) * cos + sq),
      2 * A * (A - 1 - (A + 1) * cos),
      A * (A + 1 - (A - 1) * cos - sq),
      A + 1 + (A - 1) * cos + sq,
      -2 * (A - 1 + (A + 1) * cos),
      A + 1 + (A - 1) * cos - sq,
    ];
  }
  return [
    A * (A + 1 + (A - 1) * cos + sq),
    -2 * A * (A - 1 + (A + 1) * cos),
    A * (A + 1 + (A - 1) * cos - sq),
    A + 1 - (A - 1) * cos + sq,
    2 * (A - 1 - (A + 1) * cos),
    A + 1 - (A - 1) * cos - sq,
  ];
}

function magnitudeDb(c: number[], w: number): number {
  const mag2 = (x0: number, x1: number, x2: number) => {
    const re = x0 + x1 * Math.cos(w) + x2 * Math.cos(2 * w);
    const im = -(x1 * Math.sin(w) + x2 * Math.sin(2 * w));
    return re * re + im * im;
  };
  const n = Math.max(mag2(c[0], c[1], c[2]), 1e-30);
  const d = mag2(c[3], c[4], c[5]);
  if (d < 1e-30) return 0;
  return 10 * Math.log10(n / d);
}

/** Summed response in dB of the five bands at `f` Hz. */
export function responseDb(bands: readonly BandValues[], f: number): number {
  const w = (2 * Math.PI * f) / RATE;
  return bands.reduce((sum, b, i) => {
    const kind = i === 0 ? 'low' : i === 4 ? 'high' : 'peak';
    return sum + magnitudeDb(biquad(kind, b.freq, b.gain, b.q), w);
  }, 0);
}

export const GRAPH_POINTS = 200;

/** The curve's points in a 100 × 100 box. */
export function responsePoints(bands: readonly BandValues[]): [number, number][] {
  const out: [number, number][] = [];
  for (let j = 0; j < GRAPH_POINTS; j++) {
    const x = j / (GRAPH_POINTS - 1);
    const db = responseDb(bands, 20 * Math.pow(1000, x));
    out.push([100 * x, Math.min(98, Math.max(2, 50 - (db / 18) * 50))]);
  }
  return out;
}

export function bandDot(b: BandValues): [number, number] {
  const x = (Math.log10(b.freq / 20) / Math.log10(1000)) * 100;
  return [Math.min(98, Math.max(2, x)), Math.min(95, Math.max(5, 50 - (b.gain / 18) * 50))];
}

/** "+6.0", "−3.5", " 0.0". */
export function gainReadout(g: number): string {
  const sign = g > 0 ? '+' : g < 0 ? '−' : ' ';
  return `${sign}${Math.abs(g).toFixed(1)}`;
}

export const INPUT_PRESETS = ['broadcast_voice', 'music_dj', 'podcast'] as const;
