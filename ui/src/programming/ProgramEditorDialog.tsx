import { useRef, useState } from 'react';
import { DialogFrame } from '../frame/controls/DialogFrame';
import { invoke } from '../shell';
import {
  CATEGORIES,
  COLOURS,
  IMAGE_TYPES,
  MAX_ARTWORK_BYTES,
  NEW_FIELDS,
  drawableArtwork,
  fieldsOf,
  programRecord,
  type EditorFields,
  type StationProgram,
} from './programs';

export interface ProgramEditorProps {
  editing: StationProgram | null;
  known: readonly StationProgram[];
  onSaved(): void;
  onClose(): void;
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(new Error('read'));
    r.readAsDataURL(file);
  });
}

export function ProgramEditorDialog({ editing, known, onSaved, onClose }: ProgramEditorProps) {
  const [f, setF] = useState<EditorFields>(() => (editing ? fieldsOf(editing) : NEW_FIELDS));
  const [saving, setSaving] = useState(false);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<EditorFields>) => setF((c) => ({ ...c, ...patch }));
  const categories = CATEGORIES.includes(f.category) ? CATEGORIES : [f.category, ...CATEGORIES];

  const pickImage = async (file: File | undefined) => {
    if (!file) return;
    // Refused before reading: the record would carry it inline in every list answer.
    if (file.size > MAX_ARTWORK_BYTES) {
      setError('Image is too large (max 8MB)');
      return;
    }
    setReading(true);
    try {
      set({ artwork: await readAsDataUrl(file) });
      setError('');
    } catch (e) {
      setError(
        e instanceof Error && e.message === 'read'
          ? 'Failed to read image file'
          : 'Failed to upload artwork',
      );
    } finally {
      setReading(false);
    }
  };

  const save = async () => {
    if (f.title.trim() === '') {
      setError('Program title is required.');
      return;
    }
    setSaving(true);
    setError('');
    try {
      await invoke('save_program', { program: programRecord(f, editing, known, Date.now()) });
      onSaved();
      onClose();
    } catch (e) {
      console.error('Failed to save program', e);
      setError('Failed to save program');
    } finally {
      setSaving(false);
    }
  };

  return (
    <DialogFrame
      open
      title={editing ? 'Edit Station Program' : 'Add Station Program'}
      maxWidth="560px"
      onClose={onClose}
      testId="program-editor-dialog"
    >
      <div
        className="pe-body"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <p className="muted">Configure canonical show details for broadcast and scheduling.</p>
        <label className="qa-field">
          Program Title *
          <input
            placeholder="e.g. The Morning Rush"
            value={f.title}
            onChange={(e) => set({ title: e.target.value })}
          />
        </label>
        <label className="qa-field">
          Host / RJ Name
          <input
            placeholder="e.g. Nova & Kai"
            value={f.host}
            onChange={(e) => set({ host: e.target.value })}
          />
        </label>
        <div className="bd-row">
          <label className="qa-field">
            Category / Genre
            <select value={f.category} onChange={(e) => set({ category: e.target.value })}>
              {categories.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          </label>
          <label className="qa-field">
            Default Duration (Minutes)
            <input
              type="number"
              min={15}
              step={15}
              value={Number.isFinite(f.duration) ? f.duration : ''}
              onChange={(e) =>
                set({ duration: e.target.value === '' ? 0 : Number(e.target.value) })
              }
            />
          </label>
        </div>
        <label className="qa-field">
          Description
          <textarea
            rows={3}
            placeholder="Tell listeners what this show is about..."
            value={f.description}
            onChange={(e) => set({ description: e.target.value })}
          />
        </label>
        <div className="pe-switch">
          <div>
            <div>Record Program Sessions</div>
            <div className="muted">
              Automatically record broadcast master audio to disk whenever this program is on-air.
            </div>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={f.autoRecord}
            title="Toggle automatic program recording"
            aria-label="Toggle automatic program recording"
            className={`switch${f.autoRecord ? ' on' : ''}`}
            onClick={() => set({ autoRecord: !f.autoRecord })}
          />
        </div>
        <div className="qa-field">
          Program Artwork &amp; Cover Image
          <div className="pe-art">
            <button type="button" disabled={reading} onClick={() => fileInput.current?.click()}>
              {reading ? 'Uploading…' : 'Select Image'}
            </button>
            <input
              ref={fileInput}
              type="file"
              accept={IMAGE_TYPES}
              hidden
              data-testid="artwork-file"
              onChange={(e) => {
                void pickImage(e.target.files?.[0]);
                e.target.value = '';
              }}
            />
            <input
              placeholder="Or paste image URL or file path..."
              value={f.artwork}
              onChange={(e) => set({ artwork: e.target.value })}
            />
          </div>
          {f.artwork && (
            <div className="pe-preview">
              {drawableArtwork(f.artwork) && <img src={f.artwork} alt="" />}
              <span>Cover Image Attached</span>
              <span className="muted">
                {f.artwork.startsWith('data:') ? '(Attached Local Image)' : f.artwork}
              </span>
              <button type="button" onClick={() => set({ artwork: '' })}>
                Remove
              </button>
            </div>
          )}
          <span className="muted">
            PNG, JPG or WebP (max 8MB). Shown during live broadcasts and in now playing telemetry.
          </span>
        </div>
        <div className="qa-field">
          Schedule &amp; Badge Color
          <div className="pe-swatches">
            {COLOURS.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={`Select color ${c}`}
                aria-pressed={f.color === c}
                className={`pe-swatch${f.color === c ? ' selected' : ''}`}
                style={{ background: c }}
                onClick={() => set({ color: c })}
              />
            ))}
          </div>
        </div>
        {error && (
          <p className="qa-warning" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" disabled={saving} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={saving} onClick={() => void save()}>
            {saving ? 'Saving...' : editing ? 'Save Changes' : 'Create Program'}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
