import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { invoke } from '../../shell';
import {
  AUTOMATION_LIMIT,
  AUTOMATION_REFRESH_MS,
  AUTOMATION_ROW_HEIGHT,
  STATUS_CHOICES,
  TRIGGER_CHOICES,
  actionLabel,
  asList,
  filterActive,
  filterAutomation,
  sameEntries,
  sameEntry,
  sharedStampFormatter,
  triggerLabel,
  type AutomationLogEntry,
} from './logViews';
import type { LogViewProps } from './PlayoutLogView';
import { ClearControl, LogError, RowSpace } from './LogControls';
import { useRowWindow } from '../../frame/controls/rowWindow';
import './logs.css';

// Asked for at the section's click, before the section is drawn, so the answer travels while
// the page waits; the view's first load takes it instead of asking again, and when it has
// already come the view is drawn with its rows at once.
interface Early {
  stationId: string;
  answer: Promise<unknown>;
  value?: unknown;
  came: boolean;
}
let early: Early | null = null;
export function askAutomationLogEarly(stationId = 'local'): Promise<void> {
  const answer = invoke('get_automation_log', { stationId, limit: AUTOMATION_LIMIT });
  const e: Early = { stationId, answer, came: false };
  early = e;
  // A failure is reported by the view that takes the answer.
  return answer.then(
    (v) => {
      e.value = v;
      e.came = true;
    },
    () => {},
  );
}
function takeEarly(stationId: string): Early | null {
  const e = peekEarly(stationId);
  early = null;
  return e;
}
const peekEarly = (stationId: string) => (early && early.stationId === stationId ? early : null);

// Memoised: the 15 s refresh usually answers the rows already drawn.
const AutomationRow = memo(
  function AutomationRow({
    row: r,
    stamp,
    index,
  }: {
    row: AutomationLogEntry;
    stamp: (v: unknown) => string;
    index: number;
  }) {
    return (
      <tr aria-rowindex={index + 2}>
        <td className="log-stamp">{stamp(r.fired_at)}</td>
        <td>{triggerLabel(r.trigger_type)}</td>
        <td>{actionLabel(r.action_type)}</td>
        <td className="log-result" title={r.result || '—'}>
          {r.result || '—'}
        </td>
        <td>
          <span className={`log-status${r.success ? ' ok' : ' failed'}`}>
            {r.success ? 'Success' : 'Failed'}
          </span>
        </td>
      </tr>
    );
  },
  (a, b) => a.stamp === b.stamp && a.index === b.index && sameEntry(a.row, b.row),
);

// The parts that never change, made once: a visit or refresh then leaves them as they are.
const options = (choices: readonly [string, string][]) =>
  choices.map(([v, l]) => (
    <option key={v} value={v}>
      {l}
    </option>
  ));
const TRIGGER_OPTIONS = options(TRIGGER_CHOICES);
const STATUS_OPTIONS = options(STATUS_CHOICES);
const COLUMNS = (
  <colgroup>
    <col className="log-col-stamp" />
    <col className="log-col-trigger" />
    <col className="log-col-action" />
    <col />
    <col className="log-col-mode" />
  </colgroup>
);
const HEAD = (
  <tr>
    <th>Timestamp</th>
    <th>Trigger</th>
    <th>Action</th>
    <th>Output / Result</th>
    <th>Status</th>
  </tr>
);

interface BodyActions {
  toggleRefresh(): void;
  refresh(): void;
  askClear(): void;
  cancelClear(): void;
  confirmClear(): void;
  dismiss(): void;
  search(v: string): void;
  trigger(v: string): void;
  status(v: string): void;
  reset(): void;
}

interface BodyProps {
  stationName: string;
  rows: AutomationLogEntry[];
  loading: boolean;
  confirming: boolean;
  search: string;
  trigger: string;
  status: string;
  autoRefresh: boolean;
  error: string;
  act: BodyActions;
}

// Memoised apart from the view: a visit or refresh that brings back the rows as drawn, with the
// filters as they were, draws nothing again.
const AutomationLogBody = memo(function AutomationLogBody({
  stationName,
  rows,
  loading,
  confirming,
  search,
  trigger,
  status,
  autoRefresh,
  error,
  act,
}: BodyProps) {
  const stamp = sharedStampFormatter();
  const active = filterActive({ search, trigger, status });
  // Kept across draws that change neither the rows nor the filter (a scroll, the loading flag).
  const shown = useMemo(
    () => filterAutomation(rows, { search, trigger, status }),
    [rows, search, trigger, status],
  );
  const win = useRowWindow(shown.length, AUTOMATION_ROW_HEIGHT);

  return (
    <div className="log-view" data-testid="automation-log-view">
      <div className="log-view-head">
        <div>
          <h3>
            Automation Execution History <span className="log-badge">{stationName}</span>
          </h3>
          <p className="muted">
            Real-time event trigger history, schedule switches, and background execution logs.
          </p>
        </div>
        <div className="log-actions">
          <button type="button" onClick={act.toggleRefresh} aria-pressed={autoRefresh}>
            Auto-refresh {autoRefresh ? 'On' : 'Off'}
          </button>
          <button type="button" disabled={loading} onClick={act.refresh}>
            {loading && <span className="log-busy" aria-hidden="true" />}
            Refresh
          </button>
          <ClearControl
            confirming={confirming}
            disabled={rows.length === 0}
            onAsk={act.askClear}
            onCancel={act.cancelClear}
            onConfirm={act.confirmClear}
          />
        </div>
      </div>
      <LogError text={error} onDismiss={act.dismiss} />
      <div className="log-filters">
        <input
          type="search"
          placeholder="Filter logs by trigger, action, or output..."
          value={search}
          onChange={(e) => act.search(e.target.value)}
        />
        <label>
          Trigger
          <select value={trigger} onChange={(e) => act.trigger(e.target.value)}>
            {TRIGGER_OPTIONS}
          </select>
        </label>
        <label>
          Status
          <select value={status} onChange={(e) => act.status(e.target.value)}>
            {STATUS_OPTIONS}
          </select>
        </label>
        {active && (
          <button
            type="button"
            title="Reset Filters"
            aria-label="Reset Filters"
            onClick={act.reset}
          >
            ↺
          </button>
        )}
      </div>
      {loading && rows.length === 0 ? (
        <div className="log-empty">Loading automation logs...</div>
      ) : shown.length === 0 ? (
        active ? (
          <div className="log-empty">
            <strong>No matching logs found</strong>
            <p className="muted">Try resetting your search query or filters.</p>
          </div>
        ) : (
          <div className="log-empty">
            <strong>No automation logs recorded yet</strong>
            <p className="muted">
              Scheduled transitions, automated fallback switches, and script triggers for{' '}
              {stationName} will be recorded here.
            </p>
          </div>
        )
      ) : (
        // Only the rows in view are drawn; the row count and indexes tell what the table holds.
        <table
          className="log-table"
          data-testid="automation-log-table"
          aria-rowcount={shown.length + 1}
        >
          {COLUMNS}
          <thead>
            {HEAD}
            <RowSpace columns={5} height={win.before} anchor={win.anchorRef} />
          </thead>
          <tbody>
            {shown.slice(win.from, win.to).map((r, k) => {
              const i = win.from + k;
              return <AutomationRow key={r.id ?? `#${i}`} row={r} stamp={stamp} index={i} />;
            })}
          </tbody>
          <tfoot>
            <RowSpace columns={5} height={win.after} />
          </tfoot>
        </table>
      )}
      <div className="log-foot muted">
        <span>
          Showing {shown.length} of {rows.length} recorded events
        </span>
        <span>Auto-refreshes every 15 seconds</span>
      </div>
    </div>
  );
});

export function AutomationLogView({
  stationId = 'local',
  stationName = 'Local Studio',
  shown: onScreen = true,
  visit = 0,
}: LogViewProps) {
  // A new record at every visit, so a visit whose early answer is missing loads again.
  const [{ first }, setFirst] = useState(() => ({ first: takeEarly(stationId) }));
  const [rows, setRows] = useState<AutomationLogEntry[]>(() =>
    first?.came ? asList<AutomationLogEntry>(first.value) : [],
  );
  // Loading from the first draw unless the early answer is in: the view asks at once, so the
  // empty text never flashes.
  const [loading, setLoading] = useState(() => !first?.came);
  const [confirming, setConfirming] = useState(false);
  const [search, setSearch] = useState('');
  const [trigger, setTrigger] = useState('all');
  const [status, setStatus] = useState('all');
  const [autoRefresh, setAutoRefresh] = useState(true);
  const [error, setError] = useState('');
  const busy = useRef(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  // Answers asked for in an earlier visit are dropped, as an unmounted view's would be.
  const visitNow = useRef(visit);

  const load = useCallback(
    async (asked: Promise<unknown> | null = null) => {
      const mine = visitNow.current;
      const current = () => live.current && visitNow.current === mine;
      busy.current = true;
      setLoading(true);
      setError('');
      try {
        const answer = await (asked ??
          invoke('get_automation_log', { stationId, limit: AUTOMATION_LIMIT }));
        const list = asList<AutomationLogEntry>(answer);
        // Drawn in the answer's own task: the rows are few, and no frame comes in between.
        if (current())
          flushSync(() => {
            setRows((old) => (sameEntries(old, list) ? old : list));
            setLoading(false);
          });
      } catch (e) {
        console.error('Failed to load automation execution logs', e);
        if (current()) {
          setRows([]);
          setError('Failed to load automation execution logs');
        }
      } finally {
        if (visitNow.current === mine) busy.current = false;
        if (current()) setLoading(false);
      }
    },
    [stationId],
  );

  // A kept view starts each visit as a new one would, with the answer asked for at the click,
  // in the draw that shows it; rows that come back as drawn stay as they are, and so does every
  // part whose state the visit leaves as it was.
  const [seen, setSeen] = useState(visit);
  if (seen !== visit) {
    const e = peekEarly(stationId);
    visitNow.current = visit;
    busy.current = false;
    setSeen(visit);
    setFirst({ first: e });
    const list = e?.came ? asList<AutomationLogEntry>(e.value) : [];
    if (!sameEntries(rows, list)) setRows(list);
    if (loading !== !e?.came) setLoading(!e?.came);
    if (confirming) setConfirming(false);
    if (search !== '') setSearch('');
    if (trigger !== 'all') setTrigger('all');
    if (status !== 'all') setStatus('all');
    if (!autoRefresh) setAutoRefresh(true);
    if (error !== '') setError('');
  }
  useLayoutEffect(() => {
    if (first && early === first) early = null;
  }, [first]);

  useEffect(() => {
    if (!first?.came) void load(first?.answer ?? null);
  }, [first, load]);

  useEffect(() => {
    if (!autoRefresh || !onScreen) return;
    // A tick while a load is still running does nothing.
    const t = window.setInterval(() => {
      if (!busy.current) void load();
    }, AUTOMATION_REFRESH_MS);
    return () => window.clearInterval(t);
  }, [autoRefresh, load, onScreen]);

  const clear = async () => {
    try {
      await invoke('clear_automation_log', { stationId });
      setRows([]);
      setConfirming(false);
    } catch (e) {
      console.error('Failed to clear automation log', e);
      setError('Failed to clear automation log');
    }
  };
  const clearNow = useRef(clear);
  clearNow.current = clear;
  const loadNow = useRef(load);
  loadNow.current = load;
  // The same handlers at every draw, so the body is drawn only for its own data.
  const [act] = useState<BodyActions>(() => ({
    toggleRefresh: () => setAutoRefresh((v) => !v),
    refresh: () => void loadNow.current(),
    askClear: () => setConfirming(true),
    cancelClear: () => setConfirming(false),
    confirmClear: () => void clearNow.current(),
    dismiss: () => setError(''),
    search: setSearch,
    trigger: setTrigger,
    status: setStatus,
    reset: () => {
      setSearch('');
      setTrigger('all');
      setStatus('all');
    },
  }));

  return (
    <AutomationLogBody
      stationName={stationName}
      rows={rows}
      loading={loading}
      confirming={confirming}
      search={search}
      trigger={trigger}
      status={status}
      autoRefresh={autoRefresh}
      error={error}
      act={act}
    />
  );
}
