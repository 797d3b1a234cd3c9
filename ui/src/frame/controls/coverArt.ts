import { invoke } from '../../shell';
import { CoverArtCache } from './coverArtCache';

export const coverArtCache = new CoverArtCache((path) => invoke('get_cover_art', { path }));

export const subscribeCoverArt = (path: string, cb: (cover: string | null) => void) =>
  coverArtCache.subscribe(path, cb);
