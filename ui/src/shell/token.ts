// The launch token arrives once in the address fragment. It is kept for the tab's life in
// session storage (a reload has no fragment any more) and removed from the address bar so it
// is neither bookmarked nor shown.

export const TOKEN_KEY = 'zorvi.token';

export interface TokenEnv {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
}

export function takeLaunchToken(env: TokenEnv): string | null {
  const hash = env.location.hash.startsWith('#') ? env.location.hash.slice(1) : '';
  const fromHash = hash ? new URLSearchParams(hash).get('t') : null;
  if (fromHash) {
    try {
      env.storage?.setItem(TOKEN_KEY, fromHash);
    } catch {
      // Storage refused: the token still works for this load.
    }
    env.history.replaceState(null, '', env.location.pathname + env.location.search);
    return fromHash;
  }
  try {
    return env.storage?.getItem(TOKEN_KEY) || null;
  } catch {
    return null;
  }
}
