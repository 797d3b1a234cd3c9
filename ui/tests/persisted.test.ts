import { describe, expect, it } from 'vitest';
import { createLocalStores } from '../src/frame/persisted';

class MemoryStorage {
  data = new Map<string, string>();
  writes: [string, string][] = [];
  failWrites = false;
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.writes.push([k, v]);
    this.data.set(k, v);
  }
}

describe('persisted stores', () => {
  it.each([
    ['unparsable text', '{bad'],
    ['an empty text', ''],
    ['JSON of the wrong shape', '["a"]'],
    ['tags that are not strings', '{"/a.mp3":[1]}'],
  ])('start from the default on %s and write it back at once', (_name, text) => {
    const storage = new MemoryStorage();
    storage.data.set('zorvi-track-tags', text);
    const stores = createLocalStores(() => storage);
    expect(stores.trackTags.get()).toEqual({});
    expect(storage.data.get('zorvi-track-tags')).toBe('{}');
  });

  it('read what earlier pages stored, and write it back unchanged', () => {
    const storage = new MemoryStorage();
    storage.data.set('zorvi-track-tags', '{"/m/a.mp3":["jazz"]}');
    storage.data.set('zorvi-track-notes', '{"/m/a.mp3":"intro 0:12"}');
    storage.data.set('zorvi-looping-playlist', '{"tracks":[],"name":"Night"}');
    const stores = createLocalStores(() => storage);
    expect(stores.trackTags.get()).toEqual({ '/m/a.mp3': ['jazz'] });
    expect(stores.trackNotes.get()).toEqual({ '/m/a.mp3': 'intro 0:12' });
    expect(stores.loopingPlaylistStore.get()).toEqual({ tracks: [], name: 'Night' });
    expect(storage.writes.map(([k]) => k).sort()).toEqual([
      'zorvi-looping-playlist',
      'zorvi-track-notes',
      'zorvi-track-tags',
    ]);
  });

  it('work without storage at all, and ignore failed writes', () => {
    const none = createLocalStores(() => null);
    none.setTrackTags('/a', ['x']);
    expect(none.allTags.get()).toEqual(['x']);
    const throwing = createLocalStores(() => {
      throw new Error('SecurityError');
    });
    expect(throwing.loopingPlaylistStore.get()).toBeNull();
    const full = new MemoryStorage();
    full.failWrites = true;
    const stores = createLocalStores(() => full);
    stores.setTrackNote('/a', 'n');
    expect(stores.trackNotes.get()).toEqual({ '/a': 'n' });
  });

  it('tags: an empty list removes the path; allTags is the sorted union', () => {
    const storage = new MemoryStorage();
    const s = createLocalStores(() => storage);
    s.setTrackTags('/b.mp3', ['rock', 'Ambient']);
    s.setTrackTags('/a.mp3', ['rock', 'chill']);
    expect(s.allTags.get()).toEqual(['Ambient', 'chill', 'rock']);
    s.setTrackTags('/b.mp3', []);
    expect(JSON.parse(storage.data.get('zorvi-track-tags')!)).toEqual({
      '/a.mp3': ['rock', 'chill'],
    });
    expect(s.allTags.get()).toEqual(['chill', 'rock']);
  });

  it('notes are trimmed and a blank note removes the path', () => {
    const storage = new MemoryStorage();
    const s = createLocalStores(() => storage);
    s.setTrackNote('/a.mp3', '  fade early \n');
    expect(s.trackNotes.get()).toEqual({ '/a.mp3': 'fade early' });
    s.setTrackNote('/a.mp3', '   ');
    expect(JSON.parse(storage.data.get('zorvi-track-notes')!)).toEqual({});
  });

  it('a looping source carries the smart-playlist fields only when given', () => {
    const storage = new MemoryStorage();
    const s = createLocalStores(() => storage);
    s.setLoopingSource([{ id: '1' }], 'Morning');
    expect(s.loopingPlaylistStore.get()).toEqual({ tracks: [{ id: '1' }], name: 'Morning' });
    s.setLoopingSource([], 'Smart', 'sp1', { preferHarmonic: false });
    expect(JSON.parse(storage.data.get('zorvi-looping-playlist')!)).toEqual({
      tracks: [],
      name: 'Smart',
      smartId: 'sp1',
      behaviour: { preferHarmonic: false },
    });
    s.clearLoopingSource();
    expect(storage.data.get('zorvi-looping-playlist')).toBe('null');
  });
});
