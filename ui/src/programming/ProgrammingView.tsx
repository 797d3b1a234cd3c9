import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { failureNotice } from '../frame/commandFailure';
import { invoke } from '../shell';
import { loadToDeck, queuePlaylist } from './blockActions';
import { BlockDetailsDialog, type ScriptSummary } from './BlockDetailsDialog';
import { DayOverviewDialog } from './DayOverviewDialog';
import { ProgramBin } from './ProgramBin';
import { ProgramEditorDialog } from './ProgramEditorDialog';
import { ProgrammingHeader } from './ProgrammingHeader';
import { BlockInspector, CollapsedBin, ScheduleStats } from './ProgrammingSidebar';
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
  quickStart,
  shiftMonth,
  statistics,
  type AddDetail,
  type DetailControls,
} from './schedule';
import type { ScheduleBlock } from './scheduleBlock';
import { monthOf, sameMonth, useDetailBlock, useScheduleMonth } from './scheduleMonth';
import './programming.css';

const ZOOMS = [0.5, 1, 2, 4];
const ZOOM_LABELS = ['0.5×', '1×', '2×', '4×'];
const SNAPS = [1, 5, 15, 30];

export function ProgrammingView() {
  const [notice, setNotice] = useState<string | null>(null);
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
  const month = useScheduleMonth(() => setSelectedId(null));
  const { openingDay, blocks, setBlocks, drawn, monthRef, alive, fetchBlocks, showMonth } = month;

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
    void fetchPrograms();
    const scroll = window.setTimeout(() => timeline.current?.scrollToNow(false), 120);
    return () => window.clearTimeout(scroll);
  }, [fetchPrograms]);

  // At opening; navigation asks in its own handler (below).
  useEffect(() => {
    void fetchBlocks();
  }, [fetchBlocks]);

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
  const detailBlock = useDetailBlock(month, selected, detailsOpen);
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
      <ProgrammingHeader
        title={monthTitle(drawn)}
        offerThisMonth={!sameMonth(drawn, current())}
        onMonth={(by) => showMonth(shiftMonth(monthRef.current, by))}
        onThisMonth={() => showMonth(current())}
        onNow={() => {
          const isCurrent = sameMonth(monthRef.current, current());
          if (!isCurrent || !sameMonth(drawn, monthRef.current)) {
            nowPending.current = true;
            if (!isCurrent) showMonth(current());
          } else window.setTimeout(() => timeline.current?.scrollToNow(true), 60);
        }}
        notice={notice}
        onDismiss={() => setNotice(null)}
        zoomLabel={ZOOM_LABELS[zoom]}
        onZoom={() => setZoom((z) => (z + 1) % ZOOMS.length)}
        snapMinutes={SNAPS[snapIdx]}
        onSnap={() => setSnapIdx((s) => (s + 1) % SNAPS.length)}
        onAdd={addNow}
        expanded={expanded}
        binCount={binCount}
        onToggleBin={toggleSidebar}
      />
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
              <BlockInspector
                block={selected}
                onDeselect={() => setSelectedId(null)}
                onLoadToDeck={loadToDeck}
                onQueuePlaylist={(b) => void queuePlaylist(b)}
                onConfig={() => setDetailsOpen(true)}
                onDelete={deleteBlock}
              />
            ) : (
              <ScheduleStats stats={stats} scope={scope} onScope={setScope} />
            )}
          </aside>
        ) : (
          <CollapsedBin
            binCount={binCount}
            onExpand={toggleSidebar}
            onCreate={() => setEditor({ editing: null })}
          />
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
