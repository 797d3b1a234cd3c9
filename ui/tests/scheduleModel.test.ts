import { describe, expect, it } from 'vitest';
import {
  INITIAL_CONTROLS,
  applyDetails,
  blockFromAdd,
  blockFromProgram,
  boxKeys,
  controlsFrom,
  dayOverview,
  groupByDay,
  isExecuted,
  isPast,
  monthRows,
  normaliseBlocks,
  quickStart,
  requestBounds,
  shiftMonth,
  statistics,
  validDuration,
  withSeriesRule,
} from '../src/programming/schedule';
import type { ScheduleBlock } from '../src/programming/scheduleBlock';

const ENV = { nowMs: 1923900150000, timezone: 'Europe/Berlin', tzOffsetMinutes: 60 };
const blk = (over: Partial<ScheduleBlock>): ScheduleBlock => ({
  id: 'b',
  date: '2030-12-14',
  label: 'L',
  blockType: 'file',
  startMinute: 600,
  durationMinutes: 60,
  locked: false,
  ...over,
});

describe('months', () => {
  it.each([
    [{ year: 2031, month: 0 }, 1, { year: 2031, month: 1 }],
    [{ year: 2031, month: 2 }, -1, { year: 2031, month: 1 }],
    [{ year: 2030, month: 11 }, 1, { year: 2031, month: 0 }],
    [{ year: 2031, month: 0 }, -1, { year: 2030, month: 11 }],
  ])('%o shifted by %d', (m, by, want) => expect(shiftMonth(m, by)).toEqual(want));

  it('one row per day with weekday, weekend and today marks', () => {
    const rows = monthRows({ year: 2030, month: 11 }, '2030-12-14');
    expect(rows).toHaveLength(31);
    expect(rows[0]).toMatchObject({
      key: '2030-12-01',
      dayName: 'Sun',
      day: 1,
      monthShort: 'Dec',
      isWeekend: true,
    });
    expect(rows[13]).toMatchObject({ key: '2030-12-14', isToday: true, isWeekend: true });
    expect(rows.filter((r) => r.isToday)).toHaveLength(1);
    expect(monthRows({ year: 2032, month: 1 }, '')).toHaveLength(29);
  });

  it.each([
    ['the opening month', { year: 2030, month: 11 }, '2030-12-01', '2030-12-31'],
    [
      'a later month reaches back to the opening day',
      { year: 2031, month: 0 },
      '2030-12-14',
      '2031-01-31',
    ],
    [
      'an earlier month reaches forward to it',
      { year: 2030, month: 10 },
      '2030-11-01',
      '2030-12-14',
    ],
  ])('request bounds: %s', (_l, m, start, end) => {
    expect(requestBounds(m, '2030-12-14')).toEqual({ startDate: start, endDate: end });
  });
});

describe('new blocks', () => {
  it('from Quick Add: absent values stay out, time zone filled from the page', () => {
    const b = blockFromAdd(
      {
        type: 'file',
        label: 'Short',
        startMinute: 610,
        durationMinutes: 1,
        date: '',
        path: '/m/s.wav',
        fileId: 3,
        interrupt: false,
        playMode: 'next',
      },
      '2030-12-14',
      ENV,
    );
    expect(b).toEqual({
      id: 'blk-1923900150000',
      date: '2030-12-14',
      label: 'Short',
      blockType: 'file',
      startMinute: 610,
      durationMinutes: 1,
      locked: false,
      path: '/m/s.wav',
      fileId: 3,
      timezone: 'Europe/Berlin',
      tzOffsetMinutes: 60,
      interrupt: false,
      playMode: 'next',
    });
  });

  it('from a programme: live, its colour or the primary colour, 60 for a missing length', () => {
    const b = blockFromProgram(
      { id: 'prog-1', title: 'Drive', host_name: 'Host One', default_duration_mins: 0 },
      '2030-12-15',
      1350,
      ENV,
    );
    expect(b).toMatchObject({
      blockType: 'live',
      durationMinutes: 60,
      color: 'var(--color-primary)',
      programId: 'prog-1',
      artist: 'Host One',
      label: 'Drive',
      locked: false,
    });
  });

  it.each([
    [0, 5],
    [602, 610],
    [605, 610],
    [1431, 1435],
    [1439, 1435],
  ])('quick start at now %d is %d', (now, want) => expect(quickStart(now)).toBe(want));

  it.each([
    ['2030-12-14', 540, true],
    ['2030-12-14', 602, false],
    ['2030-12-13', 1400, true],
    ['2030-12-15', 0, false],
  ])('past rule %s %d', (d, s, want) => expect(isPast(d, s, '2030-12-14', 602)).toBe(want));

  it.each([
    [1, true],
    [1440, true],
    [0, false],
    [1441, false],
    [12.5, false],
    [Number.NaN, false],
  ])('duration %d valid: %s', (d, want) => expect(validDuration(d)).toBe(want));
});

describe('statistics', () => {
  const list = [
    blk({ id: '1', date: '2030-12-14', blockType: 'live', durationMinutes: 1200 }),
    blk({ id: '2', date: '2030-12-14', blockType: 'file', durationMinutes: 300 }),
    blk({ id: '3', date: '2030-12-20', blockType: 'playlist', durationMinutes: 60 }),
    blk({ id: '4', date: '2031-01-02', blockType: 'file', durationMinutes: 60 }),
  ];
  it('today: an overbooked day has no negative free time', () => {
    const s = statistics(list, 'today', '2030-12-14', { year: 2030, month: 11 });
    expect(s).toMatchObject({
      airtime: '25.0h',
      blocks: 2,
      third: { label: 'Free', value: '0.0h' },
    });
    expect(s.pct).toEqual({ live: 80, file: 20, playlist: 0 });
  });
  it('month: active days and rounded shares', () => {
    const s = statistics(list, 'month', '2030-12-14', { year: 2030, month: 11 });
    expect(s).toMatchObject({
      airtime: '26.0h',
      blocks: 3,
      third: { label: 'Active', value: '2d' },
      total: '26.0h Total',
    });
    expect(s.pct).toEqual({ live: 77, file: 19, playlist: 4 });
  });
  it('nothing scheduled: every share is 0', () => {
    expect(statistics([], 'month', '2030-12-14', { year: 2030, month: 11 }).pct).toEqual({
      live: 0,
      file: 0,
      playlist: 0,
    });
  });
  it('day overview sorts by start and lets "Available" go negative', () => {
    const o = dayOverview(
      [
        blk({ id: 'late', startMinute: 700, durationMinutes: 900 }),
        blk({ id: 'early', startMinute: 0, durationMinutes: 600 }),
      ],
      '2030-12-14',
    );
    expect(o.blocks.map((b) => b.id)).toEqual(['early', 'late']);
    expect([o.count, o.scheduled, o.available]).toEqual([2, '25.0h', '-1.0h']);
  });
});

describe('Block Details controls', () => {
  it('recurring without until, a script trigger, "Always" drops the condition', () => {
    const b = blk({ condition: { conditionType: 'queueEmpty' } });
    const out = applyDetails(b, {
      ...INITIAL_CONTROLS,
      recurring: true,
      trigger: true,
      triggerType: 'runScript',
      scriptId: 's1',
      conditionType: 'always',
    });
    expect(out.recurring).toEqual({ frequency: 'weekly' });
    expect(out.trigger).toEqual({ triggerType: 'runScript', scriptId: 's1' });
    expect('condition' in out).toBe(false);
    expect(b.condition).toEqual({ conditionType: 'queueEmpty' });
  });

  it('a block without recurrence or trigger keeps the previous choices', () => {
    const prev = controlsFrom(
      blk({
        recurring: { frequency: 'daily', until: '2031-01-01' },
        trigger: { triggerType: 'runScript', scriptId: 's1' },
      }),
      INITIAL_CONTROLS,
    );
    const next = controlsFrom(blk({}), prev);
    expect(next).toEqual({ ...prev, recurring: false, trigger: false, conditionType: 'always' });
  });

  it('ill-formed list answers never throw', () => {
    expect(normaliseBlocks(null)).toEqual([]);
    expect(
      normaliseBlocks([null, 3, { id: 'x' }, { id: 'y', date: '2030-12-14', startMinute: 2000 }]),
    ).toHaveLength(1);
    const [b] = normaliseBlocks([
      { id: 'z', date: '2030-12-14', startMinute: '610', durationMinutes: null },
    ]);
    expect([b.startMinute, b.durationMinutes]).toEqual([610, 0]);
    const [c] = normaliseBlocks([
      { id: 'n', date: '2030-12-14', startMinute: Number.NaN, durationMinutes: 30 },
    ]);
    expect([c.startMinute, c.durationMinutes]).toEqual([0, 30]);
  });
});

describe('executed blocks', () => {
  const weekly = { frequency: 'weekly' };
  const stamp = '2030-12-14T10:00:03+01:00';
  it.each([
    ['a one-off never stamped', blk({}), false],
    ['a one-off stamped', blk({ lastExecutedAt: stamp }), true],
    ['a one-off stamped on another day', blk({ date: '2030-12-21', lastExecutedAt: stamp }), true],
    ["the series on the stamp's day", blk({ recurring: weekly, lastExecutedAt: stamp }), true],
    ['the series never stamped', blk({ recurring: weekly, lastExecutedAt: null }), false],
    ['the aired occurrence', blk({ id: 'b_r_2030-12-14', lastExecutedAt: stamp }), true],
    [
      "a later occurrence carrying the series' stamp",
      blk({ id: 'b_r_2030-12-21', date: '2030-12-21', lastExecutedAt: stamp }),
      false,
    ],
    [
      'an earlier occurrence',
      blk({ id: 'b_r_2030-12-07', date: '2030-12-07', lastExecutedAt: stamp }),
      false,
    ],
    [
      'a one-off whose id only looks like an occurrence of another day',
      blk({ id: 'b_r_2030-12-07', lastExecutedAt: stamp }),
      true,
    ],
  ])('%s', (_n, b, executed) => {
    expect(isExecuted(b)).toBe(executed);
  });

  it("an occurrence shows its series' rule; other blocks keep their own", () => {
    const rule = { frequency: 'weekly', until: '2031-03-01' };
    const occ = blk({ id: 'b_r_2030-12-21', date: '2030-12-21', recurring: null as never });
    expect(controlsFrom(withSeriesRule(occ, rule), INITIAL_CONTROLS)).toMatchObject({
      recurring: true,
      until: '2031-03-01',
    });
    const own = blk({ recurring: { frequency: 'daily' } });
    expect(withSeriesRule(own, rule)).toBe(own);
    const oneOff = blk({});
    expect(withSeriesRule(oneOff, rule)).toBe(oneOff);
    expect(withSeriesRule(occ, undefined)).toBe(occ);
  });
});

describe('day groups across refreshes', () => {
  const a = blk({ id: 'a', date: '2030-12-14', recurring: { frequency: 'daily' } });
  const b = blk({ id: 'b', date: '2030-12-14', startMinute: 700 });
  const c = blk({ id: 'c', date: '2030-12-15' });
  const first = groupByDay([a, b, c]);

  it('groups by date in list order', () => {
    expect([...first.keys()]).toEqual(['2030-12-14', '2030-12-15']);
    expect(first.get('2030-12-14')!.map((x) => x.id)).toEqual(['a', 'b']);
    // An answer out of date order, with a day left out between two of a day asked for.
    const mixed = groupByDay([a, c, b, { ...c, id: 'd' }], new Map(), new Set(['2030-12-14']));
    expect([...mixed.keys()]).toEqual(['2030-12-14']);
    expect(mixed.get('2030-12-14')!.map((x) => x.id)).toEqual(['a', 'b']);
    const both = groupByDay([a, c, b, { ...c, id: 'd' }]);
    expect(both.get('2030-12-15')!.map((x) => x.id)).toEqual(['c', 'd']);
  });

  it('leaves out the dates not asked for, still reusing the lists of those asked for', () => {
    const only = groupByDay(
      [{ ...a, recurring: { frequency: 'daily' } }, b, c],
      first,
      new Set(['2030-12-14']),
    );
    expect([...only.keys()]).toEqual(['2030-12-14']);
    expect(only.get('2030-12-14')).toBe(first.get('2030-12-14'));
  });

  // A reused list means its row is not drawn again, so any change must give a new one.
  it.each([
    ['the same answer parsed again', [{ ...a, recurring: { frequency: 'daily' } }, { ...b }], true],
    ['a moved start', [a, { ...b, startMinute: 705 }], false],
    ['a changed nested record', [{ ...a, recurring: { frequency: 'weekly' } }, b], false],
    ['a field added', [a, { ...b, locked: true, color: '#fff' }], false],
    [
      'a field removed',
      [{ ...a, recurring: undefined }, b].map((x) => JSON.parse(JSON.stringify(x))),
      false,
    ],
    ['another order', [b, a], false],
    ['one block less', [a], false],
  ])('%s on one day', (_, day, kept) => {
    const next = groupByDay([...(day as ScheduleBlock[]), { ...c }], first);
    expect(next.get('2030-12-14') === first.get('2030-12-14')).toBe(kept);
    expect(next.get('2030-12-15')).toBe(first.get('2030-12-15'));
  });
});

// Box keys decide which boxes a month change updates in place; two equal keys in a day would
// make React draw one block in another's box.
describe('box keys', () => {
  it.each([
    ['an occurrence by its series', [['daily_r_2030-12-14']], ['daily']],
    ['a one-off by its id', [['blk-1']], ['blk-1']],
    ['another date left as it is', [['daily_r_2030-12-13']], ['daily_r_2030-12-13']],
    ['a bare tail left as it is', [['_r_2030-12-14']], ['_r_2030-12-14']],
    ['a series and a one-off sharing the name', [['x_r_2030-12-14'], ['x']], ['x', 'x\u0001']],
    ['the other order', [['x'], ['x_r_2030-12-14']], ['x', 'x\u0001']],
  ])('%s', (_, ids, want) => {
    const keys = boxKeys(ids.map(([id]) => blk({ id })));
    expect(keys).toEqual(want);
    expect(new Set(keys).size).toBe(keys.length);
  });
});
