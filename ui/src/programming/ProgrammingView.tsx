import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { queueTracksForLive } from '../frame/stores';
import { failureNotice } from '../frame/commandFailure';
import { itemsFromEntries } from '../live/queue/queueItems';
import { invoke } from '../shell';
import { BlockDetailsDialog, type ScriptSummary } from './BlockDetailsDialog';
import { DayOverviewDialog } from './DayOverviewDialog';
import { ProgramBin } from './ProgramBin';
import { ProgramEditorDialog } from './ProgramEditorDialog';
import { QuickAddBlockDialog } from './QuickAddBlockDialog';
import { ScheduleTimeline, type TimelineHandle } from './ScheduleTimeline';
import { filterPrograms, normalisePrograms, type StationProgram } from './programs';
import {
  INITIAL_CONTROLS,
  blockFromAdd,
  blockFromProgram,
  dateKey,
  isExecuted,
  localEnv,
  minuteOfDay,
  monthTitle,
  normaliseBlocks,
  quickStart,
  requestBounds,
  seriesIdOf,
  shiftMonth,
  statistics,
  typeIcon,
  typeName,
  withSeriesRule,
  type AddDetail,
  type DetailControls,
  type Month,
} from './schedule';
import type { ScheduleBlock } from './scheduleBlock';
import { durationText, hhmm } from './timeline';
import './programming.css';

const ZOOMS = [0.5, 1, 2, 4];
const ZOOM_LABELS = ['0.5×', '1×', '2×', '4×'];
const SNAPS = [1, 5, 15, 30];
const REFRESH_MS = 5000;
const DRAW_WAIT_MS = 300;

const monthOf = (d: Date): Month => ({ year: d.getFullYear(), month: d.getMonth() });
const sameMonth = (a: Month, b: Month) => a.year === b.year && a.month === b.month;
const newId = () => crypto.randomUUID();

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

export function ProgrammingView() {
  const [openingDay] = useState(() => dateKey(new Date()));
  const [blocks, setBlocks] = useState<ScheduleBlock[]>([]);
  // Listed occurrences come without their series' rule, which Block Details shows.
  const [seriesRules, setSeriesRules] = useState<ReadonlyMap<string, Rule>>(() => new Map());
  const [notice, setNotice] = useState<string | null>(null);
  // The month the grid draws: after navigation it changes with the new month's blocks, in one
  // commit, so the day rows and their boxes are updated in place instead of emptied and rebuilt.
  const [drawn, setDrawn] = useState<Month>(() => monthOf(new Date()));
  const nowPending = useRef(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [zoom, setZoom] = useState(2);
  const [snapIdx, setSnapIdx] = useState(1);
  const [expanded, setExpanded] = useState(true);
  const [scope, setScope] = useState<'today' | 'month'>('month');
  const [quickAdd, setQuickAdd] = useState<{ date: string; start: number } | null>(null);
  const [overview, setOverview] = useState<string | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [scripts, setScripts] = useState<ScriptSummary[]>([]);
  const [programs, setPrograms] = useState<StationProgram[]>([]);
  const [programsLoading, setProgramsLoading] = useState(true);
  const [binSearch, setBinSearch] = useState('');
  const [binChip, setBinChip] = useState('All');
  const [editor, setEditor] = useState<{ editing: StationProgram | null } | null>(null);
  const timeline = useRef<TimelineHandle>(null);
  const detailMemory = useRef<DetailControls>(INITIAL_CONTROLS);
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

  const fetchPrograms = useCallback(async () => {
    try {
      const answer = await invoke('list_programs');
      if (alive.current) setPrograms(normalisePrograms(answer));
    } catch (e) {
      console.error('Failed to fetch programs:', e);
    } finally {
      if (alive.current) setProgramsLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void fetchPrograms();
    const timer = window.setInterval(() => void fetchBlocks(), REFRESH_MS);
    const scroll = window.setTimeout(() => timeline.current?.scrollToNow(false), 120);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
      window.clearTimeout(scroll);
    };
  }, [fetchBlocks, fetchPrograms]);

  // At opening; navigation asks in its own handler (below).
  useEffect(() => {
    void fetchBlocks();
  }, [fetchBlocks]);

  // The request leaves before the new month is drawn, not after it.
  const showMonth = (m: Month) => {
    monthRef.current = m;
    setSelectedId(null);
    void fetchBlocks();
    // A slow answer does not hold the old month on screen.
    window.setTimeout(() => {
      if (alive.current && monthRef.current === m) setDrawn(m);
    }, DRAW_WAIT_MS);
  };

  // "Now" from another month scrolls once this month is drawn.
  useEffect(() => {
    if (!nowPending.current || !sameMonth(drawn, monthOf(new Date()))) return;
    nowPending.current = false;
    const t = window.setTimeout(() => timeline.current?.scrollToNow(true), 60);
    return () => window.clearTimeout(t);
  }, [drawn]);
  const current = () => monthOf(new Date());

  const openQuickAdd = (date: string, start: number) => setQuickAdd({ date, start });
  const addNow = () => openQuickAdd(dateKey(new Date()), quickStart(minuteOfDay(new Date())));

  // Window events from the shortcut layer; handlers read the latest state through a ref.
  const latest = useRef({ quickAdd, overview, detailsOpen });
  latest.current = { quickAdd, overview, detailsOpen };
  useEffect(() => {
    const handlers: [string, () => void][] = [
      ['zorvi:schedule-new', () => addNow()],
      ['zorvi:schedule-today', () => showMonth(current())],
      ['zorvi:schedule-prev-month', () => showMonth(shiftMonth(monthRef.current, -1))],
      ['zorvi:schedule-next-month', () => showMonth(shiftMonth(monthRef.current, 1))],
      [
        'zorvi:escape',
        () => {
          const s = latest.current;
          if (s.quickAdd) setQuickAdd(null);
          else if (s.overview) setOverview(null);
          else if (s.detailsOpen) setDetailsOpen(false);
        },
      ],
    ];
    for (const [n, h] of handlers) window.addEventListener(n, h);
    return () => {
      for (const [n, h] of handlers) window.removeEventListener(n, h);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const select = (id: string) => {
    setSelectedId(id);
    invoke('list_automation_scripts').then(
      (list) => {
        if (!alive.current || !Array.isArray(list)) return;
        setScripts(
          list
            .filter((s) => s && typeof s === 'object')
            .map((s: Record<string, unknown>) => ({
              id: String(s.id ?? ''),
              name: String(s.name ?? ''),
            })),
        );
      },
      () => {},
    );
    if (!expanded) setDetailsOpen(true);
  };

  const addTimelineBlock = ({ date, startMinute }: { date: string; startMinute: number }) => {
    const d = new Date();
    const today = dateKey(d);
    const now = minuteOfDay(d);
    let day = date;
    let start = startMinute;
    if (day < today) day = today;
    if (day === today && start < now) start = quickStart(now);
    openQuickAdd(day, start);
  };

  const addBlock = async (detail: AddDetail, fallbackDate: string) => {
    const block = blockFromAdd(detail, fallbackDate, localEnv());
    try {
      await invoke('add_schedule_block', { block });
      if (!alive.current) return;
      setBlocks((l) => [...l, block]);
      setSelectedId(block.id);
      setQuickAdd(null);
    } catch (e) {
      console.error('Failed to add block', e);
      if (alive.current) setNotice(failureNotice('Add block', e));
    }
  };

  const sendUpdate = async (block: ScheduleBlock) => {
    setBlocks((l) => l.map((b) => (b.id === block.id ? block : b)));
    try {
      await invoke('update_schedule_block', { block });
    } catch (e) {
      console.error('Update failed', e);
      if (alive.current) setNotice(failureNotice('Update block', e));
      void fetchBlocks();
    }
  };

  const moveBlock = (u: {
    id: string;
    date: string;
    startMinute: number;
    durationMinutes: number;
  }) => {
    const b = blocks.find((x) => x.id === u.id);
    if (!b || isExecuted(b)) return;
    void sendUpdate({
      ...b,
      date: u.date || b.date,
      startMinute: u.startMinute,
      durationMinutes: u.durationMinutes,
    });
  };

  const changeDetails = async (block: ScheduleBlock) => {
    setBlocks((l) => l.map((b) => (b.id === block.id ? block : b)));
    try {
      await invoke('update_schedule_block', { block });
    } catch (e) {
      console.error('Update failed', e);
      if (alive.current) setNotice(failureNotice('Update block', e));
    }
  };

  const deleteBlock = (b: ScheduleBlock) => {
    setBlocks((l) => l.filter((x) => x.id !== b.id));
    setSelectedId(null);
    setDetailsOpen(false);
    invoke('delete_schedule_block', { id: b.id }).catch((e) =>
      console.error('Failed to delete block', e),
    );
  };

  const loadToDeck = (b: ScheduleBlock) => {
    invoke('load_track', { deck: 'A', path: b.path ?? '' }).catch((e) =>
      console.error('Failed to load block to deck:', e),
    );
  };

  // Same mapping as the Live queue's "Add from Playlist".
  const queuePlaylist = async (b: ScheduleBlock) => {
    if (!b.playlistId) {
      console.error('Failed to queue playlist: the block names no playlist');
      return;
    }
    try {
      const detail = (await invoke('get_playlist', { id: b.playlistId })) as {
        entries?: unknown;
      } | null;
      const items = itemsFromEntries(detail?.entries ?? [], newId, true);
      if (items.length === 0) console.warn('Playlist is empty:', b.playlistId);
      else queueTracksForLive(items);
    } catch (e) {
      console.error('Failed to queue playlist:', e);
    }
  };

  const addProgramBlock = async (p: StationProgram, date: string, start: number) => {
    const block = blockFromProgram(p, date, start, localEnv());
    try {
      await invoke('add_schedule_block', { block });
      if (!alive.current) return;
      setBlocks((l) => [...l, block]);
      setSelectedId(block.id);
    } catch (e) {
      console.error('Failed to add dropped program to schedule:', e);
      if (alive.current) setNotice(failureNotice('Add block', e));
    }
  };

  // The grid's handlers stay the same across draws too, so the grid is drawn only for its own
  // data: a navigation's draw before its answer, or a dialog opening, leaves it alone.
  const gridNow = useRef({ select, addTimelineBlock, moveBlock, addProgramBlock });
  gridNow.current = { select, addTimelineBlock, moveBlock, addProgramBlock };
  const [grid] = useState(() => ({
    select: (id: string) => gridNow.current.select(id),
    add: (d: { date: string; startMinute: number }) => gridNow.current.addTimelineBlock(d),
    update: (u: { id: string; date: string; startMinute: number; durationMinutes: number }) =>
      gridNow.current.moveBlock(u),
    drop: ({
      program,
      date,
      startMinute,
    }: {
      program: StationProgram;
      date: string;
      startMinute: number;
    }) => void gridNow.current.addProgramBlock(program, date, startMinute),
  }));

  const cue = (p: StationProgram) => {
    const d = new Date();
    void addProgramBlock(p, dateKey(d), quickStart(minuteOfDay(d)));
  };
  // The bin's handlers stay the same across draws, so the bin is drawn only for its own data.
  const cueNow = useRef(cue);
  cueNow.current = cue;
  const [bin] = useState(() => ({
    create: () => setEditor({ editing: null }),
    edit: (p: StationProgram) => setEditor({ editing: p }),
    cue: (p: StationProgram) => cueNow.current(p),
    collapse: () => setExpanded((v) => !v),
    preview: (x: number, y: number, p: StationProgram) =>
      timeline.current?.previewExternalProgram(x, y, p),
    drop: (x: number, y: number, p: StationProgram) =>
      timeline.current?.dropExternalProgram(x, y, p),
    cancel: () => timeline.current?.cancelExternalProgram(),
  }));

  const selected = useMemo(
    () => (selectedId ? (blocks.find((b) => b.id === selectedId) ?? null) : null),
    [blocks, selectedId],
  );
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
  // The title, statistics and "This Month" follow the drawn month, so they change in the same
  // commit as the grid: nothing is drawn between a navigation and its answer, and the
  // statistics never count the new month in the old month's blocks.
  const stats = useMemo(
    () => statistics(blocks, scope, openingDay, drawn),
    [blocks, scope, openingDay, drawn],
  );
  const binCount = filterPrograms(programs, binSearch, binChip).length;
  const toggleSidebar = () => setExpanded((v) => !v);

  return (
    <div className="prog" data-testid="programming-view">
      <header className="prog-head">
        <div className="prog-nav">
          <button
            type="button"
            aria-label="Previous month"
            onClick={() => showMonth(shiftMonth(monthRef.current, -1))}
          >
            ‹
          </button>
          <h1 className="prog-month">{monthTitle(drawn)}</h1>
          <button
            type="button"
            aria-label="Next month"
            onClick={() => showMonth(shiftMonth(monthRef.current, 1))}
          >
            ›
          </button>
          {!sameMonth(drawn, current()) && (
            <button type="button" onClick={() => showMonth(current())}>
              This Month
            </button>
          )}
          <button
            type="button"
            title="Jump to current air time"
            onClick={() => {
              const isCurrent = sameMonth(monthRef.current, current());
              if (!isCurrent || !sameMonth(drawn, monthRef.current)) {
                nowPending.current = true;
                if (!isCurrent) showMonth(current());
              } else window.setTimeout(() => timeline.current?.scrollToNow(true), 60);
            }}
          >
            Now
          </button>
        </div>
        {notice && (
          <div className="notice" role="alert" data-testid="programming-notice">
            <span>{notice}</span>
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>
              ✕
            </button>
          </div>
        )}
        <div className="prog-tools">
          <button
            type="button"
            title="Toggle timeline zoom"
            onClick={() => setZoom((z) => (z + 1) % ZOOMS.length)}
          >
            {ZOOM_LABELS[zoom]}
          </button>
          <button
            type="button"
            title="Toggle snap grid interval"
            onClick={() => setSnapIdx((s) => (s + 1) % SNAPS.length)}
          >
            {SNAPS[snapIdx]}m
          </button>
          <button type="button" className="primary" onClick={addNow}>
            Add Block
          </button>
          <button
            type="button"
            title={expanded ? 'Collapse program bin' : 'Expand program bin'}
            onClick={toggleSidebar}
          >
            Programs <span className="pb-count">{binCount}</span>
          </button>
        </div>
      </header>
      <div className="prog-body">
        <ScheduleTimeline
          ref={timeline}
          allBlocks={blocks}
          selectedBlockId={selectedId}
          pixelsPerMinute={ZOOMS[zoom]}
          snapMinutes={SNAPS[snapIdx]}
          currentMonth={drawn}
          onSelectBlock={grid.select}
          onAddBlock={grid.add}
          onUpdateBlock={grid.update}
          onDropProgram={grid.drop}
          onDayClick={setOverview}
        />
        {expanded ? (
          <aside className="prog-side" data-testid="programming-sidebar">
            <ProgramBin
              programs={programs}
              loading={programsLoading}
              search={binSearch}
              chip={binChip}
              onSearch={setBinSearch}
              onChip={setBinChip}
              onCreate={bin.create}
              onEdit={bin.edit}
              onCue={bin.cue}
              onCollapse={bin.collapse}
              preview={bin.preview}
              drop={bin.drop}
              cancel={bin.cancel}
            />
            {selected ? (
              <div className="prog-inspector" data-testid="block-inspector">
                <div className="prog-panel-head">
                  <h3>Block Inspector</h3>
                  <button
                    type="button"
                    title="Deselect block"
                    aria-label="Deselect block"
                    onClick={() => setSelectedId(null)}
                  >
                    ✕
                  </button>
                </div>
                <div className="bd-head">
                  <span className="bd-icon" aria-hidden="true">
                    {typeIcon(selected.blockType)}
                  </span>
                  <div>
                    <div className="bd-label">{selected.label}</div>
                    <div className="muted">{typeName(selected.blockType)}</div>
                  </div>
                </div>
                <div className="prog-range">
                  {hhmm(selected.startMinute)} –{' '}
                  {hhmm(selected.startMinute + selected.durationMinutes)} (
                  {durationText(selected.durationMinutes)})
                </div>
                <div className="prog-inspector-actions">
                  {selected.blockType === 'file' && (
                    <button type="button" onClick={() => loadToDeck(selected)}>
                      Load Deck
                    </button>
                  )}
                  {selected.blockType === 'playlist' && (
                    <button type="button" onClick={() => void queuePlaylist(selected)}>
                      Queue
                    </button>
                  )}
                  <button type="button" onClick={() => setDetailsOpen(true)}>
                    Config
                  </button>
                  <button
                    type="button"
                    title="Delete block"
                    aria-label="Delete block"
                    onClick={() => deleteBlock(selected)}
                  >
                    Delete
                  </button>
                </div>
              </div>
            ) : (
              <div className="prog-stats" data-testid="schedule-stats">
                <div className="prog-panel-head">
                  <div className="prog-scope">
                    <button
                      type="button"
                      aria-pressed={scope === 'today'}
                      onClick={() => setScope('today')}
                    >
                      Today
                    </button>
                    <button
                      type="button"
                      aria-pressed={scope === 'month'}
                      onClick={() => setScope('month')}
                    >
                      Month
                    </button>
                  </div>
                </div>
                <div className="stat-cells">
                  <div className="stat-cell" data-stat="Airtime">
                    <span className="stat-value">{stats.airtime}</span>
                    <span className="stat-label">Airtime</span>
                  </div>
                  <div className="stat-cell" data-stat="Blocks">
                    <span className="stat-value">{stats.blocks}</span>
                    <span className="stat-label">Blocks</span>
                  </div>
                  <div className="stat-cell" data-stat={stats.third.label}>
                    <span className="stat-value">{stats.third.value}</span>
                    <span className="stat-label">{stats.third.label}</span>
                  </div>
                </div>
                <div className="prog-ratio">
                  <div className="prog-ratio-head">
                    <span>Rundown Ratio</span>
                    <span>{stats.total}</span>
                  </div>
                  <div className="prog-ratio-bar">
                    <span
                      className="seg live"
                      title={`Live: ${stats.pct.live}%`}
                      style={{ width: `${stats.pct.live}%` }}
                    />
                    <span
                      className="seg file"
                      title={`File: ${stats.pct.file}%`}
                      style={{ width: `${stats.pct.file}%` }}
                    />
                    <span
                      className="seg playlist"
                      title={`Playlist: ${stats.pct.playlist}%`}
                      style={{ width: `${stats.pct.playlist}%` }}
                    />
                  </div>
                  <div className="prog-legend muted">
                    <span>Live {stats.pct.live}%</span>
                    <span>Files {stats.pct.file}%</span>
                    <span>Lists {stats.pct.playlist}%</span>
                  </div>
                </div>
              </div>
            )}
          </aside>
        ) : (
          <aside className="prog-side collapsed" data-testid="programming-sidebar-collapsed">
            <button
              type="button"
              title="Expand station programs"
              aria-label="Expand station programs"
              onClick={toggleSidebar}
            >
              ‹
            </button>
            <button
              type="button"
              title="Create new program"
              aria-label="Create new program"
              onClick={() => setEditor({ editing: null })}
            >
              +
            </button>
            <span className="pb-count">{binCount}</span>
            <button type="button" className="prog-vertical" onClick={toggleSidebar}>
              Programs Bin
            </button>
          </aside>
        )}
      </div>
      {detailsOpen && detailBlock && (
        <BlockDetailsDialog
          block={detailBlock}
          scripts={scripts}
          memory={detailMemory}
          onChange={(b) => void changeDetails(b)}
          onLoadToDeck={(b) => {
            loadToDeck(b);
            setDetailsOpen(false);
          }}
          onQueuePlaylist={(b) => {
            setDetailsOpen(false);
            void queuePlaylist(b);
          }}
          onDelete={deleteBlock}
          onClose={() => {
            setDetailsOpen(false);
            setSelectedId(null);
          }}
        />
      )}
      {overview && (
        <DayOverviewDialog date={overview} blocks={blocks} onClose={() => setOverview(null)} />
      )}
      {quickAdd && (
        <QuickAddBlockDialog
          date={quickAdd.date}
          startMinute={quickAdd.start}
          endMinute={quickAdd.start + 30}
          onAdd={(d) => void addBlock(d, quickAdd.date)}
          onCancel={() => setQuickAdd(null)}
        />
      )}
      {editor && (
        <ProgramEditorDialog
          editing={editor.editing}
          known={programs}
          onSaved={() => void fetchPrograms()}
          onClose={() => setEditor(null)}
        />
      )}
    </div>
  );
}
