import { describe, expect, it } from 'vitest';
import {
  deckDerived,
  formatClock,
  progressFraction,
  rulerMarks,
  seekTime,
  titleFromPath,
  waveformBars,
} from '../src/live/deckMath';
import { crossfadeDurationTowards, curveLabel, curveNumber } from '../src/live/segue';
import type { LiveQueueItem } from '../src/live/types';

const majors = (d: number, w: number) => rulerMarks(d, w).filter((m) => m.major);

describe('waveform ruler', () => {
  it('marks a 45 s item every 10 s plus its end, dropping a label near the right edge', () => {
    const wide = majors(45, 900);
    expect(wide.map((m) => m.seconds)).toEqual([0, 10, 20, 30, 40, 45]);
    expect(wide.map((m) => m.label)).toEqual([
      '00:00',
      '00:10',
      '00:20',
      '00:30',
      '00:40',
      '00:45',
    ]);
    // At 300 px the 40 s mark stands at 266.7 px, within 45 px of the right edge.
    const narrow = majors(45, 300);
    expect(narrow.map((m) => m.label)).toEqual(['00:00', '00:10', '00:20', '00:30', null, '00:45']);
    // At 150 px the 10 s mark stands at 33 px, within 40 px of the left edge.
    expect(majors(45, 150)[1].label).toBeNull();
  });

  it('marks a 2-hour item every 600 s, labelled every third, with the end mark', () => {
    const m = majors(7200, 1200);
    expect(m).toHaveLength(13);
    expect(m.filter((x) => x.label).map((x) => x.label)).toEqual([
      '00:00',
      '30:00',
      '60:00',
      '90:00',
      '120:00',
    ]);
  });

  it.each([
    [60, 10],
    [61, 30],
    [300, 30],
    [600, 60],
    [1800, 120],
    [3600, 300],
  ])('duration %i s uses %i s marks', (d, interval) => {
    expect(majors(d, 2000)[1].seconds).toBe(interval);
  });

  it('puts four minor marks between majors and nothing for an empty view', () => {
    const all = rulerMarks(45, 900);
    expect(all.filter((m) => !m.major)).toHaveLength(5 * 4);
    expect(all.slice(0, 6).map((m) => m.seconds)).toEqual([0, 2, 4, 6, 8, 10]);
    expect(rulerMarks(0, 900)).toEqual([]);
    expect(rulerMarks(45, 0)).toEqual([]);
  });
});

describe('waveform bars', () => {
  it('draws one bar every 4 px scaled to the loudest peak, at least 1 px', () => {
    const bars = waveformBars([0, 0.5, 1, 0.25], 16, 100);
    expect(bars).toEqual([
      { x: 0, half: 1 },
      { x: 4, half: 25 },
      { x: 8, half: 50 },
      { x: 12, half: 13 },
    ]);
  });

  it('stops at the end of the list and survives silence', () => {
    expect(waveformBars([1, 1], 1200, 80).length).toBe(300);
    expect(waveformBars(Array(800).fill(0), 1200, 80).every((b) => b.half === 1)).toBe(true);
    expect(waveformBars([], 1200, 80)).toEqual([]);
  });
});

describe('deck strip values', () => {
  const item = (duration: number): LiveQueueItem => ({
    id: 'i',
    title: 'T',
    url: '/t.wav',
    duration,
  });

  it.each([
    ['65.7 s', 65.7, '1:05'],
    ['negative', -5.2, '0:05'],
    ['an hour', 3725, '62:05'],
    ['not a number', NaN, '0:00'],
  ])('clock text of %s', (_n, s, text) => {
    expect(formatClock(s)).toBe(text);
  });

  it('extends the total past the duration: remaining 0, progress 100 %', () => {
    const d = deckDerived(item(60), 61.5, true, false);
    expect(d).toEqual({ total: 61.5, progress: 100, remaining: 0, locked: false });
    expect('-' + formatClock(d.remaining)).toBe('-0:00');
  });

  it.each([
    ['no item', null, true, true, true],
    ['idle deck without PFL', item(10), false, false, true],
    ['idle deck in PFL', item(10), false, true, false],
    ['active deck', item(10), true, false, false],
  ])('controls locked: %s', (_n, it_, active, pfl, locked) => {
    expect(deckDerived(it_, 0, active, pfl).locked).toBe(locked);
  });

  it('clamps the playhead and the seek time', () => {
    expect(progressFraction(90, 60)).toBe(1);
    expect(progressFraction(5, 0)).toBe(0);
    expect(seekTime(150, 300, 200)).toBe(100);
    expect(seekTime(-20, 300, 200)).toBe(0);
    expect(seekTime(400, 300, 200)).toBe(200);
  });

  it.each([
    ['/m/Artist/Song.final.mp3', 'Song.final'],
    ['Song.final.wav', 'Song.final'],
    ['/m/noext', 'noext'],
  ])('title of %s', (path, title) => {
    expect(titleFromPath(path)).toBe(title);
  });
});

describe('crossfade settings', () => {
  it.each([
    ['per-deck setting', { crossfadeDurationToBms: 4000, crossfadeDurationMs: 3000 }, 'B', 4000],
    [
      '0 falls back to the general one',
      { crossfadeDurationToBms: 0, crossfadeDurationMs: 3000 },
      'B',
      3000,
    ],
    ['too short', { crossfadeDurationToBms: 0, crossfadeDurationMs: 30 }, 'B', 50],
    ['too long', { crossfadeDurationToBms: 0, crossfadeDurationMs: 20000 }, 'B', 12000],
    ['rounded', { crossfadeDurationToAms: 1234.6 }, 'A', 1235],
    [
      'deck A reads its own key',
      { crossfadeDurationToAms: 900, crossfadeDurationToBms: 7000 },
      'A',
      900,
    ],
    ['defaults', {}, 'A', 2500],
  ])('%s', (_n, settings, deck, ms) => {
    expect(crossfadeDurationTowards(settings, deck as 'A' | 'B')).toBe(ms);
  });

  it('names the curve', () => {
    expect([
      curveNumber({ crossfadeCurve: 'linear' }),
      curveLabel({ crossfadeCurve: 'linear' }),
    ]).toEqual([0, 'Linear']);
    expect([curveNumber({ crossfadeCurve: 'equal-power' }), curveLabel({})]).toEqual([
      1,
      'Equal-Power',
    ]);
  });
});
