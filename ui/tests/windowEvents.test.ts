import { describe, expect, it } from 'vitest';
import type { DeckId } from '../src/live/types';
import {
  LIVE_WINDOW_EVENTS,
  activePlayPause,
  runWindowEvent,
  type LiveWindowEvent,
  type WindowEventTarget,
} from '../src/live/windowEvents';

function target(
  playing: Record<DeckId, boolean>,
  loaded: Record<DeckId, boolean>,
  active: DeckId = 'A',
) {
  const calls: string[] = [];
  const rec = (name: string) => (x?: string) => void calls.push(x ? `${name} ${x}` : name);
  const t: WindowEventTarget = {
    decks: () => ({ active, playing, loaded }),
    play: rec('play'),
    pause: rec('pause'),
    stop: rec('stop'),
    togglePfl: rec('pfl'),
    skipTransition: rec('skip'),
    standbyRefill: rec('standbyRefill'),
    broadcast: rec('broadcast'),
    toggleTimer: rec('toggleTimer'),
    escape: rec('escape'),
  };
  return { t, calls };
}

const both = { A: true, B: true };
const none = { A: false, B: false };

describe('window events', () => {
  it.each([
    ['A playing pauses A', both, both, 'B', { action: 'pause', deck: 'A' }],
    ['B playing pauses B', { A: false, B: true }, both, 'A', { action: 'pause', deck: 'B' }],
    ['the active deck with an item plays', none, both, 'B', { action: 'play', deck: 'B' }],
    ['else A with an item', none, { A: true, B: false }, 'B', { action: 'play', deck: 'A' }],
    ['else B with an item', none, { A: false, B: true }, 'A', { action: 'play', deck: 'B' }],
    ['nothing loaded', none, none, 'A', null],
  ] as const)('active play/pause: %s', (_n, playing, loaded, active, choice) => {
    expect(activePlayPause({ active, playing, loaded })).toEqual(choice);
  });

  it.each<[LiveWindowEvent, Record<DeckId, boolean>, string[]]>([
    ['zorvi:deck-active-play-pause', { A: false, B: true }, ['pause B']],
    ['zorvi:deck-a-play-pause', { A: true, B: false }, ['pause A']],
    ['zorvi:deck-a-play-pause', { A: false, B: true }, ['play A']],
    ['zorvi:deck-b-play-pause', { A: false, B: true }, ['pause B']],
    ['zorvi:deck-b-play-pause', { A: true, B: false }, ['play B']],
    ['zorvi:deck-a-stop', none, ['stop A']],
    ['zorvi:deck-b-stop', none, ['stop B']],
    ['zorvi:crossfade', none, ['skip']],
    ['zorvi:toggle-mic', none, []],
    ['zorvi:deck-a-pfl', none, ['pfl A']],
    ['zorvi:deck-b-pfl', none, ['pfl B']],
    ['zorvi:toggle-automation', none, ['standbyRefill']],
    ['zorvi:broadcast-start', none, ['broadcast start_broadcast']],
    ['zorvi:broadcast-stop', none, ['broadcast stop_broadcast']],
    ['zorvi:toggle-timer', both, ['toggleTimer']],
    ['zorvi:escape', both, ['escape']],
  ])('%s with %o playing runs %o', (name, playing, expected) => {
    const { t, calls } = target(playing, both);
    runWindowEvent(name, t);
    expect(calls).toEqual(expected);
  });

  it('registers every event once, in the order of the table', () => {
    expect(LIVE_WINDOW_EVENTS).toEqual([
      'zorvi:deck-active-play-pause',
      'zorvi:deck-a-play-pause',
      'zorvi:deck-a-stop',
      'zorvi:deck-b-play-pause',
      'zorvi:deck-b-stop',
      'zorvi:crossfade',
      'zorvi:toggle-mic',
      'zorvi:deck-a-pfl',
      'zorvi:deck-b-pfl',
      'zorvi:toggle-automation',
      'zorvi:broadcast-start',
      'zorvi:broadcast-stop',
      'zorvi:toggle-timer',
      'zorvi:escape',
    ]);
  });
});
