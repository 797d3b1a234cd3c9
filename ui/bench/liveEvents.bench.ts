// Deck and meter events through the workspace's coalescing and frame handlers, against
// parsing the same frames alone. Run with `npx vitest bench --run`.
import { bench, describe } from 'vitest';
import { LiveController } from '../src/live/liveController';
import { quietLiveDeps } from '../tests/quietLiveDeps';

const FRAMES = 10_000;
const texts: string[] = [];
for (let i = 0; i < FRAMES; i++) {
  const t = i * 0.033;
  if (i % 3 === 2) {
    texts.push(JSON.stringify({ event: 'meter-update', payload: { deck_a_l: 0.4, deck_a_r: 0.5, deck_b_l: 0, deck_b_r: 0, master_l: 0.4, master_r: 0.5 } }));
  } else {
    const deck = i % 3 === 0 ? 'A' : 'B';
    texts.push(JSON.stringify({ event: 'deck-state-changed', payload: { deck, state: deck === 'A' ? 'playing' : 'paused', current_time: t, duration: 240, track_path: `/music/${deck}.flac`, title: 'Title', artist: 'Artist', album: 'Album' } }));
  }
}

function controller() {
  const { deps, frame } = quietLiveDeps();
  return { ctl: new LiveController(deps), frame };
}

describe('live events', () => {
  bench('JSON.parse only', () => {
    for (const s of texts) JSON.parse(s);
  });

  bench('parse + coalesce + one frame per three events', () => {
    const { ctl, frame } = controller();
    for (let i = 0; i < texts.length; i++) {
      const m = JSON.parse(texts[i]);
      if (m.event === 'meter-update') ctl.onMeterEvent(m.payload);
      else ctl.onDeckEvent(m.payload);
      if (i % 3 === 2) frame();
    }
  });
});
