import { DialogFrame } from '../frame/controls/DialogFrame';
import { dayOverview, typeIcon, typeName } from './schedule';
import type { ScheduleBlock } from './scheduleBlock';
import { durationText, hhmm } from './timeline';

export function DayOverviewDialog({
  date,
  blocks,
  onClose,
}: {
  date: string;
  blocks: readonly ScheduleBlock[];
  onClose(): void;
}) {
  const o = dayOverview(blocks, date);
  return (
    <DialogFrame
      open
      title="Day Overview"
      maxWidth="440px"
      onClose={onClose}
      testId="day-overview-dialog"
    >
      <div
        className="do-body"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <div className="muted">{date}</div>
        <div className="stat-cells">
          <div className="stat-cell" data-stat="Blocks">
            <span className="stat-value">{o.count}</span>
            <span className="stat-label">Blocks</span>
          </div>
          <div className="stat-cell" data-stat="Scheduled">
            <span className="stat-value">{o.scheduled}</span>
            <span className="stat-label">Scheduled</span>
          </div>
          <div className="stat-cell" data-stat="Available">
            <span className="stat-value">{o.available}</span>
            <span className="stat-label">Available</span>
          </div>
        </div>
        {o.count === 0 ? (
          <p className="muted">No blocks scheduled</p>
        ) : (
          <ul className="do-list">
            {o.blocks.map((b) => (
              <li key={b.id}>
                <span aria-hidden="true">{typeIcon(b.blockType)}</span>
                <span className="do-label">{b.label}</span>
                <span className="muted">{typeName(b.blockType)}</span>
                <span>{hhmm(b.startMinute)}</span>
                <span className="muted">{durationText(b.durationMinutes)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </DialogFrame>
  );
}
