// Texts of the recorder status and the choices of the recording section.
const two = (n: number) => String(n).padStart(2, '0');

export function durationText(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}h ${two(m)}m ${two(r)}s` : `${m}m ${two(r)}s`;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const k = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Math.round((bytes / 1024 ** k) * 100) / 100;
  return `${value} ${UNITS[k]}`;
}

type Options = readonly (readonly [value: string | number, label: string])[];

export const PROGRAM_FORMATS: Options = [
  ['mp3', 'MP3 — MPEG Layer III (Standard)'],
  ['wav', 'WAV — 16-Bit PCM (Broadcast Master)'],
  ['flac', 'FLAC — Lossless Audio'],
];
export const PROGRAM_BITRATES: Options = [
  [128, '128 kbps (Standard Voice/Music)'],
  [192, '192 kbps (High Quality — Recommended)'],
  [256, '256 kbps (Premium Fidelity)'],
  [320, '320 kbps (Maximum Studio Bitrate)'],
];
export const COMPLIANCE_FORMATS: Options = [
  ['mp3', 'MP3 — MPEG Layer III (Optimal for archiving)'],
  ['wav', 'WAV — Linear PCM'],
];
export const COMPLIANCE_BITRATES: Options = [
  [64, '64 kbps (Voice / Minimal Storage)'],
  [96, '96 kbps (Standard Speech)'],
  [128, '128 kbps (Broadcast Standard — Recommended)'],
  [192, '192 kbps (High Fidelity)'],
];
export const SEGMENT_MINUTES: Options = [
  [15, '15 Minutes per segment'],
  [30, '30 Minutes per segment'],
  [60, '60 Minutes (1 Hour — Regulatory Standard)'],
  [120, '120 Minutes (2 Hours)'],
];
export const RETENTION_DAYS: Options = [
  [7, '7 Days (1 Week)'],
  [14, '14 Days (2 Weeks)'],
  [30, '30 Days (Statutory FCC / Legal Standard)'],
  [60, '60 Days (2 Months)'],
  [90, '90 Days (Quarterly)'],
  [180, '180 Days (Half Year)'],
];
export const MIN_DISK_FREE: Options = [
  [250, '250 MB'],
  [500, '500 MB (Recommended Safety Margin)'],
  [1000, '1,000 MB (1 GB)'],
  [2000, '2,000 MB (2 GB)'],
  [5000, '5,000 MB (5 GB)'],
];

export const selectOptions = (o: Options) =>
  o.map(([value, label]) => ({ value: String(value), label }));

/** Numeric choices are stored as numbers: the settings reader refuses a number written as text. */
export function choiceValue(options: Options, chosen: string): string | number {
  const hit = options.find(([v]) => String(v) === chosen);
  return hit ? hit[0] : chosen;
}
