// The month the Programming workspace shows and its blocks, asked for again every few seconds
// and at each navigation.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { invoke } from '../shell';
import {
  dateKey,
  normaliseBlocks,
  requestBounds,
  seriesIdOf,
  withSeriesRule,
  type Month,
} from './schedule';
import type { ScheduleBlock } from './scheduleBlock';

const REFRESH_MS = 5000;
const DRAW_WAIT_MS = 300;

type Rule = NonNullable<ScheduleBlock['recurring']>;
const sameRule = (a: Rule | undefined, b: Rule) =>
  a !== undefined && a.frequency === b.frequency && a.until === b.until;

/** The series rules seen in a list, added to those known; the same map when nothing is new. */
function learnRules(
  known: ReadonlyMap<string, Rule>,
  list: readonly ScheduleBlock[],
): ReadonlyMap<string, Rule> {
  let next: Map<string, Rule> | null = null;
  for (const b of list) {
    if (!b.recurring || sameRule(known.get(b.id), b.recurring)) continue;
    next ??= new Map(known);
    next.set(b.id, b.recurring);
  }
  return next ?? known;
}

export const monthOf = (d: Date): Month => ({ year: d.getFullYear(), month: d.getMonth() });
export const sameMonth = (a: Month, b: Month) => a.year === b.year && a.month === b.month;

export type ScheduleMonth = ReturnType<typeof useScheduleMonth>;

/** `onShow` runs as a navigation leaves, before its blocks are asked for. */
export function useScheduleMonth(onShow: () => void) {
  const [openingDay] = useState(() => dateKey(new Date()));
  const [blocks, setBlocks] = useState<ScheduleBlock[]>([]);
  // Listed occurrences come without their series' rule, which Block Details shows.
  const [seriesRules, setSeriesRules] = useState<ReadonlyMap<string, Rule>>(() => new Map());
  // The month the grid draws: after navigation it changes with the new month's blocks, in one
  // commit, so the day rows and their boxes are updated in place instead of emptied and rebuilt.
  const [drawn, setDrawn] = useState<Month>(() => monthOf(new Date()));
  // The month asked for last. Kept out of state: a navigation draws nothing until its answer,
  // so the page stays free for that answer while it travels.
  const monthRef = useRef(drawn);
  const seq = useRef(0);
  const alive = useRef(true);

  // Bounded to the shown month and the opening day: the whole schedule with every
  // occurrence expanded is far too much to parse every few seconds.
  const fetchBlocks = useCallback(async () => {
    const mine = ++seq.current;
    const asked = monthRef.current;
    try {
      const answer = await invoke('list_schedule_blocks', requestBounds(asked, openingDay));
      if (alive.current && mine === seq.current) {
        const list = normaliseBlocks(answer);
        // Drawn in the answer's own task, so no frame comes between the answer and the month.
        flushSync(() => {
          setBlocks(list);
          setDrawn(asked);
          setSeriesRules((known) => learnRules(known, list));
        });
      }
    } catch (e) {
      console.error('Failed to fetch blocks', e);
      if (alive.current && mine === seq.current) setDrawn(asked);
    }
  }, [openingDay]);

  useEffect(() => {
    alive.current = true;
    const timer = window.setInterval(() => void fetchBlocks(), REFRESH_MS);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
    };
  }, [fetchBlocks]);

  // The request leaves before the new month is drawn, not after it.
  const showMonth = (m: Month) => {
    monthRef.current = m;
    onShow();
    void fetchBlocks();
    // A slow answer does not hold the old month on screen.
    window.setTimeout(() => {
      if (alive.current && monthRef.current === m) setDrawn(m);
    }, DRAW_WAIT_MS);
  };

  return {
    openingDay,
    blocks,
    setBlocks,
    seriesRules,
    setSeriesRules,
    drawn,
    monthRef,
    alive,
    fetchBlocks,
    showMonth,
  };
}

/** The selected block as Block Details shows it: with its series' rule, which is looked up
 *  while the dialog is open when no listed occurrence carried it. */
export function useDetailBlock(
  month: ScheduleMonth,
  selected: ScheduleBlock | null,
  detailsOpen: boolean,
): ScheduleBlock | null {
  const { seriesRules, setSeriesRules, monthRef, openingDay, alive } = month;
  const selectedSeries = selected ? seriesIdOf(selected) : null;
  const detailBlock = useMemo(
    () => (selected ? withSeriesRule(selected, seriesRules.get(selectedSeries ?? '')) : null),
    [selected, selectedSeries, seriesRules],
  );
  // A series that began before the listed days is looked up once, from its first day on.
  const ruleUnknown =
    detailsOpen &&
    selectedSeries !== null &&
    !selected?.recurring &&
    !seriesRules.has(selectedSeries);
  useEffect(() => {
    if (!ruleUnknown) return;
    const endDate = requestBounds(monthRef.current, openingDay).startDate;
    invoke('list_schedule_blocks', { startDate: '0001-01-01', endDate }).then(
      (answer) => {
        if (alive.current) setSeriesRules((known) => learnRules(known, normaliseBlocks(answer)));
      },
      (e) => console.error('Failed to read the series of the block', e),
    );
  }, [ruleUnknown, openingDay]);
  return detailBlock;
}
