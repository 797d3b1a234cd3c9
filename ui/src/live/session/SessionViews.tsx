// The segment-timer dialog, the programme session dialog and the session bar.
import { ActionButton } from '../../frame/controls/ActionButton';
import { useValue } from '../../frame/store';
import { DialogFrame } from '../../frame/controls/DialogFrame';
import {
  clampTyped,
  formatElapsed,
  programChoiceLabel,
  stepField,
  type ProgramRecord,
} from './timekeeping';
import { timekeeping } from './timekeepingInstance';

export function TimerDialog() {
  const t = useValue(timekeeping.timer);
  const field = (name: 'Minutes' | 'Seconds', max: number) => {
    const key = name === 'Minutes' ? 'minutes' : 'seconds';
    const value = t[key];
    const set = (v: string) =>
      key === 'minutes' ? timekeeping.setFields(v, t.seconds) : timekeeping.setFields(t.minutes, v);
    return (
      <label className="timer-field">
        <span>{name}</span>
        <button
          type="button"
          aria-label={`Decrease ${key}`}
          onClick={() => set(stepField(value, -1, max))}
        >
          −
        </button>
        <input
          type="text"
          inputMode="numeric"
          aria-label={name}
          placeholder="0"
          value={value}
          onChange={(e) => set(clampTyped(e.currentTarget.value, max))}
          onKeyDown={(e) => e.key === 'Enter' && timekeeping.setTimer()}
        />
        <button
          type="button"
          aria-label={`Increase ${key}`}
          onClick={() => set(stepField(value, 1, max))}
        >
          +
        </button>
      </label>
    );
  };
  if (!t.dialogOpen) return null;
  return (
    <div
      className="dialog-backdrop"
      data-testid="timer-dialog"
      onClick={(e) => e.target === e.currentTarget && timekeeping.closeTimerDialog()}
      onKeyDown={(e) => e.key === 'Escape' && timekeeping.closeTimerDialog()}
    >
      <div
        className="dialog-panel"
        role="dialog"
        aria-label="Segment Timer"
        style={{ maxWidth: '340px' }}
      >
        <div className="dialog-header">
          <div>
            <h3>Segment Timer</h3>
            <p className="dialog-caption">Set countdown alert for current block</p>
          </div>
          <button
            type="button"
            aria-label="Close segment timer"
            onClick={() => timekeeping.closeTimerDialog()}
          >
            ×
          </button>
        </div>
        <div className="timer-fields">
          {field('Minutes', 60)}
          {field('Seconds', 59)}
        </div>
        <div className="modal-buttons">
          <ActionButton onClick={() => timekeeping.resetTimer()}>Reset</ActionButton>
          <ActionButton variant="primary" onClick={() => timekeeping.setTimer()}>
            Set Timer
          </ActionButton>
        </div>
      </div>
    </div>
  );
}

function Artwork({
  p,
}: {
  p: { title?: string; color?: string | null; artwork_url?: string | null };
}) {
  if (p.artwork_url) return <img className="program-art" src={p.artwork_url} alt="" />;
  return (
    <span className="program-art initial" style={{ background: p.color || '#f97316' }}>
      {(p.title ?? '').slice(0, 1).toUpperCase()}
    </span>
  );
}

function ProgramCard({ p }: { p: ProgramRecord }) {
  return (
    <div className="program-card" data-testid="program-card">
      <Artwork p={p} />
      <div>
        <strong>{p.title}</strong>
        <div className="program-meta">
          {`${p.host_name || 'No Host'} • ${p.category ?? ''} (${p.default_duration_mins ?? 0}m)`}
        </div>
      </div>
      {p.auto_record && (
        <span className="rec-badge" title="Automatically records transmission">
          REC
        </span>
      )}
    </div>
  );
}

export function SessionDialog() {
  const s = useValue(timekeeping.session);
  const selected = timekeeping.selected();
  const close = () => timekeeping.closeSession();
  const autoRecords = !!selected?.auto_record;
  return (
    <DialogFrame
      open={s.dialogOpen}
      title={s.active ? 'Current Program Session' : 'Start Live Program / Show'}
      maxWidth="520px"
      onClose={close}
      testId="session-dialog"
    >
      <p className="dialog-caption">Manage on-air canonical broadcast metadata &amp; show state</p>
      {s.active && s.record ? (
        <div className="session-active">
          <h4>On-Air Session</h4>
          <div className="program-meta">{s.record.category}</div>
          <Artwork p={s.record} />
          <strong>{s.record.title || 'Active Program'}</strong>
          <div>{s.record.host_name || 'Host'}</div>
          {s.record.subtitle && (
            <div className="session-topic">&quot;{s.record.subtitle}&quot;</div>
          )}
          <p>
            This program session is active on-air. Wrapping the program concludes the canonical
            session while keeping the station stream running smoothly without pause.
          </p>
          <div className="modal-buttons">
            <ActionButton onClick={close}>Close</ActionButton>
            <ActionButton variant="danger" onClick={() => void timekeeping.conclude()}>
              Conclude Program
            </ActionButton>
          </div>
        </div>
      ) : (
        <div className="session-start">
          {s.message && (
            <p className="session-message" role="alert">
              {s.message}
            </p>
          )}
          {s.detected && (
            <div className="scheduled-show" data-testid="scheduled-show">
              <strong>Scheduled Show Detected</strong>
              <span>
                {s.detected.program.title} is scheduled in the station timetable right now.
              </span>
            </div>
          )}
          <label className="field-label">Select Station Program *</label>
          {s.programs.length === 0 ? (
            <p className="empty-note">
              No station programs created yet. Create programs in the Programming view.
            </p>
          ) : (
            <select
              aria-label="Select Station Program"
              value={selected?.id ?? ''}
              onChange={(e) => timekeeping.select(e.currentTarget.value)}
            >
              {s.programs.map((p) => (
                <option key={p.id} value={p.id}>
                  {programChoiceLabel(p)}
                </option>
              ))}
            </select>
          )}
          {selected && <ProgramCard p={selected} />}
          <label className="field-label">
            Episode / Session Topic (Optional)
            <input
              type="text"
              placeholder="e.g. Special Guest Interview or Episode #42"
              value={s.topic}
              onChange={(e) => timekeeping.setTopic(e.currentTarget.value)}
            />
          </label>
          <label className="record-switch" title="Toggle recording for this live show">
            <input
              type="checkbox"
              role="switch"
              checked={s.recordSwitch}
              onChange={(e) => timekeeping.setRecordSwitch(e.currentTarget.checked)}
            />
            Record this Session
            {autoRecords && <span className="default-mark">Default (Program Setting)</span>}
          </label>
          <p className="record-note">
            {s.recordSwitch
              ? 'Capturing master audio to disk using recording settings'
              : 'Session transmission will not be recorded to disk'}
          </p>
          <div className="modal-buttons">
            <ActionButton onClick={close}>Cancel</ActionButton>
            <ActionButton
              variant="primary"
              disabled={!selected}
              onClick={() => void timekeeping.start()}
            >
              Start Program
            </ActionButton>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}

export function SessionBar() {
  const s = useValue(timekeeping.session);
  if (!s.active) return null;
  return (
    <div className="session-bar" data-testid="session-bar">
      <span
        className="session-elapsed"
        title="Program Elapsed Duration"
        data-testid="session-elapsed"
      >
        {formatElapsed(s.elapsed)}
      </span>
      {s.recording && (
        <span
          className="rec-badge"
          title="Master mix broadcast session is actively recording to disk"
        >
          REC
        </span>
      )}
      <button
        type="button"
        className="session-title"
        title="Click to view program session details"
        onClick={() => void timekeeping.openSession()}
      >
        {s.record?.title || 'Live Program'}
      </button>
      {s.barError && (
        <span className="session-error" role="alert" data-testid="session-error">
          {s.barError}
        </span>
      )}
      <button
        type="button"
        className="session-wrap"
        title="Conclude current program session (broadcast transmission continues uninterrupted)"
        onClick={() => void timekeeping.conclude()}
      >
        Wrap Program
      </button>
    </div>
  );
}
