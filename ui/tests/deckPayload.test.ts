import { describe, expect, it } from 'vitest';
import {
  asDeckPayload,
  reduceDeckPayload,
  type DeckTracking,
  type DeckView,
} from '../src/live/deckPayload';
import type { DeckStatePayload, LiveQueueItem } from '../src/live/types';

const onDeck: LiveQueueItem = { id: 'q1', url: '/a.wav', title: 'A', duration: 180 };
const view = (item: LiveQueueItem | null = onDeck): DeckView => ({
  item,
  position: 3,
  playing: false,
  pfl: true,
  volume: 0.5,
  level: 0.2,
});
const idle: DeckTracking = { cleared: null, loading: null, replay: false, afterLoad: false };
const payload = (p: Partial<DeckStatePayload>): DeckStatePayload => ({
  deck: 'A',
  state: 'playing',
  current_time: 10,
  duration: 0,
  track_path: '/a.wav',
  title: '',
  artist: '',
  album: '',
  ...p,
});

describe('deck payload step', () => {
  it.each([
    ['a tick of the cleared track is stale', { state: 'playing' }, true, '/a.wav'],
    ['so is its late end', { state: 'ended' }, true, '/a.wav'],
    ['the stop of that track lifts the guard', { state: 'stopped' }, false, null],
    ['another track lifts it', { track_path: '/b.wav' }, false, null],
  ])('%s', (_n, p, stale, cleared) => {
    const step = reduceDeckPayload(
      view(null),
      { ...idle, cleared: '/a.wav', replay: true },
      payload(p),
    );
    expect([step.stale, step.cleared]).toEqual([stale, cleared]);
    if (stale) {
      expect(step).toMatchObject({
        adopted: null,
        settle: null,
        play: false,
        segue: null,
        replay: true,
      });
      expect(step.deck).toEqual(view(null));
    }
  });

  it('follows position and playing, corrects the duration, keeps the rest, and leaves the input alone', () => {
    const before = view();
    const step = reduceDeckPayload(before, idle, payload({ current_time: 12.5, duration: 200 }));
    expect(step.deck).toEqual({
      ...before,
      position: 12.5,
      playing: true,
      item: { ...onDeck, duration: 200 },
    });
    expect(before).toEqual(view());
    expect(reduceDeckPayload(before, idle, payload({ state: 'paused' })).deck.item).toBe(onDeck);
  });

  it.each([
    ['a playing track of its own', {}, idle, true],
    ['a paused one', { state: 'paused' }, idle, true],
    ['a loading one', { state: 'loading' }, idle, true],
    ['not a stopped one', { state: 'stopped' }, idle, false],
    ['not an ended one', { state: 'ended' }, idle, false],
    ['not without a path', { track_path: '' }, idle, false],
    ['not while the page loads the deck', {}, { ...idle, loading: '/new.wav' }, false],
  ])('adopts %s', (_n, p, t, adopted) => {
    const step = reduceDeckPayload(
      view(onDeck),
      t,
      payload({ track_path: '/m/Artist/Song.final.wav', duration: 42, ...p }),
    );
    if (!adopted) {
      expect(step.adopted).toBeNull();
      return;
    }
    expect(step.adopted).toEqual({
      id: '/m/Artist/Song.final.wav',
      url: '/m/Artist/Song.final.wav',
      title: 'Song.final',
      duration: 42,
    });
    expect(step.deck.item).toBe(step.adopted);
  });

  it('takes title, artist and album of an adopted track from the payload', () => {
    const step = reduceDeckPayload(
      view(null),
      idle,
      payload({ title: 'T', artist: 'Ar', album: 'Al' }),
    );
    expect(step.adopted).toEqual({
      id: '/a.wav',
      url: '/a.wav',
      title: 'T',
      artist: 'Ar',
      album: 'Al',
      duration: 0,
    });
  });

  it.each([
    ['loading', '/a.wav', null],
    ['paused', '/a.wav', 'ready'],
    ['playing', '/a.wav', 'ready'],
    ['error', '/a.wav', 'error'],
    ['paused', '/old.wav', null],
  ])('a %s payload of %s settles the load of /a.wav with %s', (state, track_path, settle) => {
    const step = reduceDeckPayload(
      view(),
      { ...idle, loading: '/a.wav' },
      payload({ state, track_path }),
    );
    expect(step.settle).toBe(settle);
  });

  it.each([
    ['paused', true, false, false, true, false],
    ['playing', true, false, false, false, false],
    ['loading', true, false, true, false, false],
    ['paused', false, false, false, false, false],
    // The operator's Play: a "paused" sent before the play took is no reason to send it again;
    // a load the play ran into is, once it reports "paused".
    ['paused', true, true, true, false, true],
    ['loading', true, true, true, false, false],
    ['playing', true, true, false, false, false],
  ])(
    'a %s payload with the replay flag %s (after a load: %s): flag %s, play %s, after a load %s',
    (state, replay, afterLoad, after, play, stillAfterLoad) => {
      const step = reduceDeckPayload(view(), { ...idle, replay, afterLoad }, payload({ state }));
      expect([step.replay, step.play, step.afterLoad]).toEqual([after, play, stillAfterLoad]);
    },
  );

  it.each([
    ['error', 'deadAir'],
    ['ended', 'endOfTrack'],
    ['playing', null],
    ['stopped', null],
  ])('%s hands on %s', (state, segue) => {
    expect(reduceDeckPayload(view(), idle, payload({ state })).segue).toBe(segue);
  });

  it('reads a payload field by field, defaulting what is missing or of the wrong type', () => {
    expect(asDeckPayload(null)).toBeNull();
    expect(asDeckPayload('x')).toBeNull();
    expect(
      asDeckPayload({
        deck: 'B',
        state: 'playing',
        current_time: Number.NaN,
        duration: '3',
        title: 7,
      }),
    ).toEqual({
      deck: 'B',
      state: 'playing',
      current_time: 0,
      duration: 0,
      track_path: '',
      title: '',
      artist: '',
      album: '',
    });
  });
});
