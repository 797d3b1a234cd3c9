import { describe, expect, it } from 'vitest';
import {
  NEW_FIELDS,
  categoryChips,
  drawableArtwork,
  fieldsOf,
  filterPrograms,
  programRecord,
  slugOf,
  type StationProgram,
} from '../src/programming/programs';

const NOW = Date.UTC(2030, 11, 14, 9, 2, 30);

describe('slug', () => {
  it.each([
    ['  Drive Time!!  ', 'drive-time'],
    ['!!!', 'program'],
    ['', 'program'],
    ['Über Café 24/7', 'ber-caf-24-7'],
    ['--a--', 'a'],
  ])('%j → %s', (t, want) => expect(slugOf(t)).toBe(want));
});

describe('the saved record', () => {
  it('a new programme: trimmed texts, a fresh id, 60 for an empty length, no artwork key', () => {
    const r = programRecord(
      { ...NEW_FIELDS, title: '  Drive Time!!  ', host: ' Host One ', duration: 0 },
      null,
      [],
      NOW,
    );
    expect(r).toEqual({
      id: `prog-${NOW}`,
      title: 'Drive Time!!',
      slug: 'drive-time',
      host_name: 'Host One',
      category: 'Music',
      default_duration_mins: 60,
      description: '',
      color: '#f97316',
      auto_record: false,
      created_at: '2030-12-14T09:02:30.000Z',
      updated_at: '2030-12-14T09:02:30.000Z',
    });
  });

  it('an edit keeps id and creation time and an unknown category', () => {
    const old: StationProgram = {
      id: 'prog-1',
      title: 'Old',
      category: 'Jazz Night',
      created_at: '2029-01-01T00:00:00.000Z',
      artwork_url: 'data:image/png;base64,AA',
    };
    const f = fieldsOf(old);
    expect(f.category).toBe('Jazz Night');
    const r = programRecord({ ...f, artwork: '' }, old, [old], NOW);
    expect(r).toMatchObject({
      id: 'prog-1',
      created_at: '2029-01-01T00:00:00.000Z',
      updated_at: '2030-12-14T09:02:30.000Z',
      category: 'Jazz Night',
    });
    expect('artwork_url' in r).toBe(false);
  });
});

describe('bin filter', () => {
  const list: StationProgram[] = [
    { id: '1', title: 'Afternoon', category: 'Drive Time', host_name: 'Kai' },
    { id: '2', title: 'Breakfast', category: 'Morning Show' },
    { id: '3', title: 'Late', category: 'Drive Time' },
  ];
  it.each([
    ['drive', 'All', ['1', '3']],
    ['KAI', 'All', ['1']],
    ['  ', 'Morning Show', ['2']],
    ['late', 'Morning Show', []],
  ])('%j in %s', (q, chip, ids) =>
    expect(filterPrograms(list, q, chip).map((p) => p.id)).toEqual(ids),
  );

  it('chips in order of first appearance, hidden with fewer than two categories', () => {
    expect(categoryChips(list)).toEqual(['All', 'Drive Time', 'Morning Show']);
    expect(categoryChips([list[0], list[2]])).toEqual([]);
  });

  it.each([
    ['data:image/png;base64,AA', true],
    ['https://example.invalid/a.png', false],
    ['/home/me/a.png', false],
    [undefined, false],
  ])('artwork %s drawn: %s', (v, want) => expect(drawableArtwork(v)).toBe(want));
});
