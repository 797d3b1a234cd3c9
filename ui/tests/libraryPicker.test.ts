import { describe, expect, it } from 'vitest';
import {
  footerText,
  headerText,
  insertLabel,
  readCategories,
  selectedEntries,
  toggleAllVisible,
  toggleOne,
  visibleTracks,
  type LibraryTrack,
} from '../src/live/libraryPickerModel';

const t = (path: string, title: string, extra: Partial<LibraryTrack> = {}): LibraryTrack => ({
  path,
  title,
  artist: 'Someone',
  album: null,
  durationSecs: 100,
  genresJson: null,
  ...extra,
});

// In title order, as the library returns them.
const LIB = [
  t('/music/rock/a.mp3', 'Anthem', { genresJson: '["Rock","Pop"]' }),
  t('/music/jazz/b.mp3', 'Blue', { album: 'Live at Home' }),
  t('/music/rock/c.mp3', 'Crash', { genresJson: '["Rock"]', artist: null }),
  t('/music/rockabilly/d.mp3', 'Dance', { genresJson: '["Rockabilly"]' }),
  t('/other\\e.mp3', 'Echo'),
];
const none = { category: null, genre: '', search: '' };
const titles = (ts: LibraryTrack[]) => ts.map((x) => x.title);

describe('library picker filters', () => {
  it.each([
    ['nothing', none, ['Anthem', 'Blue', 'Crash', 'Dance', 'Echo']],
    ['genre is an exact member', { ...none, genre: 'Rock' }, ['Anthem', 'Crash']],
    ['search over album, trimmed and in lower case', { ...none, search: '  LIVE ' }, ['Blue']],
    ['search over artist', { ...none, search: 'someone' }, ['Anthem', 'Blue', 'Dance', 'Echo']],
    [
      'category paths are plain prefixes',
      { ...none, category: { id: 'c', name: 'Rock', paths: ['/music/rock/'] } },
      ['Anthem', 'Crash'],
    ],
    [
      'a backslash is not a separator',
      { ...none, category: { id: 'c', name: 'O', paths: ['/other/'] } },
      [],
    ],
    [
      'a category without paths filters nothing',
      { ...none, category: { id: 'c', name: 'E', paths: [] } },
      ['Anthem', 'Blue', 'Crash', 'Dance', 'Echo'],
    ],
    [
      'filters combine',
      { category: { id: 'c', name: 'M', paths: ['/music/'] }, genre: 'Rock', search: 'cra' },
      ['Crash'],
    ],
  ])('%s', (_n, f, expected) => {
    expect(titles(visibleTracks(LIB, f))).toEqual(expected);
  });

  it('ignores unreadable genre lists and categories', () => {
    expect(
      visibleTracks([t('/x', 'X', { genresJson: 'not json' })], { ...none, genre: 'Rock' }),
    ).toEqual([]);
    const store = (v: string | null) => ({ getItem: () => v });
    expect(readCategories(store('{bad'))).toEqual([]);
    expect(readCategories(store('{"id":1}'))).toEqual([]);
    expect(readCategories(store(null))).toEqual([]);
    expect(readCategories(store('[{"id":"a","name":"A","paths":["/m/",3]}]'))).toEqual([
      { id: 'a', name: 'A', paths: ['/m/'] },
    ]);
  });
});

describe('library picker selection', () => {
  it('selects all visible, keeps hidden ones, and inserts the whole selection in library order', () => {
    const rock = visibleTracks(LIB, { ...none, genre: 'Rock' });
    let sel = toggleAllVisible(new Set(['/music/rockabilly/d.mp3']), rock);
    expect(sel.size).toBe(3);
    // Select all again with every visible row selected: only the visible rows are cleared.
    expect([...toggleAllVisible(sel, rock)]).toEqual(['/music/rockabilly/d.mp3']);
    sel = toggleOne(sel, '/music/jazz/b.mp3');
    const entries = selectedEntries(LIB, sel, (p) =>
      p === '/music/rock/a.mp3' ? 'data:image/png;base64,AA' : undefined,
    );
    expect(entries).toEqual([
      {
        path: '/music/rock/a.mp3',
        title: 'Anthem',
        artist: 'Someone',
        durationSecs: 100,
        softScore: 0,
        coverArt: 'data:image/png;base64,AA',
      },
      {
        path: '/music/jazz/b.mp3',
        title: 'Blue',
        artist: 'Someone',
        album: 'Live at Home',
        durationSecs: 100,
        softScore: 0,
      },
      { path: '/music/rock/c.mp3', title: 'Crash', durationSecs: 100, softScore: 0 },
      {
        path: '/music/rockabilly/d.mp3',
        title: 'Dance',
        artist: 'Someone',
        durationSecs: 100,
        softScore: 0,
      },
    ]);
    expect('artist' in entries[2]).toBe(false);
  });

  it('select all on an empty view selects nothing', () => {
    expect(toggleAllVisible(new Set(['x']), []).size).toBe(1);
  });

  it.each([
    [1, 0, '1 track', 'Click tracks or use checkboxes to select', 'Insert Selected'],
    [5, 1, '5 tracks · 1 selected', '1 track selected', 'Insert (1)'],
    [2, 2, '2 tracks · 2 selected', '2 tracks selected', 'Insert (2)'],
    [0, 3, '0 tracks · 3 selected', '3 tracks selected', 'Insert (3)'],
  ])('texts for %i visible, %i selected', (visible, selected, header, footer, button) => {
    expect([headerText(visible, selected), footerText(selected), insertLabel(selected)]).toEqual([
      header,
      footer,
      button,
    ]);
  });
});
