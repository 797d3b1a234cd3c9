import { describe, expect, it } from 'vitest';
import {
  actionLabel,
  asList,
  dateBounds,
  durationCell,
  exportFileName,
  filterActive,
  filterAutomation,
  modeBadge,
  playoutArgs,
  remembered,
  sameEntries,
  sameEntry,
  triggerLabel,
  type AutomationLogEntry,
} from '../src/settings/logs/logViews';

describe('playout request', () => {
  it('bounds are whole UTC days; empty dates and blank search stay out', () => {
    expect(dateBounds('2030-12-14', '2030-12-14')).toEqual({
      startDate: '2030-12-14T00:00:00.000Z',
      endDate: '2030-12-14T23:59:59.999Z',
    });
    expect(playoutArgs('local', '  ', '', '')).toEqual({ stationId: 'local', limit: 200 });
    expect(playoutArgs('local', ' %ab ', '', '2030-12-01')).toEqual({
      stationId: 'local',
      limit: 200,
      query: '%ab',
      endDate: '2030-12-01T23:59:59.999Z',
    });
  });
});

describe('cells', () => {
  it.each([
    [187, '3:07'],
    [59.6, '1:00'],
    [59.4, '0:59'],
    [-3, '0:00'],
    [0, '0:00'],
    [undefined, '0:00'],
    [Number.NaN, '0:00'],
  ])('duration %s → %s', (s, want) => expect(durationCell(s)).toBe(want));

  it.each([
    ['Live', 'Live Host', true],
    ['live_host', 'Live Host', true],
    ['mic', 'Live Host', true],
    ['A', 'Deck A', false],
    ['Deck B', 'Deck B', false],
    ['smart-loop', 'Smart Loop', false],
    ['loop', 'Loop', false],
    ['', 'Auto-DJ', false],
    [undefined, 'Auto-DJ', false],
    ['xyz', 'xyz', false],
  ])('deck %j → %s', (d, text, live) => expect(modeBadge(d)).toEqual({ text, live }));
});

describe('export file name', () => {
  it.each([
    ['Local Studio', 'playout_compliance_Local_Studio_2030-12-14.csv'],
    ['', 'playout_compliance_studio_2030-12-14.csv'],
    ['Radio #1: Süd', 'playout_compliance_Radio__1__S_d_2030-12-14.csv'],
  ])('%j', (name, want) =>
    expect(exportFileName(name, new Date(Date.UTC(2030, 11, 14, 23, 30)))).toBe(want),
  );
});

describe('automation log', () => {
  const rows: AutomationLogEntry[] = [
    {
      id: 1,
      trigger_type: 'schedule',
      action_type: 'play_file',
      result: 'Fired Short',
      success: true,
      rule_id: 'blk-1',
    },
    {
      id: 2,
      trigger_type: 'schedule',
      action_type: 'skip',
      result: 'Queue not empty',
      success: true,
    },
    {
      id: 3,
      trigger_type: 'manual',
      action_type: 'script',
      result: 'Error at line 2',
      success: false,
    },
    { id: 4, trigger_type: 'foo', action_type: 'bar' },
  ];
  const ids = (f: Partial<{ search: string; trigger: string; status: string }>) =>
    filterAutomation(rows, { search: '', trigger: 'all', status: 'all', ...f }).map((r) => r.id);

  it.each([
    [{}, [1, 2, 3, 4]],
    [{ search: 'SKIP' }, [2]],
    [{ search: 'blk-' }, [1]],
    [{ search: 'condition' }, []],
    [{ trigger: 'manual' }, [3]],
    [{ status: 'failed' }, [3, 4]],
    [{ status: 'success', trigger: 'schedule', search: 'fired' }, [1]],
  ])('filter %o', (f, want) => expect(ids(f)).toEqual(want));

  it('filters count as active only when set', () => {
    expect(filterActive({ search: '  ', trigger: 'all', status: 'all' })).toBe(false);
    expect(filterActive({ search: '', trigger: 'all', status: 'failed' })).toBe(true);
  });

  it.each([
    ['schedule', 'skip', 'Scheduled Switch', 'Condition Skip'],
    ['autodj', 'script', 'Auto-DJ Queue', 'zorvi Script'],
    ['foo', 'toString', 'foo', 'toString'],
    [undefined, null, '', ''],
  ])('labels of %s / %s', (t, a, tl, al) => {
    expect(triggerLabel(t)).toBe(tl);
    expect(actionLabel(a)).toBe(al);
  });

  it('a non-list answer is empty', () => {
    expect(asList({ rows: [] })).toEqual([]);
    expect(asList(null)).toEqual([]);
  });
});

describe('rows kept across reloads', () => {
  const row = { id: 'e1', title: 'T', artist: 'A', duration_secs: 10, deck: 'mic' };
  it.each([
    [{ ...row }, true],
    [{ ...row, title: 'T2' }, false],
    [{ ...row, duration_secs: 11 }, false],
    [{ ...row, album: 'X' }, false],
    [{ id: 'e1', title: 'T', artist: 'A', duration_secs: 10 }, false],
    [{ id: 'e1', title: 'T', artist: 'A', duration_secs: 10, album: 'mic' }, false],
  ])('%o against the drawn row: same %s', (other, same) => {
    expect(sameEntry(row, other as typeof row)).toBe(same);
    expect(sameEntry(other as typeof row, row)).toBe(same);
  });

  it('tells a field left out from one holding nothing, and answers compare row by row', () => {
    expect(sameEntry({ id: 'e1', a: undefined }, { id: 'e1', b: undefined } as never)).toBe(false);
    const list = [row, { ...row, id: 'e2' }];
    expect(
      sameEntries(
        list,
        list.map((r) => ({ ...r })),
      ),
    ).toBe(true);
    expect(sameEntries(list, [list[1], list[0]])).toBe(false);
    expect(sameEntries(list, list.slice(0, 1))).toBe(false);
    expect(sameEntries([], [])).toBe(true);
  });
});

describe('remembered stamp texts', () => {
  it('answer what the formatter answers, asking it once per stamp until the store is full', () => {
    const asked: unknown[] = [];
    const f = remembered((v) => {
      asked.push(v);
      return `<${String(v)}>`;
    }, 2);
    const seq = ['a', 'b', 'a', 'b', 'c', 'a', 7, 7];
    expect(seq.map(f)).toEqual(seq.map((v) => `<${String(v)}>`));
    // "c" finds the store full and starts it afresh, so "a" is asked again; non-texts always are.
    expect(asked).toEqual(['a', 'b', 'c', 'a', 7, 7]);
  });
});
