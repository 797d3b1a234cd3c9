import {
  forwardRef,
  memo,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
  type ReactElement,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import {
  boxKeys,
  dateKey,
  groupByDay,
  isExecuted,
  minuteOfDay,
  monthRows,
  type DayRow,
  type Month,
} from './schedule';
import type { ScheduleBlock } from './scheduleBlock';
import type { StationProgram } from './programs';
import { useRowWindow } from '../frame/controls/rowWindow';
import {
  DAY_MINUTES,
  HEADER_HEIGHT,
  LABEL_WIDTH,
  MIN_MARKER,
  ROW_HEIGHT,
  blockColour,
  boxGeometry,
  clickResult,
  conflictIds,
  durationText,
  hhmm,
  moveResult,
  programDropStart,
  programDuration,
  resizeResult,
  scrollTargets,
  type Clock,
} from './timeline';
import { typeName } from './schedule';

export interface TimelineHandle {
  scrollToNow(smooth?: boolean): void;
  previewExternalProgram(x: number, y: number, program: StationProgram | null): void;
  dropExternalProgram(x: number, y: number, program: StationProgram): boolean;
  cancelExternalProgram(): void;
}

export interface ScheduleTimelineProps {
  allBlocks: readonly ScheduleBlock[];
  selectedBlockId: string | null;
  pixelsPerMinute: number;
  snapMinutes: number;
  currentMonth: Month;
  onSelectBlock(id: string): void;
  onAddBlock(d: { date: string; startMinute: number }): void;
  onUpdateBlock(d: {
    id: string;
    date: string;
    startMinute: number;
    durationMinutes: number;
  }): void;
  onDropProgram(d: { program: StationProgram; date: string; startMinute: number }): void;
  onDayClick(key: string): void;
}

interface Gesture {
  kind: 'move' | 'resize';
  id: string;
  x: number;
  y: number;
  start: number;
  duration: number;
  date: string;
  result: { date: string; startMinute: number; durationMinutes: number };
}

const clockNow = (): Clock => {
  const d = new Date();
  return { today: dateKey(d), now: minuteOfDay(d) };
};

// The now line moves every second; only the lines listen, so the rows are not redrawn for it.
interface NowSource {
  get(): number;
  set(v: number): void;
  subscribe(fn: () => void): () => void;
}
function nowSource(initial: number): NowSource {
  let v = initial;
  const fns = new Set<() => void>();
  return {
    get: () => v,
    set(n) {
      if (n === v) return;
      v = n;
      for (const f of fns) f();
    },
    subscribe(f) {
      fns.add(f);
      return () => fns.delete(f);
    },
  };
}

// Memoised: a row drawn again for its blocks leaves its line alone.
const NowLine = memo(function NowLine({
  now,
  ppm,
  strong,
}: {
  now: NowSource;
  ppm: number;
  strong: boolean;
}) {
  const f = useSyncExternalStore(now.subscribe, now.get);
  return <div className={`tl-now${strong ? ' strong' : ''}`} style={{ left: f * ppm }} />;
});

function NowMarker({ now, ppm }: { now: NowSource; ppm: number }) {
  const f = useSyncExternalStore(now.subscribe, now.get);
  return (
    <div className="tl-now-marker" style={{ left: f * ppm }}>
      {hhmm(Math.floor(f))}
    </div>
  );
}

const HOURS = Array.from({ length: 24 }, (_, h) => h);

// Memoised: the hours change only with the zoom, not with the month or the blocks.
const HourAxis = memo(function HourAxis({ ppm, now }: { ppm: number; now: NowSource }) {
  const width = DAY_MINUTES * ppm;
  return (
    <div className="tl-header" style={{ height: HEADER_HEIGHT }}>
      <div className="tl-corner" style={{ width: LABEL_WIDTH }} />
      <div className="tl-axis" style={{ width }}>
        {HOURS.map((h) => (
          <div
            key={h}
            className={`tl-hour${h % 2 === 0 ? ' even' : ''}`}
            style={{ left: h * 60 * ppm, width: 60 * ppm }}
          >
            <span className="tl-hour-text">{String(h).padStart(2, '0')}:00</span>
            {ppm >= 2 && <span className="tl-ampm">{h < 12 ? 'am' : 'pm'}</span>}
            <span className="tl-tick half" style={{ left: 30 * ppm }} />
            {ppm >= 1.5 && (
              <>
                <span className="tl-tick quarter" style={{ left: 15 * ppm }} />
                <span className="tl-tick quarter" style={{ left: 45 * ppm }} />
              </>
            )}
          </div>
        ))}
        <NowMarker now={now} ppm={ppm} />
      </div>
    </div>
  );
});

// Stable entry points into the timeline's latest handlers, so memoised rows need not change.
interface RowActions {
  begin(e: ReactPointerEvent, b: ScheduleBlock, kind: 'move' | 'resize'): void;
  hover(id: string | null, e?: ReactPointerEvent, entering?: boolean): void;
  select(id: string): void;
  day(key: string): void;
  area(e: ReactMouseEvent<HTMLElement>, key: string): void;
  /** The drawn block of this id. */
  block(id: string): ScheduleBlock | undefined;
}

interface DayAreaProps {
  blocks: readonly ScheduleBlock[];
  /** False out of view: the row is there, its boxes are not. */
  drawn: boolean;
  today: boolean;
  ppm: number;
  selectedId: string | null;
  activeId: string | null;
  marker: { start: number; d: number } | null;
  now: NowSource;
  act: RowActions;
  place: (el: HTMLDivElement | null) => void;
}

const EMPTY: readonly ScheduleBlock[] = [];

interface BoxProps {
  /** Left out of the comparison: the timeline writes it onto the box after each draw. */
  id: string;
  type: string;
  cls: string;
  label: string;
  start: number;
  duration: number;
  ppm: number;
  resize: boolean;
}

// A month change moves each series' box to the new day with the same label and times: only its
// id changes, and the timeline writes that straight onto the box, so the boxes are not drawn again.
const Box = memo(
  function Box({ id, type, cls, label, start, duration, ppm, resize }: BoxProps) {
    const g = boxGeometry(start, duration, ppm);
    return (
      <div
        className={cls}
        data-block-id={id}
        data-block-type={type}
        style={
          { left: g.left, width: g.width, '--block-colour': blockColour(type) } as CSSProperties
        }
      >
        {g.showLabel && <span className="tl-block-label">{label}</span>}
        {g.showRange && (
          <span className="tl-block-range">{`${hhmm(start)}–${hhmm(start + duration)}`}</span>
        )}
        {resize && <span className="tl-resize" data-testid="resize-handle" />}
      </div>
    );
  },
  (a, b) =>
    a.type === b.type &&
    a.cls === b.cls &&
    a.label === b.label &&
    a.start === b.start &&
    a.duration === b.duration &&
    a.ppm === b.ppm &&
    a.resize === b.resize,
);

const boxClass = (
  b: ScheduleBlock,
  selectedId: string | null,
  activeId: string | null,
  conflicts: Set<string>,
) =>
  [
    'tl-block',
    b.id === selectedId ? 'selected' : '',
    b.id === activeId ? 'active' : '',
    conflicts.has(b.id) ? 'conflict' : '',
    isExecuted(b) ? 'executed' : '',
    b.locked ? 'locked' : '',
  ]
    .filter(Boolean)
    .join(' ');

const DayLabel = memo(function DayLabel({ row: r, act }: { row: DayRow; act: RowActions }) {
  return (
    <button
      type="button"
      className="tl-day"
      style={{ width: LABEL_WIDTH }}
      onClick={() => act.day(r.key)}
    >
      <span className="tl-dayname">{r.dayName}</span>
      <span className="tl-daynum">{r.day}</span>
      <span className="tl-mon">{r.monthShort}</span>
    </button>
  );
});

/** Two days' boxes drawn alike: same types, labels, times and marks, place by place; the ids
 *  count only when a box is selected or dragged, since only those marks follow an id. */
function drawnAlike(a: DayAreaProps, b: DayAreaProps): boolean {
  const x = a.drawn ? a.blocks : EMPTY;
  const y = b.drawn ? b.blocks : EMPTY;
  if (x === y) return true;
  if (x.length !== y.length) return false;
  const ids = a.selectedId !== null || a.activeId !== null;
  for (let i = 0; i < x.length; i++) {
    const p = x[i];
    const q = y[i];
    if (
      p.blockType !== q.blockType ||
      p.label !== q.label ||
      p.startMinute !== q.startMinute ||
      p.durationMinutes !== q.durationMinutes ||
      p.locked !== q.locked ||
      isExecuted(p) !== isExecuted(q) ||
      (ids && p.id !== q.id)
    )
      return false;
  }
  return true;
}

// One day's boxes. Its day and the boxes' ids are written by the timeline after each draw and
// its handlers read them from the page, so a month change that brings the same series at the
// same times draws no row again: only the day labels and those attributes change.
const DayArea = memo(
  function DayArea({
    blocks: all,
    drawn,
    today,
    ppm,
    selectedId,
    activeId,
    marker,
    now,
    act,
    place,
  }: DayAreaProps) {
    const day = drawn ? all : EMPTY;
    const conflicts = useMemo(() => conflictIds(day), [day]);
    const keys = useMemo(() => boxKeys(day), [day]);
    return (
      <div
        ref={place}
        className="tl-area"
        data-timeline-row=""
        style={{ width: DAY_MINUTES * ppm }}
        onClick={(e) => {
          if (onHandle(e.target)) return;
          const box = boxAt(act, e.currentTarget, e.target);
          if (box) act.select(box.b.id);
          else act.area(e, e.currentTarget.dataset.dayKey ?? '');
        }}
        onPointerDown={(e) => {
          const box = boxAt(act, e.currentTarget, e.target);
          if (box) act.begin(e, box.b, onHandle(e.target) ? 'resize' : 'move');
        }}
        onPointerOver={(e) => {
          const box = boxAt(act, e.currentTarget, e.target);
          if (box && box.el !== boxAt(act, e.currentTarget, e.relatedTarget)?.el)
            act.hover(box.b.id, e, true);
        }}
        onPointerMove={(e) => {
          const box = boxAt(act, e.currentTarget, e.target);
          if (box) act.hover(box.b.id, e);
        }}
        onPointerOut={(e) => {
          const box = boxAt(act, e.currentTarget, e.target);
          if (box && box.el !== boxAt(act, e.currentTarget, e.relatedTarget)?.el) act.hover(null);
        }}
      >
        <NowLine now={now} ppm={ppm} strong={today} />
        {today && all.length === 0 && <span className="tl-hint">Click to schedule…</span>}
        {day.map((b, i) => (
          <Box
            key={keys[i]}
            id={b.id}
            type={b.blockType}
            cls={boxClass(b, selectedId, activeId, conflicts)}
            label={b.label}
            start={b.startMinute}
            duration={b.durationMinutes}
            ppm={ppm}
            resize={b.blockType === 'live' && !b.locked}
          />
        ))}
        {marker && (
          <div
            className="tl-drop-marker"
            style={{ left: marker.start * ppm, width: Math.max(marker.d * ppm, MIN_MARKER) }}
          >
            Drop to Schedule ({marker.d}m)
          </div>
        )}
      </div>
    );
  },
  (a, b) =>
    a.drawn === b.drawn &&
    a.today === b.today &&
    a.ppm === b.ppm &&
    a.selectedId === b.selectedId &&
    a.activeId === b.activeId &&
    a.marker === b.marker &&
    a.now === b.now &&
    a.act === b.act &&
    a.place === b.place &&
    (a.blocks.length === 0) === (b.blocks.length === 0) &&
    drawnAlike(a, b),
);

// The box under a pointer, found by the id the timeline wrote onto it.
function boxAt(act: RowActions, area: Element, t: EventTarget | null) {
  const el = t instanceof Element ? t.closest<HTMLElement>('[data-block-id]') : null;
  if (!el || el.parentElement !== area) return null;
  const b = act.block(el.dataset.blockId ?? '');
  return b ? { el, b } : null;
}
const onHandle = (t: EventTarget) => t instanceof Element && t.closest('.tl-resize') !== null;

// Memoised: the workspace's other state (dialogs, the bin, a navigation waiting for its answer)
// leaves the grid as it is; the handlers it is given stay the same across draws.
export const ScheduleTimeline = memo(
  forwardRef<TimelineHandle, ScheduleTimelineProps>(function ScheduleTimeline(props, ref) {
    const { allBlocks, selectedBlockId, pixelsPerMinute: ppm, snapMinutes, currentMonth } = props;
    // Own copy only during a gesture; otherwise the workspace's list is drawn as it is.
    const [own, setOwn] = useState<readonly ScheduleBlock[] | null>(null);
    const working = own ?? allBlocks;
    const [gesturing, setGesturing] = useState<Gesture | null>(null);
    const gesture = useRef<Gesture | null>(null);
    const moved = useRef(false);
    const latest = useRef(allBlocks);
    const props_ = useRef(props);
    props_.current = props;
    const scroller = useRef<HTMLDivElement>(null);
    const [now] = useState(() => {
      const d = new Date();
      return nowSource(minuteOfDay(d) + d.getSeconds() / 60);
    });
    const [today, setToday] = useState(() => dateKey(new Date()));
    const [marker, setMarker] = useState<{ key: string; start: number; d: number } | null>(null);
    const [hover, setHover] = useState<{ id: string; x: number; y: number } | null>(null);

    // A refresh during a gesture waits until the gesture ends.
    latest.current = allBlocks;

    useEffect(() => {
      const t = window.setInterval(() => {
        const d = new Date();
        now.set(minuteOfDay(d) + d.getSeconds() / 60);
        setToday(dateKey(d));
      }, 1000);
      return () => window.clearInterval(t);
    }, [now]);

    const rows = useMemo(() => monthRows(currentMonth, today), [currentMonth, today]);
    const rowKeys = useMemo(() => rows.map((r) => r.key), [rows]);
    const monthDays = useMemo(() => new Set(rowKeys), [rowKeys]);
    // Days whose blocks did not change keep their list, so their rows are not drawn again. Only
    // the month's days are grouped: the answer also holds the opening day's weeks around it.
    const lastGroups = useRef(new Map<string, ScheduleBlock[]>());
    const grouped = useMemo(() => {
      const g = groupByDay(working, lastGroups.current, monthDays);
      lastGroups.current = g;
      return g;
    }, [working, monthDays]);
    const width = DAY_MINUTES * ppm;
    // Boxes only for the days in view and a few around them: a month holds hundreds.
    const win = useRowWindow(rows.length, ROW_HEIGHT, 3);
    // A new month draws the rows in view in its first commit; the rows off view keep what they
    // drew until the next task, so the answer's own commit holds only what is seen.
    const [settled, setSettled] = useState(currentMonth);
    const fresh = settled !== currentMonth;
    useEffect(() => {
      if (!fresh) return;
      const t = window.setTimeout(() => setSettled(currentMonth), 0);
      return () => window.clearTimeout(t);
    }, [fresh, currentMonth]);
    const lastRows = useRef<ReactElement[]>([]);

    const scrollToNow = (smooth = true) => {
      const el = scroller.current;
      if (!el) return;
      const c = clockNow();
      const t = scrollTargets(
        c.now,
        ppm,
        el.clientWidth,
        el.clientHeight,
        rowKeys.indexOf(c.today),
      );
      el.scrollTo({ left: t.left, top: t.top, behavior: smooth ? 'smooth' : 'auto' });
    };
    const scrollRef = useRef(scrollToNow);
    scrollRef.current = scrollToNow;

    useEffect(() => {
      let raf2 = 0;
      const raf1 = requestAnimationFrame(() => {
        raf2 = requestAnimationFrame(() => scrollRef.current(false));
      });
      const t = window.setTimeout(() => scrollRef.current(false), 80);
      return () => {
        cancelAnimationFrame(raf1);
        cancelAnimationFrame(raf2);
        window.clearTimeout(t);
      };
    }, []);

    const rowAt = (x: number, y: number) => {
      const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-timeline-row]');
      const key = el?.dataset.dayKey;
      return el && key ? { key, left: el.getBoundingClientRect().left } : null;
    };

    const placeProgram = (x: number, y: number, program: StationProgram | null) => {
      if (!program) return null;
      const row = rowAt(x, y);
      if (!row) return null;
      const d = programDuration(program);
      const start = programDropStart(x - row.left, ppm, snapMinutes, row.key, d, clockNow());
      return start === null ? null : { key: row.key, start, d };
    };

    useImperativeHandle(ref, () => ({
      scrollToNow,
      previewExternalProgram(x, y, program) {
        setMarker(placeProgram(x, y, program));
      },
      dropExternalProgram(x, y, program) {
        const p = placeProgram(x, y, program);
        setMarker(null);
        if (!p) return false;
        props_.current.onDropProgram({ program, date: p.key, startMinute: p.start });
        return true;
      },
      cancelExternalProgram() {
        setMarker(null);
      },
    }));

    const begin = (e: ReactPointerEvent, b: ScheduleBlock, kind: 'move' | 'resize') => {
      if (e.button !== 0 || gesture.current) return;
      e.stopPropagation();
      if (isExecuted(b) || b.locked) return;
      const g: Gesture = {
        kind,
        id: b.id,
        x: e.clientX,
        y: e.clientY,
        start: b.startMinute,
        duration: b.durationMinutes,
        date: b.date,
        result: { date: b.date, startMinute: b.startMinute, durationMinutes: b.durationMinutes },
      };
      gesture.current = g;
      setOwn(latest.current);
      setGesturing(g);
      setHover(null);
      const move = (ev: PointerEvent) => {
        const cur = gesture.current;
        if (!cur) return;
        moved.current = true;
        const { pixelsPerMinute: p, snapMinutes: s } = props_.current;
        if (cur.kind === 'move') {
          const r = moveResult({
            dx: ev.clientX - cur.x,
            dy: ev.clientY - cur.y,
            pxPerMin: p,
            snapMin: s,
            start: cur.start,
            duration: cur.duration,
            date: cur.date,
            rowKeys: rowKeysRef.current,
            clock: clockNow(),
          });
          cur.result = { ...r, durationMinutes: cur.duration };
        } else {
          cur.result = {
            date: cur.date,
            startMinute: cur.start,
            durationMinutes: resizeResult(ev.clientX - cur.x, p, s, cur.start, cur.duration),
          };
        }
        const res = cur.result;
        setOwn((w) => (w ?? latest.current).map((x) => (x.id === cur.id ? { ...x, ...res } : x)));
      };
      const end = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', end);
        window.removeEventListener('pointercancel', end);
        const cur = gesture.current;
        gesture.current = null;
        setGesturing(null);
        if (!cur) return;
        const res = cur.result;
        const wasMoved = moved.current;
        window.setTimeout(() => {
          moved.current = false;
        }, 50);
        setOwn(null);
        if (wasMoved) props_.current.onUpdateBlock({ id: cur.id, ...res });
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', end);
      window.addEventListener('pointercancel', end);
    };
    const rowKeysRef = useRef(rowKeys);
    rowKeysRef.current = rowKeys;

    const byId = useRef<{ list: readonly ScheduleBlock[] | null; map: Map<string, ScheduleBlock> }>(
      {
        list: null,
        map: new Map(),
      },
    );
    const handlers = useRef<RowActions | null>(null);
    handlers.current = {
      begin,
      hover(id, e, entering) {
        if (id === null) setHover(null);
        else if (e && (entering || !gesture.current)) setHover({ id, x: e.clientX, y: e.clientY });
      },
      select(id) {
        if (moved.current) return;
        props_.current.onSelectBlock(id);
      },
      day(key) {
        props_.current.onDayClick(key);
      },
      area(e, key) {
        if (gesture.current || moved.current) return;
        const x = e.clientX - e.currentTarget.getBoundingClientRect().left;
        const { pixelsPerMinute: p, snapMinutes: s } = props_.current;
        props_.current.onAddBlock(clickResult(x, p, s, key, clockNow()));
      },
      block(id) {
        // Made at the first pointer event after a change, not in the answer's task.
        if (byId.current.list !== working) {
          const map = new Map<string, ScheduleBlock>();
          for (const b of working) map.set(b.id, b);
          byId.current = { list: working, map };
        }
        return byId.current.map.get(id);
      },
    };
    const [act] = useState<RowActions>(() => ({
      begin: (e, b, k) => handlers.current?.begin(e, b, k),
      hover: (id, e, entering) => handlers.current?.hover(id, e, entering),
      select: (id) => handlers.current?.select(id),
      day: (key) => handlers.current?.day(key),
      area: (e, key) => handlers.current?.area(e, key),
      block: (id) => handlers.current?.block(id),
    }));

    // Each drawn row's day and its boxes' ids, written after the commit (see DayArea); rows kept
    // from the last draw keep theirs.
    const areas = useRef<(HTMLDivElement | null)[]>([]);
    const places = useRef<((el: HTMLDivElement | null) => void)[]>([]);
    const placeAt = (i: number) =>
      (places.current[i] ??= (el) => {
        areas.current[i] = el;
      });
    const writes: { i: number; key: string; blocks: readonly ScheduleBlock[] }[] = [];
    const written = useRef(writes);
    written.current = writes;
    // What was last written onto each area and box, so the ids are not read back from the page.
    const onPage = useRef(
      new WeakMap<HTMLElement, { key: string; ids: string[]; boxes: Element[] }>(),
    );
    useLayoutEffect(() => {
      for (const w of written.current) {
        const area = areas.current[w.i];
        if (!area) continue;
        let last = onPage.current.get(area);
        if (!last) onPage.current.set(area, (last = { key: '', ids: [], boxes: [] }));
        if (last.key !== w.key) area.setAttribute('data-day-key', (last.key = w.key));
        // The boxes follow the now line, the area's first child.
        const kids = area.children;
        for (let k = 0; k < w.blocks.length; k++) {
          const id = w.blocks[k].id;
          const box = kids[k + 1];
          if (!box || (last.ids[k] === id && last.boxes[k] === box)) continue;
          box.setAttribute('data-block-id', id);
          last.ids[k] = id;
          last.boxes[k] = box;
        }
      }
    });

    const hovered = hover && !gesturing ? working.find((b) => b.id === hover.id) : undefined;

    return (
      <div className="tl-scroller" ref={scroller} data-testid="schedule-timeline">
        <div className="tl-grid" style={{ width: width + LABEL_WIDTH }}>
          <HourAxis ppm={ppm} now={now} />
          <div ref={win.anchorRef} />
          {rows.map((r, i) => {
            const kept = lastRows.current[i];
            if (fresh && kept && (i < win.inView.from || i >= win.inView.to)) return kept;
            const day = grouped.get(r.key) ?? EMPTY;
            const drawn = i >= win.from && i < win.to;
            const has = (id: string | null | undefined) =>
              id && day.some((b) => b.id === id) ? id : null;
            writes.push({ i, key: r.key, blocks: drawn ? day : EMPTY });
            // Keyed by place: a month change updates the rows (and a series' boxes) in place.
            const el = (
              <div
                key={i}
                className={`tl-row${r.isToday ? ' today' : ''}${r.isWeekend ? ' weekend' : ''}`}
                style={{ height: ROW_HEIGHT }}
              >
                <DayLabel row={r} act={act} />
                <DayArea
                  blocks={day}
                  drawn={drawn}
                  today={r.isToday}
                  ppm={ppm}
                  selectedId={has(selectedBlockId)}
                  activeId={has(gesturing?.id)}
                  marker={marker && marker.key === r.key ? marker : null}
                  now={now}
                  act={act}
                  place={placeAt(i)}
                />
              </div>
            );
            lastRows.current[i] = el;
            return el;
          })}
        </div>
        {hovered && hover && (
          <div className="tl-hover" style={{ left: hover.x + 14, top: hover.y + 14 }}>
            <strong>{hovered.label}</strong>
            <span className="muted">{typeName(hovered.blockType)}</span>
            <div className="tl-hover-cells">
              <span>Start</span>
              <span>{hhmm(hovered.startMinute)}</span>
              <span>End</span>
              <span>{hhmm(hovered.startMinute + hovered.durationMinutes)}</span>
              <span>Dur</span>
              <span>{durationText(hovered.durationMinutes)}</span>
            </div>
          </div>
        )}
      </div>
    );
  }),
);
