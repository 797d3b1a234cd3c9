import { describe, expect, it } from 'vitest';
import type { ScheduleBlock } from '../src/programming/scheduleBlock';
import {
  boxGeometry,
  blockColour,
  clickResult,
  conflictIds,
  durationText,
  hhmm,
  moveResult,
  programDropStart,
  resizeResult,
  scrollTargets,
  snap,
} from '../src/programming/timeline';

const FUTURE = { today: '2030-12-14', now: 602 };
const ROWS = Array.from({ length: 31 }, (_, i) => `2030-12-${String(i + 1).padStart(2, '0')}`);

const blk = (id: string, date: string, start: number, dur: number): ScheduleBlock => ({
  id,
  date,
  label: id,
  blockType: 'file',
  startMinute: start,
  durationMinutes: dur,
  locked: false,
});

describe('snap', () => {
  it.each([
    [17.5, 5, 20],
    [-17.5, 5, -15],
    [7.4, 15, 0],
    [7.5, 15, 15],
    [1438, 5, 1440],
    [12.5, 1, 13],
  ])('snap(%d, %d) = %d', (m, s, want) => expect(snap(m, s) + 0).toBe(want));
});

describe('moving a block', () => {
  const base = { pxPerMin: 2, snapMin: 5, duration: 60, rowKeys: ROWS, clock: FUTURE };
  it.each([
    ['right along the day', { dx: 35, dy: 0, start: 660, date: '2030-12-15' }, '2030-12-15', 680],
    [
      'half a row down rounds up',
      { dx: 0, dy: 26, start: 660, date: '2030-12-15' },
      '2030-12-16',
      660,
    ],
    [
      'just under half a row stays',
      { dx: 0, dy: 25, start: 660, date: '2030-12-15' },
      '2030-12-15',
      660,
    ],
    [
      'rows above the first clamp to it, then the past rule',
      { dx: 0, dy: -52 * 40, start: 700, date: '2030-12-20' },
      '2030-12-14',
      700,
    ],
    [
      'left of now on today takes now, unsnapped',
      { dx: -200, dy: 0, start: 660, date: '2030-12-14' },
      '2030-12-14',
      602,
    ],
    [
      'below the last row clamps to it',
      { dx: 0, dy: 52 * 60, start: 660, date: '2030-12-30' },
      '2030-12-31',
      660,
    ],
    [
      'a date outside the month moves from index -1',
      { dx: 0, dy: 52 * 3, start: 660, date: '2031-02-01' },
      '2030-12-14',
      660,
    ],
  ])('%s', (_l, g, date, start) => {
    expect(moveResult({ ...base, ...g })).toEqual({ date, startMinute: start });
  });

  it('clamps the start so the block ends by midnight, except where the past rule pushes it', () => {
    const long = { ...base, duration: 120, dx: 1, dy: 0, start: 1380 };
    expect(moveResult({ ...long, date: '2030-12-17' }).startMinute).toBe(1320);
    expect(
      moveResult({ ...long, date: '2030-12-14', clock: { today: '2030-12-14', now: 1350 } })
        .startMinute,
    ).toBe(1350);
  });
});

describe('resizing a live block', () => {
  it.each([
    ['grows by the snapped distance', 61, 2, 5, 600, 60, 90],
    ['never below one snap step', -100, 2, 30, 1430, 10, 30],
    ['shrinks to one step, not below', -200, 2, 5, 600, 60, 5],
    ['stops at midnight', 4000, 2, 5, 1380, 30, 60],
  ])('%s', (_l, dx, ppm, s, start, dur, want) =>
    expect(resizeResult(dx, ppm, s, start, dur)).toBe(want),
  );
});

describe('a click on an empty place', () => {
  it.each([
    [
      'snaps and clamps at the end of a future day',
      23.97 * 60 * 2,
      '2030-12-20',
      '2030-12-20',
      1439,
    ],
    ['a past day proposes today, ahead of now', 100, '2030-12-01', '2030-12-14', 610],
    ['earlier than now on today moves ahead', 0, '2030-12-14', '2030-12-14', 610],
    ['later on today is kept', 700 * 2, '2030-12-14', '2030-12-14', 700],
  ])('%s', (_l, x, date, wantDate, wantMin) => {
    expect(clickResult(x, 2, 5, date, FUTURE)).toEqual({ date: wantDate, startMinute: wantMin });
  });

  it('caps the ahead-of-now proposal at 23:59', () => {
    expect(clickResult(0, 2, 5, '2030-12-14', { today: '2030-12-14', now: 1437 }).startMinute).toBe(
      1439,
    );
  });
});

describe('dropping a programme', () => {
  it.each([
    [
      '90 minutes at 23:30 on a future day starts at 22:30',
      1410 * 2,
      '2030-12-15',
      90,
      FUTURE,
      1350,
    ],
    ['a past day refuses', 1200, '2030-12-13', 60, FUTURE, null],
    ['on today before now: next snap step of now, no lead', 0, '2030-12-14', 60, FUTURE, 605],
    [
      'on today near midnight the end bound wins',
      0,
      '2030-12-14',
      60,
      { today: '2030-12-14', now: 1430 },
      1380,
    ],
  ])('%s', (_l, x, date, d, clock, want) =>
    expect(programDropStart(x, 2, 5, date, d, clock)).toBe(want),
  );
});

describe('conflicts', () => {
  it('outlines only the earlier of overlapping blocks; touching is not overlapping', () => {
    const d = '2030-12-18';
    const ids = conflictIds([
      blk('a', d, 600, 60),
      blk('b', d, 630, 60),
      blk('c', d, 650, 50),
      blk('d', d, 700, 60),
    ]);
    expect([...ids].sort()).toEqual(['a', 'b']);
  });
  it('compares within one date only', () => {
    expect(
      conflictIds([blk('a', '2030-12-18', 600, 60), blk('b', '2030-12-19', 600, 60)]).size,
    ).toBe(0);
  });
  it('three mutually overlapping: the first two', () => {
    const d = '2030-12-18';
    expect(
      [...conflictIds([blk('x', d, 0, 90), blk('y', d, 10, 90), blk('z', d, 20, 90)])].sort(),
    ).toEqual(['x', 'y']);
  });
});

describe('texts and drawing', () => {
  it.each([
    [0, '00:00', '0m'],
    [45, '00:45', '45m'],
    [90, '01:30', '1h 30m'],
    [120, '02:00', '2h'],
    [1470, '24:30', '24h 30m'],
  ])('%d minutes', (m, clock, dur) => {
    expect(hhmm(m)).toBe(clock);
    expect(durationText(m)).toBe(dur);
  });

  it.each([
    [600, 1, 2, 4, false, false],
    [0, 120, 0.5, 60, true, false],
    [0, 66, 2, 132, true, true],
  ])('box of %d+%d at %d px/min', (start, dur, ppm, width, label, range) => {
    expect(boxGeometry(start, dur, ppm)).toEqual({
      left: start * ppm,
      width,
      showLabel: label,
      showRange: range,
    });
  });

  it('an unknown block type draws in the file colour', () => {
    expect(blockColour('jingle')).toBe(blockColour('file'));
    expect(blockColour('live')).not.toBe(blockColour('file'));
  });

  it('scroll targets put now a third in and today a fifth down', () => {
    expect(scrollTargets(600, 2, 1088, 544, 13)).toEqual({ left: 1200 - 350, top: 13 * 52 - 100 });
    expect(scrollTargets(10, 2, 1088, 544, -1)).toEqual({ left: 0, top: 0 });
  });
});
