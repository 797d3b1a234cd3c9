// The cart wall's rules: the grid's rows from the panel's height, paging, bank tab names, end
// timers and what the pad editor offers.

export const COLUMNS = 4;
export const MAX_BANKS = 3;
export const MAX_PAD_SECS = 120;
export const PAD_COLORS = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#6366f1',
  '#a855f7',
  '#ec4899',
] as const;
export const DEFAULT_PAD_COLOR = '#6366f1';

export interface CartPad {
  id: string;
  title: string;
  duration: number;
  keyboardShortcut?: string | null;
  isLooping?: boolean;
  isLoaded?: boolean;
  bankId?: string;
  colorHex?: string | null;
  category?: string | null;
  fadeInMs?: number;
  fadeOutMs?: number;
}

export interface CartBank {
  id: string;
  name: string;
  padCount?: number;
}

/** Rows that fit a panel `height` px high (the measured panel; 0 while folded or unmeasured). */
export function rowsForHeight(height: number, current: number): number {
  if (!(height > 0)) return current;
  const available = height - 92;
  const most = Math.max(1, Math.floor((available + 4) / 54));
  const fewest = Math.max(1, Math.ceil((available + 4) / 72));
  const preferred = Math.round((available + 4) / 62);
  return fewest <= most ? Math.min(most, Math.max(fewest, preferred)) : most;
}

export function pageCount(pads: number, pageSize: number): number {
  return Math.max(1, Math.ceil((pads + 1) / pageSize));
}

export type Cell = { kind: 'pad'; pad: CartPad } | { kind: 'add' } | { kind: 'empty' };

export function pageCells(pads: readonly CartPad[], page: number, pageSize: number): Cell[] {
  const out: Cell[] = [];
  for (let i = page * pageSize; i < (page + 1) * pageSize; i++) {
    if (i < pads.length) out.push({ kind: 'pad', pad: pads[i] });
    else if (i === pads.length) out.push({ kind: 'add' });
    else out.push({ kind: 'empty' });
  }
  return out;
}

/** Pads without a title (spaces only) are never shown. */
export function shownPads(raw: unknown): CartPad[] {
  return Array.isArray(raw)
    ? (raw as CartPad[]).filter((p) => p && typeof p.title === 'string' && p.title.trim() !== '')
    : [];
}

/** The other banks' tabs abbreviate a leading "Bank": "Bank 2" reads "B2". */
export function tabName(name: string, current: boolean): string {
  return current ? name : name.replace(/^bank\s*/i, 'B');
}

/** How long a pad sounds once fired; null while it loops or when its length is unknown. */
export function endTimerMs(pad: CartPad, looping: boolean): number | null {
  if (looping || !(pad.duration > 0)) return null;
  return pad.duration * 1000 + (pad.fadeOutMs ?? 0);
}

/** A fade field as a whole number: the digits before any fraction, 0 when unreadable. */
export function fadeField(text: string): number {
  const m = /^\s*(\d+)/.exec(text);
  return m ? Number(m[1]) : 0;
}

export interface LibraryTrack {
  path: string;
  title?: string | null;
  artist?: string | null;
  durationSecs?: number | null;
}

export function mss(secs: number): string {
  const s = Math.floor(secs);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function trackEntry(t: LibraryTrack): string {
  let text = t.title ?? '';
  if (t.artist) text += ` - ${t.artist}`;
  const d = t.durationSecs ?? 0;
  if (d > 0) text += ` (${mss(d)})`;
  if (d > MAX_PAD_SECS) text += ' — ⚠️ EXCEEDS 2m LIMIT';
  return text;
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

/** Short tracks, plus the current choice whatever its length, by title. */
export function offeredTracks(tracks: readonly LibraryTrack[], chosenPath: string): LibraryTrack[] {
  return tracks
    .filter(
      (t) => !(t.durationSecs! > MAX_PAD_SECS) || (chosenPath !== '' && t.path === chosenPath),
    )
    .sort((a, b) => fold(a.title ?? '').localeCompare(fold(b.title ?? '')));
}

export const nextBankName = (banks: readonly CartBank[]) => `Bank ${banks.length + 1}`;
