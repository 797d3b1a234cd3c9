import { describe, expect, it } from 'vitest';
import { windowRows } from '../src/frame/controls/rowWindow';

// 200 rows of 40 px in a 400 px viewport, 2 rows on each side.
describe('row window', () => {
  it.each([
    ['at the top', 0, { from: 0, to: 12, before: 0, after: 188 * 40 }],
    ['rows starting 100 px down', -100, { from: 0, to: 10, before: 0, after: 190 * 40 }],
    ['rows starting below the viewport', -500, { from: 0, to: 3, before: 0, after: 197 * 40 }],
    ['scrolled into the middle', 4000, { from: 98, to: 112, before: 98 * 40, after: 88 * 40 }],
    ['half a row in', 4020, { from: 98, to: 113, before: 98 * 40, after: 87 * 40 }],
    ['at the end', 200 * 40 - 400, { from: 188, to: 200, before: 188 * 40, after: 0 }],
    ['past the end', 20000, { from: 197, to: 200, before: 197 * 40, after: 0 }],
  ])('%s', (_, offset, want) => {
    const w = windowRows(offset, 400, 40, 200, 2);
    expect(w).toEqual(want);
    expect(w.before + (w.to - w.from) * 40 + w.after).toBe(200 * 40);
  });

  it.each([
    ['no rows', 0, 40],
    ['no height', 200, 0],
  ])('%s draws nothing', (_, count, height) =>
    expect(windowRows(0, 400, height, count, 2)).toEqual({ from: 0, to: 0, before: 0, after: 0 }),
  );

  it('a list shorter than the viewport is drawn whole', () =>
    expect(windowRows(0, 400, 40, 5, 2)).toEqual({ from: 0, to: 5, before: 0, after: 0 }));
});
