import { useEffect, useState } from 'react';
import { onFrame } from '../../frame/frames';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { isInitializedStore } from '../../frame/stores';
import { useValue } from '../../frame/store';
import { listen, invoke } from '../../shell';
import { failureMessage } from '../../frame/commandFailure';
import { ContextMenu } from '../../frame/controls/ContextMenu';
import { DialogFrame } from '../../frame/controls/DialogFrame';
import { LevelSlider } from '../controls/LevelSlider';
import { SegmentMeter } from '../controls/SegmentMeter';
import { InputChainPanel } from '../dsp/ChainPanels';
import { inputSlots } from './inputsInstance';
import {
  MAX_SLOTS,
  duplicateOf,
  labelFromDevice,
  labelFromUrl,
  slotKind,
  slotName,
  slotRecord,
  type EditorFields,
  type SlotRow,
} from './inputsModel';

let meterSubscribed = false;

function useActivation(isInitialized: boolean): void {
  const ready = useValue(isInitializedStore);
  useEffect(() => {
    if (!(isInitialized || ready)) return;
    void inputSlots.load();
    if (meterSubscribed) return;
    meterSubscribed = true;
    let frame: (() => void) | null = null;
    listen('meter-update', (p) => {
      if (!inputSlots.onMeter(p) || frame) return;
      frame = onFrame(() => {
        frame?.();
        frame = null;
        inputSlots.meterFrame();
      });
    });
  }, [isInitialized, ready]);
}

// Drawn, not emoji: a studio machine may have no emoji font, and those draw as empty boxes.
function SlotIcon({ kind }: { kind: string }) {
  const path =
    kind === 'Stream'
      ? 'M8 9v6M5.2 6.2a4 4 0 0 0 0 5.6M10.8 6.2a4 4 0 0 1 0 5.6M3 4a7 7 0 0 0 0 10M13 4a7 7 0 0 1 0 10'
      : kind === 'Virtual'
        ? 'M2 5h9l-2-2M14 11H5l2 2M11 5l-2 2M5 11l2-2'
        : 'M6 2.5h4v7H6zM3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.5M5.5 14.5h5';
  return (
    <svg
      width="14"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={path} />
    </svg>
  );
}

interface Device {
  name: string;
  is_virtual?: boolean;
}

function InputSlotEditor() {
  const s = useValue(inputSlots.state);
  const { open, row } = s.editor;
  const [f, setF] = useState<EditorFields>({
    type: 'microphone',
    device: '',
    url: '',
    label: '',
    gain: 0.8,
  });
  const [devices, setDevices] = useState<Device[]>([]);
  const [loading, setLoading] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const loadDevices = () => {
    if (loading) return;
    setLoading(true);
    invoke('list_input_devices')
      .then((d) => setDevices(Array.isArray(d) ? (d as Device[]) : []))
      .catch(() => setDevices([]))
      .finally(() => setLoading(false));
  };
  useEffect(() => {
    if (!open) return;
    const start: EditorFields = row
      ? {
          type: row.slotType === 'stream' ? 'stream' : 'microphone',
          device: row.deviceName ?? '',
          url: row.url ?? '',
          label: row.label,
          gain: row.gain,
        }
      : { type: 'microphone', device: '', url: '', label: '', gain: 0.8 };
    setF(start);
    setSaveError(null);
    if (start.type === 'microphone') loadDevices();
  }, [open, row]);
  if (!open) return null;
  const others = s.rows.filter((r) => r.slotKey !== row?.slotKey);
  const dup = duplicateOf(f, others);
  const needed = f.type === 'microphone' ? f.device !== '' : f.url.trim() !== '';
  const inUse = (name: string) =>
    others.some((o) => o.slotType === 'microphone' && o.deviceName === name);
  const save = async () => {
    const record = slotRecord(
      f,
      row,
      s.rows.map((r) => r.slotKey),
      s.rows.length,
    );
    if (!record) return;
    try {
      await invoke('save_mic_slot', { slot: record });
    } catch (e) {
      console.error('save_mic_slot:', e);
      setSaveError(failureMessage(e));
      return;
    }
    inputSlots.closeEditor();
    await inputSlots.load();
  };
  return (
    <DialogFrame
      open
      title={row ? 'Configure Input' : 'Connect New Source'}
      onClose={() => inputSlots.closeEditor()}
      testId="slot-editor"
    >
      {!row && (
        <div className="type-switch" role="radiogroup">
          {(['microphone', 'stream'] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="radio"
              aria-checked={f.type === t}
              onClick={() => {
                setF({ ...f, type: t });
                if (t === 'microphone') loadDevices();
              }}
            >
              {t === 'microphone' ? 'Microphone / Line-In' : 'Remote Stream (HTTP)'}
            </button>
          ))}
        </div>
      )}
      {f.type === 'microphone' ? (
        <div className="field-label">
          <span>Hardware / Virtual Audio Device</span>
          {loading && <span className="spinner" aria-hidden />}
          <SelectMenu
            placeholder="Select audio device..."
            value={f.device || null}
            options={devices.map((d) => ({
              value: d.name,
              label:
                d.name +
                (d.is_virtual ? ' [Virtual Cable / App Audio]' : '') +
                (inUse(d.name) ? ' (In Use)' : ''),
              disabled: inUse(d.name),
            }))}
            onChange={(name) =>
              setF({ ...f, device: name, label: f.label === '' ? labelFromDevice(name) : f.label })
            }
          />
          {dup && <p className="editor-error">{dup}</p>}
          <p className="field-note">
            <strong>Desktop App Audio:</strong> To route audio from Spotify, YouTube, or Discord,
            select a virtual audio cable (e.g. <em>BlackHole</em> or <em>VB-Cable</em>) and set your
            app&apos;s sound output to that cable.
          </p>
        </div>
      ) : (
        <label className="field-label">
          Live Stream URL (HTTP / Icecast)
          <input
            type="text"
            className={dup ? 'invalid' : undefined}
            placeholder="http://stream.example.com:8000/live"
            value={f.url}
            onChange={(e) => {
              const url = e.currentTarget.value;
              const host = f.label === '' ? labelFromUrl(url) : null;
              setF({ ...f, url, label: host ?? f.label });
            }}
          />
          {dup && <p className="editor-error">{dup}</p>}
          <p className="field-note">
            <strong>Live Ingest:</strong> Direct HTTP/HTTPS audio streams (MP3, AAC, OGG) from
            Icecast, Shoutcast, or remote studios are decoded live by the desktop audio engine into
            this mixer fader.
          </p>
        </label>
      )}
      <label className="field-label">
        Identity Label
        <input
          type="text"
          placeholder="e.g. Master Vocal"
          value={f.label}
          onChange={(e) => setF({ ...f, label: e.currentTarget.value })}
        />
      </label>
      {saveError && (
        <p className="editor-error" role="alert">
          {saveError}
        </p>
      )}
      <div className="modal-buttons">
        <button type="button" onClick={() => inputSlots.closeEditor()}>
          Dismiss
        </button>
        <button
          type="button"
          className="primary"
          disabled={!needed || dup !== null}
          onClick={() => void save()}
        >
          {row ? 'Update Connection' : 'Initialize Input'}
        </button>
      </div>
    </DialogFrame>
  );
}

function SlotRowView({ row, badge }: { row: SlotRow; badge: boolean }) {
  const name = slotName(row);
  const kind = slotKind(row);
  const icon = <SlotIcon kind={kind} />;
  return (
    <div
      className={'slot-row' + (row.enabled ? ' on-air' : '')}
      data-testid="slot-row"
      data-slot={row.slotKey}
      onContextMenu={(e) => {
        e.preventDefault();
        inputSlots.openMenu(e.clientX, e.clientY, row.slotKey);
      }}
    >
      <span className="slot-icon" aria-hidden>
        {icon}
      </span>
      <div className="slot-name">
        <strong>{name}</strong>
        <span className="slot-kind">{kind}</span>
      </div>
      <LevelSlider
        value={row.gain}
        name={`Gain of ${name}`}
        onInput={(v) => inputSlots.setGain(row.slotKey, v)}
      />
      <div
        className="slot-meter"
        data-testid="slot-meter"
        data-lit={row.enabled && row.audioLevel > 0.01 ? true : undefined}
        title={row.enabled ? `Audio Level: ${Math.round(row.audioLevel * 100)}%` : 'Source muted'}
      >
        <SegmentMeter
          audioLevel={row.audioLevel}
          audioLevelL={row.audioLevelL}
          audioLevelR={row.audioLevelR}
          enabled={row.enabled}
        />
      </div>
      <button
        type="button"
        className={'slot-air' + (row.enabled ? ' on' : '')}
        title={
          row.enabled
            ? `Live: ${row.label} (Click to mute)`
            : `Muted: ${row.label} (Click to enable)`
        }
        aria-label={`Toggle ${row.label}`}
        aria-pressed={row.enabled}
        onClick={() => void inputSlots.toggle(row.slotKey)}
      >
        ●
      </button>
      <button
        type="button"
        className="slot-more"
        title="More Actions (Right-click row for context menu)"
        aria-label={`More actions for ${row.label}`}
        onClick={(e) => {
          e.stopPropagation();
          const r = e.currentTarget.getBoundingClientRect();
          inputSlots.openMenu(r.right, r.bottom + 4, row.slotKey);
        }}
      >
        ⋯{badge && <span className="dsp-dot" data-testid="dsp-dot" aria-hidden />}
      </button>
    </div>
  );
}

function SlotMenu() {
  const s = useValue(inputSlots.state);
  useEffect(() => {
    if (!s.menu) return;
    const close = () => inputSlots.closeMenu();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const t = window.setTimeout(() => {
      window.addEventListener('click', close);
      window.addEventListener('resize', close);
      window.addEventListener('keydown', onKey);
    });
    return () => {
      window.clearTimeout(t);
      window.removeEventListener('click', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [s.menu]);
  const row = s.menu && s.rows.find((r) => r.slotKey === s.menu!.key);
  if (!s.menu || !row) return null;
  const item = (label: string, act: () => void, extra?: React.ReactNode) => (
    <button type="button" role="menuitem" onClick={act}>
      {label}
      {extra}
    </button>
  );
  return (
    <ContextMenu x={s.menu.x} y={s.menu.y}>
      <div className="menu-header">
        <strong>{slotName(row)}</strong>{' '}
        <span>{row.enabled ? `${Math.round(row.gain * 100)}%` : 'MUTED'}</span>
      </div>
      {item(
        row.enabled ? 'Mute Source' : 'Enable Source',
        () => void inputSlots.toggle(row.slotKey),
      )}
      {item(
        'Voice DSP Chain...',
        () => inputSlots.openDsp(row),
        s.badges[row.slotKey] ? <span className="badge">Active</span> : null,
      )}
      {item('Configure Input...', () => inputSlots.openEditor(row))}
      <hr />
      {item('Delete Source', () => void inputSlots.remove(row.slotKey))}
    </ContextMenu>
  );
}

function DspDialog() {
  const s = useValue(inputSlots.state);
  const row = s.dsp;
  if (!row) return null;
  return (
    <DialogFrame
      open
      title={`Voice DSP • ${row.label || row.slotKey.toUpperCase() || 'Microphone'}`}
      maxWidth="700px"
      onClose={() => inputSlots.closeDsp()}
      testId="voice-dsp"
    >
      <InputChainPanel
        slotId={row.slotKey}
        onChange={(slotId, count, enabled) => inputSlots.setBadge(slotId, enabled && count > 0)}
      />
    </DialogFrame>
  );
}

export function InputSlotsPanel({
  isInitialized = false,
  collapsed,
  onCollapsedChange,
}: {
  isInitialized?: boolean;
  collapsed: boolean;
  onCollapsedChange(c: boolean): void;
}) {
  useActivation(isInitialized);
  const s = useValue(inputSlots.state);
  // The panel folds and unfolds itself as rows come and go; the workspace keeps the flag.
  useEffect(() => {
    if (s.collapsed !== collapsed) onCollapsedChange(s.collapsed);
  }, [s.collapsed]);
  useEffect(() => {
    if (s.collapsed !== collapsed) inputSlots.setCollapsed(collapsed);
  }, [collapsed]);
  const full = s.rows.length >= MAX_SLOTS;
  return (
    <section className={'input-slots' + (collapsed ? ' collapsed' : '')} data-testid="input-slots">
      <header className="panel-header">
        <div>
          <h3>Audio Inputs</h3>
          <span className="panel-caption">Live Sources</span>
        </div>
        <button
          type="button"
          aria-label="Add input slot"
          title={full ? 'Maximum 8 input slots reached' : 'Add input slot'}
          disabled={full}
          onClick={() => inputSlots.openEditor(null)}
        >
          +
        </button>
        <button
          type="button"
          className="fold-button"
          title={collapsed ? 'Expand' : 'Collapse'}
          aria-label={collapsed ? 'Expand Audio Inputs' : 'Collapse Audio Inputs'}
          onClick={() => onCollapsedChange(!collapsed)}
        >
          {collapsed ? '▸' : '▾'}
        </button>
      </header>
      {!collapsed && (
        <div className="slot-list">
          {s.rows.length === 0 ? (
            <div className="slot-empty">
              <p>No audio inputs configured</p>
              <button type="button" onClick={() => inputSlots.openEditor(null)}>
                + Add Input Source
              </button>
            </div>
          ) : (
            s.rows.map((r) => <SlotRowView key={r.slotKey} row={r} badge={!!s.badges[r.slotKey]} />)
          )}
        </div>
      )}
      <SlotMenu />
      <InputSlotEditor />
      <DspDialog />
    </section>
  );
}
