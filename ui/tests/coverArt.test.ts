import { describe, expect, it } from 'vitest';
import { CoverArtCache, CoverWatch, MAX_COVER_REQUESTS } from '../src/frame/controls/coverArtCache';

function deferredFetcher() {
  const asked: string[] = [];
  const pending = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
  let inFlight = 0;
  let maxInFlight = 0;
  const fetch = (path: string) => {
    asked.push(path);
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    return new Promise((resolve, reject) => {
      pending.set(path, {
        resolve: (v) => (inFlight--, resolve(v)),
        reject: (e) => (inFlight--, reject(e)),
      });
    });
  };
  return { fetch, asked, pending, max: () => maxInFlight };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('cover-art cache', () => {
  it('never has more than six requests in flight and answers every subscriber', async () => {
    const f = deferredFetcher();
    const cache = new CoverArtCache(f.fetch);
    const got = new Map<string, unknown>();
    const paths = Array.from({ length: 40 }, (_, i) => `/music/${i}.mp3`);
    for (const p of paths) cache.subscribe(p, (c) => got.set(p, c));
    expect(f.asked).toHaveLength(MAX_COVER_REQUESTS);
    while (f.pending.size > 0) {
      for (const [p, d] of [...f.pending]) {
        f.pending.delete(p);
        if (p.endsWith('3.mp3')) d.reject('File path must be absolute');
        else d.resolve(p.endsWith('5.mp3') ? null : `data:image/png;base64,${p.length}`);
      }
      await flush();
    }
    expect(f.max()).toBe(MAX_COVER_REQUESTS);
    expect(f.asked).toEqual(paths);
    expect(got.size).toBe(40);
    expect(got.get('/music/13.mp3')).toBeNull();
    expect(got.get('/music/15.mp3')).toBeNull();
    expect(got.get('/music/1.mp3')).toMatch(/^data:image\/png/);
  });

  it('keeps failures, so a failed path is not asked again; held covers answer at once', async () => {
    const f = deferredFetcher();
    const cache = new CoverArtCache(f.fetch);
    cache.subscribe('rel/a.mp3', () => {});
    f.pending.get('rel/a.mp3')!.reject('File path must be absolute');
    await flush();
    const got: unknown[] = [];
    cache.subscribe('rel/a.mp3', (c) => got.push(c));
    expect(got).toEqual([null]);
    expect(cache.peek('rel/a.mp3')).toBeNull();
    expect(cache.peek('/never.mp3')).toBeUndefined();
    expect(f.asked).toEqual(['rel/a.mp3']);
  });

  it('asks once for a path with several subscribers; set() reaches the live ones only', async () => {
    const f = deferredFetcher();
    const cache = new CoverArtCache(f.fetch);
    const a: unknown[] = [];
    const b: unknown[] = [];
    cache.subscribe('/x.mp3', (c) => a.push(c));
    const offB = cache.subscribe('/x.mp3', (c) => b.push(c));
    expect(f.asked).toEqual(['/x.mp3']);
    f.pending.get('/x.mp3')!.resolve('data:1');
    await flush();
    offB();
    cache.set('/x.mp3', 'data:2');
    expect(a).toEqual(['data:1', 'data:2']);
    expect(b).toEqual(['data:1']);
  });
});

describe('cover-art cache at library scale', () => {
  it('skips a queued path whose subscribers all left and asks again when one returns', async () => {
    const f = deferredFetcher();
    const cache = new CoverArtCache(f.fetch);
    const offs = Array.from({ length: 10 }, (_, i) => cache.subscribe(`/m/${i}.mp3`, () => {}));
    for (const off of offs.slice(MAX_COVER_REQUESTS, 9)) off();
    for (const [p, d] of [...f.pending]) (f.pending.delete(p), d.resolve(null));
    await flush();
    expect(f.asked).toEqual([0, 1, 2, 3, 4, 5, 9].map((i) => `/m/${i}.mp3`));
    cache.subscribe('/m/7.mp3', () => {});
    expect(f.asked.at(-1)).toBe('/m/7.mp3');
  });

  it('drops the least recently shown covers past the budget and keeps every "no cover"', () => {
    const cache = new CoverArtCache(() => new Promise(() => {}), 30);
    cache.set('/a', 'x'.repeat(10));
    cache.set('/none', null);
    cache.set('/b', 'y'.repeat(10));
    cache.subscribe('/a', () => {}); // shown again: now the newest
    cache.set('/c', 'z'.repeat(15));
    expect(cache.peek('/b')).toBeUndefined();
    expect(cache.peek('/a')).toBe('x'.repeat(10));
    expect(cache.peek('/c')).toBe('z'.repeat(15));
    expect(cache.peek('/none')).toBeNull();
    expect(cache.heldBytes).toBe(25);
    cache.set('/a', 'w'.repeat(3));
    expect(cache.heldBytes).toBe(18);
  });
});

describe('covers a list shows', () => {
  it('asks for the rows shown, lets go of rows gone and hears only of covers that come later', async () => {
    const f = deferredFetcher();
    const cache = new CoverArtCache(f.fetch);
    cache.set('/held.mp3', 'data:held');
    let landed = 0;
    const watch = new CoverWatch(cache, () => landed++);
    const rows = (from: number, to: number) =>
      Array.from({ length: to - from }, (_, i) => `/m/${from + i}.mp3`);
    watch.show(['/held.mp3', ...rows(0, 10)]);
    expect([f.asked, landed]).toEqual([rows(0, MAX_COVER_REQUESTS), 0]);
    // Scrolled on: the queued rows left behind are never asked for.
    watch.show(rows(20, 22));
    for (const [p, d] of [...f.pending])
      (f.pending.delete(p), d.resolve(p === '/m/1.mp3' ? 'data:1' : null));
    await flush();
    expect(f.asked).toEqual([...rows(0, MAX_COVER_REQUESTS), ...rows(20, 22)]);
    // Row 1 had gone by the time its cover came; no cover changes nothing drawn.
    expect(landed).toBe(0);
    f.pending.get('/m/20.mp3')!.resolve('data:20');
    await flush();
    expect(landed).toBe(1);
    watch.show([]);
    cache.set('/m/21.mp3', 'data:21');
    expect(landed).toBe(1);
  });
});
