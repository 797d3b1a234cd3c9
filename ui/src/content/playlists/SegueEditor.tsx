import { useEffect, useState } from 'react';
import { DialogFrame } from '../../frame/controls/DialogFrame';
import { newId } from '../../frame/ids';
import { confirmDialog } from '../../frame/modals';
import { failureMessage } from '../../frame/commandFailure';
import { live } from '../../live/liveInstance';
import { invoke } from '../../shell';
import {
  durationText,
  overlapPercent,
  SEGUE_MAX,
  segueConfig,
  segueReadout,
  type PlaylistDetail,
  type PlaylistEntry,
} from './playlistModel';
import { runSeguePreview } from './seguePreview';

export const REPLACE_DECKS_QUESTION = 'The preview replaces what is on decks A and B. Continue?';

function Strip({ color }: { color: string }) {
  const points = Array.from(
    { length: 60 },
    (_, i) => `${i * 5},${20 + Math.sin(i * 0.7) * 12 * Math.cos(i * 0.13)}`,
  ).join(' ');
  return (
    <svg className="segue-strip" viewBox="0 0 300 40" preserveAspectRatio="none" aria-hidden>
      <polyline points={points} fill="none" stroke={color} strokeWidth="2" />
    </svg>
  );
}

function EntryLine({ label, entry }: { label: string; entry: PlaylistEntry | undefined }) {
  return (
    <div className="segue-entry">
      <div className="muted">{label}</div>
      {entry && (
        <div>
          {entry.title}
          {entry.artist ? ` — ${entry.artist}` : ''}{' '}
          <span className="time">{durationText(entry.durationSecs)}</span>
        </div>
      )}
    </div>
  );
}

export function SegueEditor({
  playlistId,
  index,
  onClose,
  onSaved,
}: {
  playlistId: string;
  index: number;
  onClose(): void;
  onSaved(index: number, overlapMs: number): void;
}) {
  const [entries, setEntries] = useState<{ out?: PlaylistEntry; in?: PlaylistEntry }>({});
  const [f, setF] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [previewing, setPreviewing] = useState(false);
  const [strips, setStrips] = useState(false);

  useEffect(() => {
    setError(null);
    setSaved(false);
    invoke<PlaylistDetail>('get_playlist', { id: playlistId }).then(
      (d) => {
        const out = d.entries[index];
        setEntries({ out, in: d.entries[index + 1] });
        setF(out?.crossfadeOverride ? out.crossfadeOverride.overlapMs / 1000 : 0);
      },
      (e) => setError(failureMessage(e)),
    );
    const t = window.setTimeout(() => setStrips(true), 80);
    return () => window.clearTimeout(t);
  }, [playlistId, index]);

  const save = async () => {
    setSaving(true);
    setError(null);
    setSaved(false);
    const config = segueConfig(f);
    try {
      await invoke('set_entry_crossfade', { playlistId, index, config });
      setSaved(true);
      onSaved(index, config?.overlapMs ?? 0);
    } catch (e) {
      setError(failureMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const preview = async () => {
    if (!entries.out || !entries.in || previewing) return;
    const decks = live.state.get().decks;
    if ((decks.A.playing || decks.B.playing) && !(await confirmDialog(REPLACE_DECKS_QUESTION)))
      return;
    setPreviewing(true);
    setError(null);
    try {
      await runSeguePreview(
        {
          loadToDeck: (item, deck) => live.loadToDeck(item, deck),
          waitForLoad: (deck) => live.waitForLoad(deck),
          invoke: (cmd, args) => invoke(cmd as 'seek_deck', args),
          sleep: (ms) => new Promise((r) => window.setTimeout(r, ms)),
          newId,
        },
        entries.out,
        entries.in,
        f,
      );
    } catch (e) {
      setError(failureMessage(e));
    } finally {
      setPreviewing(false);
    }
  };

  return (
    <DialogFrame open title="Segue Editor" maxWidth="560px" onClose={onClose} testId="segue-editor">
      <p className="muted">Adjust crossfade / transition point</p>
      <EntryLine label={`Track ${index + 1} (outgoing)`} entry={entries.out} />
      {strips && <Strip color="#4a8cff" />}
      <label className="field">
        <span>Segue Start</span>
        <input
          type="range"
          aria-label="Segue Start"
          min={0}
          max={SEGUE_MAX}
          step={0.5}
          value={f}
          onChange={(e) => setF(Number(e.target.value))}
        />
        <span data-testid="segue-readout">{segueReadout(f)}</span>
      </label>
      <div className="segue-timeline">
        <span>A ends</span>
        {f > 0 && (
          <span className="segue-overlap" style={{ width: `${overlapPercent(f)}%` }}>
            {durationText(f)}
          </span>
        )}
        <span>B starts</span>
      </div>
      <EntryLine label={`Track ${index + 2} (incoming)`} entry={entries.in} />
      {strips && <Strip color="#35c46a" />}
      {error && (
        <p className="notice" role="alert" data-testid="segue-error">
          {error}
        </p>
      )}
      {saved && <p className="saved">Segue saved.</p>}
      <div className="modal-buttons">
        <button
          type="button"
          disabled={previewing || !entries.out || !entries.in}
          onClick={() => void preview()}
        >
          {previewing ? 'Previewing…' : 'Preview'}
        </button>
        <button
          type="button"
          className="primary"
          disabled={saving}
          aria-busy={saving}
          onClick={() => void save()}
        >
          Save Segue
        </button>
      </div>
    </DialogFrame>
  );
}
