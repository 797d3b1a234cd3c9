import { useCallback, useEffect, useRef, useState } from 'react';
import { SelectMenu } from '../../frame/controls/SelectMenu';
import { SortableItem, SortableList } from '../../frame/controls/sortable';
import { confirmDialog } from '../../frame/modals';
import { useValue } from '../../frame/store';
import { readCategories, type LibraryCategory } from '../../live/libraryPickerModel';
import { invoke } from '../../shell';
import {
  clampCount,
  FIELDS,
  kindOf,
  newCondition,
  newSlot,
  OPERATORS,
  ruleGroupsPayload,
  slotNumber,
  slotsLine,
  slotsOf,
  withField,
  type Condition,
  type Slot,
} from './playlistModel';
import { smartPlaylistStore, type SmartPlaylistRecord } from './smartPlaylistStore';

const SAVE_WAIT_MS = 400;
const READY_WAIT_MS = 100;

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

interface Draft {
  name: string;
  description: string;
  slots: Slot[];
  behaviour: Record<string, unknown>;
}

function payloadOf(draft: Draft, record: SmartPlaylistRecord, categories: LibraryCategory[]) {
  return {
    name: draft.name,
    description: draft.description,
    ruleMode: 'rules',
    ruleGroups: ruleGroupsPayload(draft.slots, categories),
    behaviour: draft.behaviour,
    scriptId: record.scriptId ?? null,
    fallbackId: record.fallbackId ?? null,
  };
}

export function SmartPlaylistEditor({
  id,
  onStandbyChanged,
  onDeleted,
}: {
  id: string;
  onStandbyChanged(): void;
  onDeleted(): void;
}) {
  const store = useValue(smartPlaylistStore.state);
  const [categories] = useState(() => readCategories(storage()));
  const [draft, setDraft] = useState<Draft>({
    name: '',
    description: '',
    slots: [],
    behaviour: { preferHarmonic: false },
  });
  const [standby, setStandby] = useState(false);
  const [ready, setReady] = useState(false);
  const [evaluating, setEvaluating] = useState(false);
  const [busy, setBusy] = useState(false);
  const lastId = useRef<string | null>(null);
  const timer = useRef<number | null>(null);
  const readyTimer = useRef<number | null>(null);
  // The newest draft and record, for timers and the flush at close.
  const cur = useRef({ draft, record: null as SmartPlaylistRecord | null, ready });
  cur.current.draft = draft;
  cur.current.ready = ready;

  const refresh = useCallback(async () => {
    const record = cur.current.record;
    if (!record) return;
    await smartPlaylistStore.save(record.id, payloadOf(cur.current.draft, record, categories));
    setEvaluating(true);
    await smartPlaylistStore.evaluate(record.id);
    setEvaluating(false);
  }, [categories]);

  // A save still waiting is sent now for its own record, so the last edit is never lost.
  const flush = useCallback(() => {
    if (timer.current === null) return;
    window.clearTimeout(timer.current);
    timer.current = null;
    const record = cur.current.record;
    if (record)
      void smartPlaylistStore.save(record.id, payloadOf(cur.current.draft, record, categories));
  }, [categories]);

  useEffect(() => {
    void smartPlaylistStore.load();
  }, []);

  useEffect(() => {
    void smartPlaylistStore.open(id);
    return flush;
  }, [id, flush]);

  useEffect(() => {
    const rec = store.editing;
    if (!rec || rec.id !== id) return;
    cur.current.record = rec;
    if (rec.id === lastId.current) {
      setStandby(!!rec.isStandby);
      return;
    }
    lastId.current = rec.id;
    setReady(false);
    cur.current.ready = false;
    setDraft({
      name: rec.name ?? '',
      description: rec.description ?? '',
      slots: slotsOf(rec.ruleGroups),
      behaviour: { ...(rec.behaviour ?? { preferHarmonic: false }) },
    });
    setStandby(!!rec.isStandby);
    if (readyTimer.current !== null) window.clearTimeout(readyTimer.current);
    readyTimer.current = window.setTimeout(() => {
      readyTimer.current = null;
      setReady(true);
      cur.current.ready = true;
      void refresh();
    }, READY_WAIT_MS);
  }, [store.editing, id, refresh]);

  useEffect(
    () => () => {
      if (readyTimer.current !== null) window.clearTimeout(readyTimer.current);
    },
    [],
  );

  /** Every edit of the draft: stored 400 ms after the last one. */
  const edit = (change: (d: Draft) => Draft) => {
    setDraft(change);
    if (!cur.current.ready) return;
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      void refresh();
    }, SAVE_WAIT_MS);
  };

  const editSlot = (i: number, change: (s: Slot) => Slot) =>
    edit((d) => ({ ...d, slots: d.slots.map((s, n) => (n === i ? change(s) : s)) }));
  const editCondition = (i: number, c: number, change: (x: Condition) => Condition) =>
    editSlot(i, (s) => ({
      ...s,
      conditions: s.conditions.map((x, n) => (n === c ? change(x) : x)),
    }));

  const toggleStandby = async () => {
    const record = cur.current.record;
    if (!record) return;
    const was = standby;
    setBusy(true);
    setStandby(!was);
    try {
      if (!was) await invoke('set_standby_source', { id: record.id, kind: 'smart' });
      else await invoke('clear_standby_source');
      await smartPlaylistStore.load();
      await smartPlaylistStore.open(record.id);
      onStandbyChanged();
    } catch (e) {
      console.error('Failed to toggle standby:', e);
      setStandby(was);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    const record = cur.current.record;
    if (!record) return;
    if (!(await confirmDialog('Are you sure you want to delete this smart playlist?'))) return;
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    await smartPlaylistStore.remove(record.id);
    onDeleted();
  };

  const open = store.editing && store.editing.id === id ? store.editing : null;
  if (!open)
    return store.loading ? (
      <div className="empty-state">Loading…</div>
    ) : (
      <div className="empty-state">
        <h3>No Playlist Selected</h3>
        <p>Select a smart playlist from the library to begin configuration</p>
      </div>
    );

  const slotIds = draft.slots.map((s) => s.id);
  return (
    <div className="smart-editor" data-testid="smart-editor">
      <div className="regular-head">
        <div>
          <input
            className="name-field"
            type="text"
            aria-label="Playlist name"
            placeholder="Untitled Smart Playlist"
            value={draft.name}
            onChange={(e) => {
              const name = e.target.value;
              edit((d) => ({ ...d, name }));
            }}
          />
          <p className="muted">{slotsLine(draft.slots.length)}</p>
        </div>
        <div className="regular-buttons">
          <button
            type="button"
            disabled={busy}
            title={
              standby
                ? 'Standby source active (Auto DJ backup)'
                : 'Click to activate as Auto DJ Standby source'
            }
            onClick={() => void toggleStandby()}
          >
            Standby {standby && <span className="badge">ON</span>}
          </button>
          <button
            type="button"
            title="Refresh Preview"
            aria-label="Refresh Preview"
            disabled={evaluating || store.loading}
            onClick={() => void refresh()}
          >
            {evaluating ? 'Evaluating...' : '⟳'}
          </button>
          <button
            type="button"
            title="Delete Smart Playlist"
            aria-label="Delete Smart Playlist"
            onClick={() => void remove()}
          >
            ✕
          </button>
        </div>
      </div>
      {store.error && (
        <div className="notice" role="alert" data-testid="smart-error">
          {store.error}
          <button type="button" onClick={() => smartPlaylistStore.clearError()}>
            Dismiss
          </button>
        </div>
      )}
      <div className="smart-columns">
        <div className="content-panel">
          <div className="content-panel-head">
            <div>
              <h3>Rotation Configuration</h3>
              <p className="muted">
                Sequence-based track selection with weighted heuristic scoring
              </p>
            </div>
            <button
              type="button"
              onClick={() => edit((d) => ({ ...d, slots: [...d.slots, newSlot(d.slots.length)] }))}
            >
              Add Rotation Slot
            </button>
          </div>
          <SortableList
            ids={slotIds}
            onMove={(from, to) =>
              edit((d) => {
                const slots = [...d.slots];
                const [moved] = slots.splice(from, 1);
                slots.splice(to, 0, moved);
                return { ...d, slots };
              })
            }
          >
            {draft.slots.map((slot, i) => (
              <SortableItem key={slot.id} id={slot.id} className="slot-card">
                {() => (
                  <>
                    {i > 0 && <div className="slot-divider">Then Next Slot</div>}
                    <div className="slot-head" data-testid="slot">
                      <strong>Slot {i + 1}</strong>
                      <span
                        className="slot-controls"
                        onPointerDown={(e) => e.stopPropagation()}
                        onKeyDown={(e) => e.stopPropagation()}
                      >
                        {slot.conditions.length > 1 && (
                          <>
                            <button
                              type="button"
                              className={slot.logic === 'and' ? 'active' : ''}
                              title="Match ALL conditions in this slot"
                              onClick={() => editSlot(i, (s) => ({ ...s, logic: 'and' }))}
                            >
                              All
                            </button>
                            <button
                              type="button"
                              className={slot.logic === 'or' ? 'active' : ''}
                              title="Match ANY condition in this slot"
                              onClick={() => editSlot(i, (s) => ({ ...s, logic: 'or' }))}
                            >
                              Any
                            </button>
                          </>
                        )}
                        <span>Tracks:</span>
                        <button
                          type="button"
                          aria-label="Decrease tracks"
                          onClick={() =>
                            editSlot(i, (s) => ({ ...s, count: clampCount(s.count - 1) }))
                          }
                        >
                          –
                        </button>
                        <input
                          type="number"
                          aria-label="Tracks"
                          value={slot.count}
                          onChange={(e) => {
                            const v = e.target.value;
                            editSlot(i, (s) => ({ ...s, count: clampCount(v) }));
                          }}
                        />
                        <button
                          type="button"
                          aria-label="Increase tracks"
                          onClick={() =>
                            editSlot(i, (s) => ({ ...s, count: clampCount(s.count + 1) }))
                          }
                        >
                          +
                        </button>
                        {draft.slots.length > 1 && (
                          <button
                            type="button"
                            aria-label="Remove rotation slot"
                            title="Remove Slot"
                            onClick={() =>
                              edit((d) => ({ ...d, slots: d.slots.filter((_, n) => n !== i) }))
                            }
                          >
                            ✕
                          </button>
                        )}
                      </span>
                    </div>
                    <div
                      className="conditions"
                      onPointerDown={(e) => e.stopPropagation()}
                      onKeyDown={(e) => e.stopPropagation()}
                    >
                      {slot.conditions.length === 0 && (
                        <button
                          type="button"
                          onClick={() =>
                            editSlot(i, (s) => ({ ...s, conditions: [newCondition()] }))
                          }
                        >
                          Add search condition
                        </button>
                      )}
                      {slot.conditions.map((c, n) => (
                        <ConditionRow
                          key={n}
                          condition={c}
                          categories={categories}
                          onChange={(change) => editCondition(i, n, change)}
                          onAdd={() =>
                            editSlot(i, (s) => ({
                              ...s,
                              conditions: [...s.conditions, newCondition()],
                            }))
                          }
                          onRemove={() =>
                            editSlot(i, (s) => ({
                              ...s,
                              conditions: s.conditions.filter((_, x) => x !== n),
                            }))
                          }
                        />
                      ))}
                    </div>
                  </>
                )}
              </SortableItem>
            ))}
          </SortableList>
        </div>
        <div className="content-panel preview-panel" data-testid="smart-preview">
          <div className="content-panel-head">
            <h3>Engine Preview</h3>
            <span className="badge">{store.previewTracks.length} Matched</span>
          </div>
          {evaluating ? (
            <p className="muted">Analyzing Library...</p>
          ) : store.previewTracks.length === 0 ? (
            <p className="muted">No tracks match these rules</p>
          ) : (
            <>
              <ul className="preview-rows">
                {store.previewTracks.map((t, p) => {
                  const n = slotNumber(t as { slotIndex?: unknown }, draft.slots, p);
                  return (
                    <li key={`${t.path}_${p}`} className="preview-row" data-testid="preview-row">
                      <span className="slot-badge" title={`Matched by Slot ${n}`}>
                        SLOT {n}
                      </span>
                      <span className="row-title">{t.title}</span>
                      <span className="row-sub">{t.artist || 'Unknown Artist'}</span>
                      {typeof t.bpm === 'number' && t.bpm > 0 && (
                        <span className="badge">{Math.round(t.bpm)} BPM</span>
                      )}
                      {typeof t.musicalKey === 'string' && t.musicalKey !== '' && (
                        <span className="badge">{t.musicalKey}</span>
                      )}
                    </li>
                  );
                })}
              </ul>
              <p className="muted">2 Rotation Cycles Shown • Sequence Loops Continuously</p>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

function ConditionRow({
  condition: c,
  categories,
  onChange,
  onAdd,
  onRemove,
}: {
  condition: Condition;
  categories: LibraryCategory[];
  onChange(change: (c: Condition) => Condition): void;
  onAdd(): void;
  onRemove(): void;
}) {
  const kind = kindOf(c.field);
  const listOp = c.operator === 'isOneOf' || c.operator === 'isNotOneOf';
  return (
    <div className="condition-row" data-testid="condition">
      <SelectMenu
        size="sm"
        options={FIELDS.map((f) => ({ value: f.field, label: f.label }))}
        value={c.field}
        onChange={(field) => onChange((x) => withField(x, field))}
      />
      <SelectMenu
        size="sm"
        options={OPERATORS[kind].map((o) => ({ value: o.value, label: o.label }))}
        value={c.operator}
        onChange={(operator) => onChange((x) => ({ ...x, operator }))}
      />
      {kind === 'yesno' ? (
        <SelectMenu
          size="sm"
          options={[
            { value: 'true', label: 'True / Yes' },
            { value: 'false', label: 'False / No' },
          ]}
          value={c.value}
          onChange={(value) => onChange((x) => ({ ...x, value }))}
        />
      ) : kind === 'category' ? (
        <SelectMenu
          size="sm"
          placeholder="Select Category..."
          options={categories.map((cat) => ({ value: cat.name, label: cat.name }))}
          value={c.value || null}
          onChange={(value) => onChange((x) => ({ ...x, value }))}
        />
      ) : (
        <input
          type="text"
          aria-label="Value"
          placeholder={listOp ? 'val1, val2, …' : 'Search value...'}
          value={c.value}
          onChange={(e) => {
            const value = e.target.value;
            onChange((x) => ({ ...x, value }));
          }}
        />
      )}
      {c.operator === 'between' && (
        <input
          type="text"
          aria-label="To"
          placeholder="To"
          value={c.value2 ?? ''}
          onChange={(e) => {
            const value2 = e.target.value;
            onChange((x) => ({ ...x, value2 }));
          }}
        />
      )}
      <button type="button" aria-label="Add condition" title="Add search condition" onClick={onAdd}>
        ＋
      </button>
      <button
        type="button"
        aria-label="Remove condition"
        title="Remove condition"
        onClick={onRemove}
      >
        ✕
      </button>
    </div>
  );
}
