// Station programmes: slug, the record the editor saves, and the bin's filter.

export interface StationProgram {
  id: string;
  title: string;
  slug?: string;
  description?: string;
  host_name?: string;
  artwork_url?: string;
  category?: string;
  color?: string;
  default_duration_mins?: number;
  auto_record?: boolean;
  created_at?: string;
  updated_at?: string;
}

export const CATEGORIES = [
  'Music',
  'Morning Show',
  'Drive Time',
  'Talk & News',
  'Interviews',
  'Comedy',
  'Culture & Society',
  'Sports',
  'Late Night',
];
export const COLOURS = [
  '#f97316',
  '#ef4444',
  '#eab308',
  '#10b981',
  '#06b6d4',
  '#3b82f6',
  '#8b5cf6',
  '#64748b',
];
export const IMAGE_TYPES = 'image/png,image/jpeg,image/webp';
export const MAX_ARTWORK_BYTES = 8 * 1024 * 1024;

export function slugOf(title: string): string {
  const s = title
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '');
  return s === '' ? 'program' : s;
}

export interface EditorFields {
  title: string;
  host: string;
  category: string;
  duration: number;
  description: string;
  artwork: string;
  color: string;
  autoRecord: boolean;
}

export const NEW_FIELDS: EditorFields = {
  title: '',
  host: '',
  category: 'Music',
  duration: 60,
  description: '',
  artwork: '',
  color: '#f97316',
  autoRecord: false,
};

export function fieldsOf(p: StationProgram): EditorFields {
  return {
    title: p.title ?? '',
    host: p.host_name ?? '',
    category: p.category || 'Music',
    duration: p.default_duration_mins || 60,
    description: p.description ?? '',
    artwork: p.artwork_url ?? '',
    color: p.color || '#f97316',
    autoRecord: !!p.auto_record,
  };
}

export function programRecord(
  f: EditorFields,
  editing: StationProgram | null,
  known: readonly StationProgram[],
  nowMs: number,
): StationProgram {
  const now = new Date(nowMs).toISOString();
  const id = editing?.id ?? `prog-${nowMs}`;
  const before = editing ? known.find((p) => p.id === editing.id) : undefined;
  const duration = Number.isFinite(f.duration) && f.duration !== 0 ? f.duration : 60;
  const art = f.artwork.trim();
  return {
    id,
    title: f.title.trim(),
    slug: slugOf(f.title),
    host_name: f.host.trim(),
    category: f.category.trim(),
    default_duration_mins: duration,
    description: f.description.trim(),
    ...(art ? { artwork_url: art } : {}),
    color: f.color,
    auto_record: f.autoRecord,
    created_at: before?.created_at ?? now,
    updated_at: now,
  };
}

export function categoryChips(list: readonly StationProgram[]): string[] {
  const seen: string[] = [];
  for (const p of list) if (p.category && !seen.includes(p.category)) seen.push(p.category);
  return seen.length >= 2 ? ['All', ...seen] : [];
}

export function filterPrograms(
  list: readonly StationProgram[],
  search: string,
  chip: string,
): StationProgram[] {
  const q = search.trim().toLowerCase();
  return list.filter(
    (p) =>
      (q === '' ||
        [p.title, p.host_name, p.category].some((v) => (v ?? '').toLowerCase().includes(q))) &&
      (chip === 'All' || p.category === chip),
  );
}

/** Only inline images are drawn: addresses and paths would be blocked or fail to load. */
export const drawableArtwork = (v: string | undefined) => !!v && v.startsWith('data:image/');

export function normalisePrograms(raw: unknown): StationProgram[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (p): p is StationProgram => p !== null && typeof p === 'object' && typeof p.id === 'string',
  );
}
