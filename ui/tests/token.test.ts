import { describe, expect, it } from 'vitest';
import { TOKEN_KEY, takeLaunchToken } from '../src/shell/token';
import { newId } from '../src/frame/ids';

function env(hash: string, stored: string | null = null) {
  const storage = new Map<string, string>();
  if (stored) storage.set(TOKEN_KEY, stored);
  const replaced: (string | undefined)[] = [];
  return {
    replaced,
    storage,
    env: {
      location: { hash, pathname: '/', search: '?x=1' },
      history: { replaceState: (_d: unknown, _u: string, url?: string) => replaced.push(url) },
      storage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      },
    },
  };
}

describe('launch token', () => {
  it('is taken from the fragment, kept for the tab and stripped from the address', () => {
    const e = env('#t=abc123');
    expect(takeLaunchToken(e.env)).toBe('abc123');
    expect(e.storage.get(TOKEN_KEY)).toBe('abc123');
    expect(e.replaced).toEqual(['/?x=1']);
  });

  it('a fresh fragment replaces a stored token; a reload without one uses the stored', () => {
    const fresh = env('#t=new', 'old');
    expect(takeLaunchToken(fresh.env)).toBe('new');
    const reload = env('', 'old');
    expect(takeLaunchToken(reload.env)).toBe('old');
    expect(reload.replaced).toEqual([]);
  });

  it('is absent without fragment or storage', () => {
    expect(takeLaunchToken(env('#other=1').env)).toBeNull();
    expect(takeLaunchToken({ ...env('').env, storage: null })).toBeNull();
  });
});

describe('ids', () => {
  it('fall back to version 4 ids from random bytes without randomUUID', () => {
    let calls = 0;
    const fake = {
      getRandomValues: <T extends ArrayBufferView | null>(a: T) => {
        calls++;
        (a as unknown as Uint8Array).fill(0xff);
        return a;
      },
    };
    const id = newId(fake as unknown as Crypto);
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(calls).toBe(1);
    expect(newId({ ...fake, randomUUID: () => 'a-b-c-d-e' } as unknown as Crypto)).toBe(
      'a-b-c-d-e',
    );
  });
});
