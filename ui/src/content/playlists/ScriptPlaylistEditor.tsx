import { useEffect, useRef, useState } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { confirmDialog } from '../../frame/modals';
import { useValue } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import { invoke } from '../../shell';
import { automationScriptStore, type AutomationScriptSummary } from './automationScriptStore';
import { durationText, SCRATCHPAD, type PlaylistEntry } from './playlistModel';
import { smartPlaylistStore } from './smartPlaylistStore';

export interface ScriptRunResult {
  success: boolean;
  error?: { message: string; line?: number | null } | null;
  previewTracks: PlaylistEntry[];
  logs: string[];
  executionMs: number;
}

interface Held {
  name: string;
  description: string;
  scriptId: string | null;
  behaviour: Record<string, unknown>;
  isStandby: boolean;
}

export function ScriptPlaylistEditor({
  id,
  onStandbyChanged,
  onDeleted,
}: {
  id: string;
  onStandbyChanged(): void;
  onDeleted(): void;
}) {
  const store = useValue(smartPlaylistStore.state);
  const [scripts, setScripts] = useState<AutomationScriptSummary[]>([]);
  const [held, setHeld] = useState<Held>({
    name: '',
    description: '',
    scriptId: null,
    behaviour: { preferHarmonic: false },
    isStandby: false,
  });
  const [source, setSource] = useState(SCRATCHPAD);
  const [result, setResult] = useState<ScriptRunResult | null>(null);
  const [running, setRunning] = useState(false);
  const [outputOpen, setOutputOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState(false);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      await smartPlaylistStore.load();
      await automationScriptStore.load();
      setScripts(automationScriptStore.state.get().scripts);
    })();
  }, []);

  useEffect(() => {
    void smartPlaylistStore.open(id);
  }, [id]);

  // Every change of the store while a record is open brings its stored values back.
  useEffect(() => {
    const rec = store.editing;
    if (!rec || rec.id !== id) return;
    setHeld({
      name: rec.name ?? '',
      description: rec.description ?? '',
      scriptId: typeof rec.scriptId === 'string' ? rec.scriptId : null,
      behaviour: { ...(rec.behaviour ?? { preferHarmonic: false }) },
      isStandby: !!rec.isStandby,
    });
  }, [store, id]);

  const open = store.editing && store.editing.id === id ? store.editing : null;

  const preview = async () => {
    if (running) return;
    setRunning(true);
    setResult(null);
    setOutputOpen(true);
    try {
      setResult(
        await invoke<ScriptRunResult>('preview_automation_script', {
          source,
          targetPlaylistId: null,
        }),
      );
    } catch (e) {
      setResult({
        success: false,
        error: { message: failureMessage(e) },
        previewTracks: [],
        logs: [],
        executionMs: 0,
      });
    } finally {
      setRunning(false);
    }
  };

  const save = async () => {
    if (!open) return;
    setSaving(true);
    const payload: Record<string, unknown> = {
      name: held.name,
      description: held.description,
      ruleMode: 'script',
      ruleGroups: [],
      behaviour: held.behaviour,
    };
    if (held.scriptId) payload.scriptId = held.scriptId;
    await smartPlaylistStore.save(open.id, payload);
    setSaving(false);
  };

  const toggleStandby = async (on: boolean) => {
    if (!open) return;
    setBusy(true);
    setHeld((h) => ({ ...h, isStandby: on }));
    try {
      if (on) await invoke('set_standby_source', { id: open.id, kind: 'smart' });
      else await invoke('clear_standby_source');
      await smartPlaylistStore.load();
      await smartPlaylistStore.open(open.id);
      onStandbyChanged();
    } catch {
      // The box keeps the operator's click until the record is next taken from the store.
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!open) return;
    if (!(await confirmDialog('Are you sure you want to delete this script playlist?'))) return;
    await smartPlaylistStore.remove(open.id);
    onDeleted();
  };

  if (!open)
    return store.loading ? (
      <div className="empty-state">Loading…</div>
    ) : (
      <div className="empty-state">
        <h3>No Script Playlist Selected</h3>
        <p>Select a script-mode playlist to begin runtime configuration</p>
      </div>
    );

  return (
    <div className="script-editor" data-testid="script-editor">
      <div className="regular-head">
        <div>
          <h2>
            {open.name || 'Untitled Script Playlist'} <span className="badge">Script Engine</span>
          </h2>
          <p className="muted">zorvi Script Scratchpad • Dynamic Runtime Execution</p>
        </div>
        <div className="regular-buttons">
          <label className="toggle" title="Automatically activate this source as Auto DJ standby">
            <input
              type="checkbox"
              disabled={busy}
              checked={held.isStandby}
              onChange={(e) => void toggleStandby(e.target.checked)}
            />
            <span>Standby</span>
          </label>
          <button type="button" title="Run Script Preview" onClick={() => void preview()}>
            {running ? 'Running...' : 'Preview'}
          </button>
          <button type="button" title="Save State" disabled={saving} onClick={() => void save()}>
            {saving ? 'Storing...' : 'Save'}
          </button>
          <button
            type="button"
            title="Delete Script Playlist"
            aria-label="Delete Script Playlist"
            onClick={() => void remove()}
          >
            ✕
          </button>
        </div>
      </div>
      {store.error && (
        <div className="notice" role="alert" data-testid="script-error">
          {store.error}
          <button type="button" onClick={() => smartPlaylistStore.clearError()}>
            Dismiss
          </button>
        </div>
      )}
      <div className="smart-columns">
        <div className="content-panel">
          <h3>Runtime Composition</h3>
          <p className="muted">Direct library access via the zorvi automation API</p>
          <label className="field">
            <span>Evaluation Script</span>
            <SelectMenu
              placeholder="— choose a saved script —"
              options={[
                { value: '', label: '— choose a saved script —' },
                ...scripts.map((s) => ({ value: s.id, label: s.name })),
              ]}
              value={held.scriptId}
              onChange={(v) => setHeld((h) => ({ ...h, scriptId: v === '' ? null : v }))}
            />
          </label>
          <div className="content-panel-head">
            <h3>Scratchpad Editor</h3>
            <span className="muted">UTF-8 / zorvi-v1</span>
          </div>
          <textarea
            className="scratchpad"
            aria-label="Scratchpad"
            spellCheck={false}
            rows={8}
            placeholder={SCRATCHPAD}
            value={source}
            onChange={(e) => setSource(e.target.value)}
          />
          <h3>Runtime Behavior</h3>
          <label className="toggle">
            <input
              type="checkbox"
              role="switch"
              checked={held.behaviour.preferHarmonic === true}
              onChange={(e) => {
                const preferHarmonic = e.target.checked;
                setHeld((h) => ({ ...h, behaviour: { ...h.behaviour, preferHarmonic } }));
              }}
            />
            <span>Prefer Harmonic Transitions</span>
          </label>
        </div>
        {outputOpen && (
          <div className="content-panel preview-panel" data-testid="script-output">
            <div className="content-panel-head">
              <h3>Output Preview</h3>
              <button
                type="button"
                aria-label="Close preview"
                title="Close preview"
                onClick={() => setOutputOpen(false)}
              >
                ✕
              </button>
            </div>
            <ScriptOutput running={running} result={result} />
          </div>
        )}
      </div>
    </div>
  );
}

function ScriptOutput({ running, result }: { running: boolean; result: ScriptRunResult | null }) {
  if (running) return <p className="muted">Executing Script...</p>;
  if (!result) return <p className="muted">Run a preview to see results</p>;
  if (!result.success) {
    if (!result.error) return null;
    const line = result.error.line;
    return (
      <div className="script-failure" role="alert">
        <strong>Execution Failed</strong>
        {typeof line === 'number' && line !== 0 && (
          <span className="badge">
            LINE <span data-testid="error-line">{line}</span>
          </span>
        )}
        <p data-testid="error-message">{result.error.message}</p>
      </div>
    );
  }
  return (
    <div className="script-success">
      <p>
        Matched Tracks <strong data-testid="matched-count">{result.previewTracks.length}</strong>
      </p>
      <p>
        Execution Time <strong>{result.executionMs}ms</strong>
      </p>
      <h4>Composition Result</h4>
      <ol className="preview-rows">
        {result.previewTracks.map((t, i) => (
          <li key={`${t.path}_${i}`} className="preview-row">
            <span>{i + 1}</span>
            <span className="row-title">{t.title}</span>
            <span className="row-sub">{t.artist || 'Unknown Artist'}</span>
            <span className="time">{durationText(t.durationSecs)}</span>
          </li>
        ))}
      </ol>
      {result.logs.length > 0 && (
        <>
          <h4>Execution Logs</h4>
          <ul className="script-logs" data-testid="script-logs">
            {result.logs.map((l, i) => (
              <li key={i}>{l}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
