// Between two display frames only the newest payload of a run matters, but a change of state
// or track must survive: a frame holding "ended" then "paused" would otherwise lose the end of
// the track and leave dead air.
import type { DeckStatePayload } from './types';

export function pushCoalesced(pending: DeckStatePayload[], p: DeckStatePayload): void {
  const last = pending[pending.length - 1];
  if (last && last.state === p.state && last.track_path === p.track_path) {
    pending[pending.length - 1] = p;
  } else {
    pending.push(p);
  }
}
