import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { invoke } from '../../shell';
import {
  asList,
  dateBounds,
  durationCell,
  exportFileName,
  modeBadge,
  PLAYOUT_ROW_HEIGHT,
  playoutArgs,
  sameEntry,
  sharedStampFormatter,
  type PlayoutLogEntry,
} from './logViews';
import { ClearControl, LogError, RowSpace } from './LogControls';
import { useRowWindow } from '../../frame/controls/rowWindow';
import type { SectionViewProps } from '../sections';
import './logs.css';

export interface LogViewProps extends SectionViewProps {
  stationId?: string;
  stationName?: string;
}

function saveText(text: string, name: string) {
  // The command's text as it is: no byte-order mark, no formula escaping.
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8;' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Memoised: a reload that answers the same entries leaves their rows as they are.
const PlayoutRow = memo(
  function PlayoutRow({
    row: r,
    stamp,
    index,
  }: {
    row: PlayoutLogEntry;
    stamp: (v: unknown) => string;
    index: number;
  }) {
    const badge = modeBadge(r.deck);
    const title = r.title || 'Unknown Title';
    const artist = r.artist || 'Unknown Artist';
    return (
      <tr aria-rowindex={index + 2}>
        <td className="log-stamp">{stamp(r.timestamp_utc)}</td>
        <td>
          <div className="log-title" title={title}>
            {title}
          </div>
          <div className="log-sub muted" title={artist}>
            {artist}
          </div>
        </td>
        <td>{r.album || '—'}</td>
        <td className="log-num">{durationCell(r.duration_secs)}</td>
        <td>
          <span className={`log-mode${badge.live ? ' live' : ''}`}>{badge.text}</span>
        </td>
      </tr>
    );
  },
  (a, b) => a.stamp === b.stamp && a.index === b.index && sameEntry(a.row, b.row),
);

export function PlayoutLogView({
  stationId = 'local',
  stationName = 'Local Studio',
  visit = 0,
}: LogViewProps) {
  const [rows, setRows] = useState<PlayoutLogEntry[]>([]);
  // Loading from the first draw: the view asks at once, so the empty text never flashes.
  const [loading, setLoading] = useState(true);
  const [confirming, setConfirming] = useState(false);
  const [search, setSearch] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [error, setError] = useState('');
  const stamp = sharedStampFormatter();
  const win = useRowWindow(rows.length, PLAYOUT_ROW_HEIGHT);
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
    async (q: string, f: string, t: string) => {
      const mine = visitNow.current;
      const current = () => live.current && visitNow.current === mine;
      setLoading(true);
      setError('');
      try {
        const answer = await invoke('get_playout_log', playoutArgs(stationId, q, f, t));
        const list = asList<PlayoutLogEntry>(answer);
        // Drawn in the answer's own task: the rows are few, and no frame comes in between.
        if (current())
          flushSync(() => {
            setRows(list);
            setLoading(false);
          });
      } catch (e) {
        console.error('Failed to load playout compliance logs', e);
        if (current()) {
          setRows([]);
          setError('Failed to load playout compliance logs');
        }
      } finally {
        if (current()) setLoading(false);
      }
    },
    [stationId],
  );

  // A kept view starts each visit as a new one would: no rows, no filters, a fresh load.
  const [seen, setSeen] = useState(visit);
  if (seen !== visit) {
    visitNow.current = visit;
    setSeen(visit);
    setRows([]);
    setLoading(true);
    setConfirming(false);
    setSearch('');
    setFrom('');
    setTo('');
    setError('');
  }

  useEffect(() => {
    void load('', '', '');
  }, [load, visit]);

  const exportCsv = async () => {
    try {
      const text = await invoke<string>('export_playout_log_csv', {
        stationId,
        ...dateBounds(from, to),
      });
      saveText(typeof text === 'string' ? text : '', exportFileName(stationName, new Date()));
    } catch (e) {
      console.error('Failed to export CSV report', e);
      setError('Failed to export CSV report');
    }
  };

  const clear = async () => {
    try {
      await invoke('clear_playout_log', { stationId });
      setRows([]);
      setConfirming(false);
    } catch (e) {
      console.error('Failed to clear playout log', e);
      setError('Failed to clear playout log');
    }
  };

  const filtered = search !== '' || from !== '' || to !== '';
  const none = rows.length === 0;

  return (
    <div className="log-view" data-testid="playout-log-view">
      <div className="log-view-head">
        <div>
          <h3>
            Playout Compliance History <span className="log-badge">{stationName}</span>
          </h3>
          <p className="muted">
            Retained for <strong>365 days</strong> for ASCAP, BMI, and SoundExchange reporting.
          </p>
        </div>
        <div className="log-actions">
          <button type="button" disabled={loading} onClick={() => void load(search, from, to)}>
            {loading && <span className="log-busy" aria-hidden="true" />}
            Refresh
          </button>
          <button type="button" disabled={none} onClick={() => void exportCsv()}>
            Export Compliance CSV
          </button>
          <ClearControl
            confirming={confirming}
            disabled={none}
            onAsk={() => setConfirming(true)}
            onCancel={() => setConfirming(false)}
            onConfirm={() => void clear()}
          />
        </div>
      </div>
      <LogError text={error} onDismiss={() => setError('')} />
      <div className="log-filters">
        <input
          type="search"
          placeholder="Filter by song title, artist, or album..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void load(search, from, to)}
        />
        <label>
          From
          <input
            type="date"
            value={from}
            onChange={(e) => {
              setFrom(e.target.value);
              void load(search, e.target.value, to);
            }}
          />
        </label>
        <label>
          To
          <input
            type="date"
            value={to}
            onChange={(e) => {
              setTo(e.target.value);
              void load(search, from, e.target.value);
            }}
          />
        </label>
        {filtered && (
          <button
            type="button"
            onClick={() => {
              setSearch('');
              setFrom('');
              setTo('');
              void load('', '', '');
            }}
          >
            Reset
          </button>
        )}
        {loading && !none && (
          <span className="log-loading muted" role="status">
            Loading compliance playout logs...
          </span>
        )}
      </div>
      {/* The table stays while a load runs, so rows that come back unchanged are not rebuilt;
          the loading text sits in the filter row then, which leaves the table where it is. */}
      {loading && none && (
        <div className="log-empty" role="status">
          Loading compliance playout logs...
        </div>
      )}
      {none ? (
        !loading && (
          <div className="log-empty">
            <strong>No Playout Records Recorded</strong>
            <p className="muted">
              Tracks will automatically log here in real-time as they are broadcasted on-air through
              the studio playout engine.
            </p>
          </div>
        )
      ) : (
        // Only the rows in view are drawn; the row count and indexes tell what the table holds.
        <table
          className="log-table"
          data-testid="playout-log-table"
          aria-busy={loading}
          aria-rowcount={rows.length + 1}
        >
          <colgroup>
            <col className="log-col-stamp" />
            <col />
            <col className="log-col-album" />
            <col className="log-col-num" />
            <col className="log-col-mode" />
          </colgroup>
          <thead>
            <tr>
              <th>Played At</th>
              <th>Title &amp; Artist</th>
              <th>Album</th>
              <th>Duration</th>
              <th>Mode</th>
            </tr>
            <RowSpace columns={5} height={win.before} anchor={win.anchorRef} />
          </thead>
          <tbody>
            {rows.slice(win.from, win.to).map((r, k) => {
              const i = win.from + k;
              return <PlayoutRow key={r.id || `#${i}`} row={r} stamp={stamp} index={i} />;
            })}
          </tbody>
          <tfoot>
            <RowSpace columns={5} height={win.after} />
          </tfoot>
        </table>
      )}
      <div className="log-foot muted">
        <span>
          Showing <strong>{rows.length}</strong> compliance playout logs
        </span>
        <span>Auto-purged after 365 days</span>
      </div>
    </div>
  );
}
