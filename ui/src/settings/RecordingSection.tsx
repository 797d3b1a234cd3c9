import { useEffect, useState } from 'react';
import { dialog, invoke } from '../shell';
import { SelectMenu } from '../frame/controls/SelectMenu';
import { settingsStore, updateSettings } from '../frame/state';
import { useValue } from '../frame/store';
import {
  choiceValue,
  COMPLIANCE_BITRATES,
  COMPLIANCE_FORMATS,
  durationText,
  MIN_DISK_FREE,
  PROGRAM_BITRATES,
  PROGRAM_FORMATS,
  RETENTION_DAYS,
  SEGMENT_MINUTES,
  selectOptions,
  sizeText,
} from './recordingText';

export const RECORDER_POLL_MS = 1500;

interface RecorderStatus {
  programRecordingActive?: boolean;
  programTitle?: string | null;
  programFilePath?: string | null;
  programElapsedSecs?: number;
  programBytesWritten?: number;
  complianceLoggerActive?: boolean;
  complianceSegmentElapsedSecs?: number;
  complianceTotalElapsedSecs?: number;
  complianceSegmentsCount?: number;
  diskFreeBytes?: number;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const numOr0 = (v: unknown) => (typeof v === 'number' ? v : 0);

function Field({
  label,
  note,
  children,
}: {
  label: string;
  note?: string;
  children: React.ReactNode;
}) {
  return (
    <div className="settings-field">
      <span className="settings-field-label">{label}</span>
      {children}
      {note && <span className="settings-note">{note}</span>}
    </div>
  );
}

type Options = Parameters<typeof selectOptions>[0];

function Choice({
  field,
  options,
  disabled,
}: {
  field: string;
  options: Options;
  disabled?: boolean;
}) {
  const settings = useValue(settingsStore);
  const v = settings[field];
  return (
    <SelectMenu
      options={selectOptions(options)}
      value={v === null || v === undefined ? '' : String(v)}
      disabled={disabled}
      onChange={(chosen) => updateSettings({ [field]: choiceValue(options, chosen) })}
    />
  );
}

export function RecordingSection() {
  const settings = useValue(settingsStore);
  const [status, setStatus] = useState<RecorderStatus | null>(null);
  const [browsing, setBrowsing] = useState(false);

  useEffect(() => {
    let live = true;
    const poll = () =>
      invoke<RecorderStatus>('get_master_recorder_status').then(
        (s) => live && s && typeof s === 'object' && setStatus(s),
        () => {},
      );
    void poll();
    const timer = window.setInterval(poll, RECORDER_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);

  const browse = async (field: 'programRecordingDir' | 'complianceLoggerDir', title: string) => {
    setBrowsing(true);
    try {
      const path = await dialog.open({ directory: true, multiple: false, title });
      if (typeof path === 'string' && path !== '') updateSettings({ [field]: path });
    } catch (e) {
      console.error('Browse folder error:', e);
    } finally {
      setBrowsing(false);
    }
  };

  const programDir = str(settings.programRecordingDir);
  const complianceDir = str(settings.complianceLoggerDir);
  const programWav = settings.programRecordingFormat === 'wav';

  return (
    <div className="recording-section" data-testid="recording-section">
      <header className="settings-content-head">
        <h2>Recording &amp; Compliance Logger</h2>
        <p className="muted">
          Manage automated master show recordings and 24/7 statutory compliance logging with
          retention controls.
        </p>
      </header>

      <div className="settings-card">
        <div className="settings-card-head">
          <h3>Program Recording Options</h3>
          {status?.programRecordingActive && (
            <span className="settings-badge live">Live Recording</span>
          )}
        </div>
        <p className="muted">
          Specify the storage directory, format, and bitrate for recorded programs (configured per
          program in the Programming catalog).
        </p>
        {status?.programRecordingActive && (
          <div className="recording-live" data-testid="program-recording-live">
            <strong>{str(status.programTitle) || 'Program Session'}</strong>{' '}
            <span>({durationText(numOr0(status.programElapsedSecs))})</span>
            <div className="recording-path" title={str(status.programFilePath)}>
              {str(status.programFilePath) || 'Writing to disk...'}
            </div>
            <div>{sizeText(numOr0(status.programBytesWritten))} written</div>
          </div>
        )}
        <Field
          label="Recordings Directory"
          note="Master files are saved as <program_name>_<timestamp>.<ext>"
        >
          <div className="settings-row">
            <input
              readOnly
              aria-label="Recordings Directory"
              value={programDir || 'Default (Music/Zorvi/Recordings)'}
            />
            <button
              type="button"
              disabled={browsing}
              onClick={() =>
                void browse('programRecordingDir', 'Select Master Program Recordings Folder')
              }
            >
              Browse
            </button>
          </div>
        </Field>
        <Field label="Master Audio Format">
          <Choice field="programRecordingFormat" options={PROGRAM_FORMATS} />
        </Field>
        <Field
          label="Encoding Bitrate"
          note={programWav ? 'WAV utilizes uncompressed 16-bit PCM (1,536 kbps).' : undefined}
        >
          <Choice
            field="programRecordingBitrate"
            options={PROGRAM_BITRATES}
            disabled={programWav}
          />
        </Field>
      </div>

      <div className="settings-card">
        <div className="settings-card-head">
          <h3>24/7 Statutory Compliance Logger</h3>
          {status?.complianceLoggerActive && (
            <span className="settings-badge live">Continuous 24/7</span>
          )}
          <button
            type="button"
            className={settings.complianceLoggerEnabled ? 'primary' : ''}
            onClick={() =>
              updateSettings({ complianceLoggerEnabled: !settings.complianceLoggerEnabled })
            }
          >
            {settings.complianceLoggerEnabled
              ? 'Compliance Logger Enabled'
              : 'Compliance Logger Disabled'}
          </button>
        </div>
        <p className="muted">
          Continuous regulatory aircheck logging with automated rolling segmentation and safety disk
          purge.
        </p>
        {status && (
          <div className="compliance-figures" data-testid="compliance-figures">
            <div>
              <span>Active Segment</span>{' '}
              <strong>{durationText(numOr0(status.complianceSegmentElapsedSecs))}</strong>
            </div>
            <div>
              <span>Total Session Logged</span>{' '}
              <strong>{durationText(numOr0(status.complianceTotalElapsedSecs))}</strong>
            </div>
            <div>
              <span>Segments Rolled</span> <strong>{numOr0(status.complianceSegmentsCount)}</strong>
            </div>
            <div>
              <span>Available Free Disk</span>{' '}
              <strong>{sizeText(numOr0(status.diskFreeBytes))} Free</strong>
            </div>
          </div>
        )}
        <Field
          label="Compliance Archive Directory"
          note="Rolling segments are written as compliance_YYYY-MM-DD_HH-mm-ss.<ext>"
        >
          <div className="settings-row">
            <input
              readOnly
              aria-label="Compliance Archive Directory"
              value={complianceDir || 'Default (Music/Zorvi/Compliance)'}
            />
            <button
              type="button"
              disabled={browsing}
              onClick={() =>
                void browse('complianceLoggerDir', 'Select 24/7 Compliance Logs Folder')
              }
            >
              Browse
            </button>
          </div>
        </Field>
        <Field label="Compliance Audio Format">
          <Choice field="complianceLoggerFormat" options={COMPLIANCE_FORMATS} />
        </Field>
        <Field label="Bitrate">
          <Choice
            field="complianceLoggerBitrate"
            options={COMPLIANCE_BITRATES}
            disabled={settings.complianceLoggerFormat === 'wav'}
          />
        </Field>
        <Field label="Segment Duration" note="Rolling file duration before saving and rotating.">
          <Choice field="complianceLoggerSegmentMins" options={SEGMENT_MINUTES} />
        </Field>
        <Field
          label="Statutory Retention Period"
          note="Files older than this retention threshold are automatically pruned."
        >
          <Choice field="complianceLoggerRetentionDays" options={RETENTION_DAYS} />
        </Field>
        <Field
          label="Minimum Free Disk Safety Guard"
          note="If disk space falls below this safety limit, oldest compliance files will be purged first before logging pauses to protect host system stability."
        >
          <Choice field="minDiskFreeMb" options={MIN_DISK_FREE} />
        </Field>
      </div>
    </div>
  );
}
