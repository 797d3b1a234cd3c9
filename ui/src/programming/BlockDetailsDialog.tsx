import { useEffect, useRef, useState } from 'react';
import { DialogFrame } from '../frame/controls/DialogFrame';
import {
  applyDetails,
  controlsFrom,
  isExecuted,
  typeIcon,
  typeName,
  type DetailControls,
} from './schedule';
import type { ScheduleBlock } from './scheduleBlock';
import { durationText, hhmm } from './timeline';

export interface ScriptSummary {
  id: string;
  name: string;
}

export interface BlockDetailsProps {
  block: ScheduleBlock;
  scripts: readonly ScriptSummary[];
  onChange(b: ScheduleBlock): void;
  onLoadToDeck(b: ScheduleBlock): void;
  onQueuePlaylist(b: ScheduleBlock): void;
  onDelete(b: ScheduleBlock): void;
  onClose(): void;
  /** The workspace's memory of the last choices: a block without recurrence or trigger shows them. */
  memory: { current: DetailControls };
}

export function BlockDetailsDialog({
  block,
  scripts,
  onChange,
  onLoadToDeck,
  onQueuePlaylist,
  onDelete,
  onClose,
  memory,
}: BlockDetailsProps) {
  const [c, setC] = useState<DetailControls>(() => controlsFrom(block, memory.current));
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setC((prev) => controlsFrom(block, prev));
  }, [block]);
  useEffect(() => {
    memory.current = c;
  }, [c, memory]);

  const change = (patch: Partial<DetailControls>) => {
    const next = { ...c, ...patch };
    setC(next);
    onChange(applyDetails(block, next));
  };

  const executed = isExecuted(block);
  const interrupts = block.interrupt === true || block.playMode === 'interrupt';
  return (
    <DialogFrame
      open
      title="Block Details"
      maxWidth="520px"
      onClose={onClose}
      testId="block-details-dialog"
    >
      <div
        className="bd-body"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <div className="bd-head">
          <span className="bd-icon" aria-hidden="true">
            {typeIcon(block.blockType)}
          </span>
          <div>
            <div className="bd-label">{block.label}</div>
            <div className="muted">{typeName(block.blockType)}</div>
          </div>
        </div>
        <div className="bd-badges">
          <span className="badge">{interrupts ? 'Interrupts Live' : 'Play Next'}</span>
          {executed && <span className="badge">Executed</span>}
          {block.locked && <span className="badge">Locked</span>}
        </div>
        {executed && (
          <p className="qa-warning">This block has already executed. Rescheduling is disabled.</p>
        )}
        <div className="bd-cells">
          <div>
            <span className="muted">Date</span>
            <span>{block.date}</span>
          </div>
          <div>
            <span className="muted">Start</span>
            <span>{hhmm(block.startMinute)}</span>
          </div>
          <div>
            <span className="muted">End</span>
            <span>{hhmm(block.startMinute + block.durationMinutes)}</span>
          </div>
          <div>
            <span className="muted">Duration</span>
            <span>{durationText(block.durationMinutes)}</span>
          </div>
        </div>

        <label className="qa-check">
          <input
            type="checkbox"
            checked={c.recurring}
            onChange={(e) => change({ recurring: e.target.checked })}
          />
          Recurring
        </label>
        {c.recurring && (
          <div className="bd-row">
            <label className="qa-field">
              Frequency
              <select
                aria-label="Frequency"
                value={c.frequency}
                onChange={(e) => change({ frequency: e.target.value })}
              >
                <option value="daily">Daily</option>
                <option value="weekly">Weekly</option>
                <option value="monthly">Monthly</option>
              </select>
            </label>
            <label className="qa-field">
              Until
              <input
                type="date"
                aria-label="Until"
                value={c.until}
                onChange={(e) => change({ until: e.target.value })}
              />
            </label>
          </div>
        )}
        <label className="qa-check">
          <input
            type="checkbox"
            checked={c.trigger}
            onChange={(e) => change({ trigger: e.target.checked })}
          />
          Trigger
        </label>
        {c.trigger && (
          <div className="bd-row">
            <label className="qa-field">
              Action
              <select
                aria-label="Action"
                value={c.triggerType}
                onChange={(e) => change({ triggerType: e.target.value })}
              >
                <option value="playPlaylist">Play Playlist</option>
                <option value="runScript">Run Script</option>
                <option value="playQueue">Play Queue</option>
              </select>
            </label>
            {c.triggerType === 'runScript' && (
              <label className="qa-field">
                Script
                <select
                  aria-label="Script"
                  value={c.scriptId}
                  onChange={(e) => change({ scriptId: e.target.value })}
                >
                  <option value="">—</option>
                  {scripts.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>
        )}
        <label className="qa-field">
          Fire when
          <select
            aria-label="Fire when"
            value={c.conditionType}
            onChange={(e) => change({ conditionType: e.target.value })}
          >
            <option value="always">Always</option>
            <option value="queueEmpty">Queue is empty</option>
            <option value="queueNotEmpty">Queue is not empty</option>
          </select>
        </label>

        <div className="dialog-actions">
          {block.blockType === 'file' && (
            <button type="button" onClick={() => onLoadToDeck(block)}>
              Load to Deck
            </button>
          )}
          {block.blockType === 'playlist' && (
            <button type="button" onClick={() => onQueuePlaylist(block)}>
              Queue Playlist
            </button>
          )}
          {block.blockType === 'live' && <span className="muted">Live Session</span>}
          <button type="button" className="danger" onClick={() => onDelete(block)}>
            Delete
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
