// The outputs editor's state and operations, apart from React so the rules about the open
// form, the unsaved new output and the saves can be followed step by step.
import type { BroadcastCfg, BroadcastOutputCfg } from '../../frame/broadcast/codec';
import { normaliseOutput } from '../../frame/broadcast/codec';
import { errorText, type BroadcastState } from '../../frame/broadcast/broadcastState';
import { valueStore, type ValueStore } from '../../frame/store';
import { isPcmType } from './catalogue';
import {
  chosenPreset,
  initialAddDialog,
  openWith,
  chooseType,
  fitBitrate,
  type AddDialogState,
} from './encoderLoad';
import type { EncoderPresets } from './encoderPresets';
import {
  editorDevices,
  newOutput,
  newOutputId,
  syncEncoder,
  type AudioDevice,
  type CategoryFilter,
  type EncoderPreset,
} from './outputsEditor';
import { validateOutput, type OutputField } from './validation';

export interface EditorState {
  openIndex: number | null;
  working: BroadcastOutputCfg | null;
  pendingId: string | null;
  /** The unsaved new output: shown by the editor only, never in the shared profile. */
  pending: BroadcastOutputCfg | null;
  error: string | null;
  /** The fields the last refused check names, with its text: marked while that text shows. */
  refused: { error: string; fields: readonly OutputField[] } | null;
  savingIndex: number | null;
  showPassword: boolean;
  showPassphrase: boolean;
  customGenre: boolean;
  metaExpanded: boolean;
  folderBusy: boolean;
  helpOpen: boolean;
  filter: CategoryFilter;
  devices: AudioDevice[];
  devicesLoading: boolean;
  addOpen: boolean;
  add: AddDialogState;
}

export interface EditorDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  broadcast: Pick<
    BroadcastState,
    | 'broadcastCfgStore'
    | 'broadcastStatusStore'
    | 'isStreamingStore'
    | 'liveOutputIdsStore'
    | 'isConnectingStore'
    | 'broadcastErrorStore'
    | 'applyStatus'
    | 'toggleOutputLive'
    | 'retryOutput'
  >;
  isInitialized: ValueStore<boolean>;
  presets: EncoderPresets;
  now(): number;
  random(): number;
  warn(...a: unknown[]): void;
}

const initialState = (): EditorState => ({
  openIndex: null,
  working: null,
  pendingId: null,
  pending: null,
  error: null,
  refused: null,
  savingIndex: null,
  showPassword: false,
  showPassphrase: false,
  customGenre: false,
  metaExpanded: false,
  folderBusy: false,
  helpOpen: false,
  filter: 'all',
  devices: [],
  devicesLoading: false,
  addOpen: false,
  add: initialAddDialog(),
});

const deepCopy = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

const metaSet = (o: BroadcastOutputCfg) =>
  o.output_type === 'shoutcast' ||
  Boolean(o.stream_name) ||
  Boolean(o.stream_description) ||
  Boolean(o.stream_genre) ||
  o.stream_public === true;

export type EditorController = ReturnType<typeof createEditorController>;

/** The rows the editor lists: the saved profile, then the unsaved new output if any. */
export function editorOutputs(
  cfg: BroadcastCfg,
  st: Pick<EditorState, 'pending'>,
): BroadcastOutputCfg[] {
  return st.pending ? [...cfg.outputs, st.pending] : cfg.outputs;
}

export function createEditorController(deps: EditorDeps) {
  const { broadcast: b } = deps;
  const state = valueStore<EditorState>(initialState());
  const patch = (p: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)) =>
    state.set((s) => ({ ...s, ...(typeof p === 'function' ? p(s) : p) }));
  const cfg = () => b.broadcastCfgStore.get();
  const setOutputs = (fn: (o: BroadcastOutputCfg[]) => BroadcastOutputCfg[]) =>
    b.broadcastCfgStore.set((c) => ({ ...c, outputs: fn(c.outputs) }));
  const isLive = (id: string) => b.isStreamingStore.get() && b.liveOutputIdsStore.get().has(id);
  const ready = () => deps.isInitialized.get() && !b.isConnectingStore.get();
  const listed = () => editorOutputs(cfg(), state.get());

  function dropPending(): void {
    if (state.get().pendingId === null) return;
    patch({ pendingId: null, pending: null });
  }

  async function saveProfile(position?: number): Promise<void> {
    if (position !== undefined) patch({ savingIndex: position });
    patch({ error: null });
    let failed = false;
    try {
      // The running encoder cannot change on air, so the profile keeps naming it.
      if (!b.isStreamingStore.get()) b.broadcastCfgStore.set(syncEncoder(cfg()));
      await deps.invoke('configure_broadcast', { config: cfg() });
      const back = (await deps.invoke('get_broadcast_config')) as BroadcastCfg | null;
      if (back && typeof back === 'object') b.broadcastCfgStore.set(back);
      b.applyStatus(await deps.invoke('get_broadcast_status'));
    } catch (e) {
      failed = true;
      patch({ error: errorText(e) });
    } finally {
      patch((s) => ({
        savingIndex: null,
        openIndex: position !== undefined && !failed ? null : s.openIndex,
      }));
    }
  }

  function openRow(index: number): void {
    const s = state.get();
    patch({ error: null, showPassword: false, showPassphrase: false, customGenre: false });
    let outputs = listed();
    let target = outputs[index];
    if (s.pendingId !== null && s.working?.id === s.pendingId) {
      dropPending();
      outputs = listed();
      index = target ? outputs.findIndex((o) => o.id === target.id) : -1;
      target = outputs[index];
    }
    if (!target) return;
    const enc = cfg().encoder;
    const working = normaliseOutput(
      deepCopy(target),
      enc.encoder_type || 'mp3',
      enc.bitrate_kbps || 128,
    );
    patch({ openIndex: index, working, metaExpanded: metaSet(working) });
  }

  function closeRow(): void {
    const s = state.get();
    if (s.pendingId !== null && s.working?.id === s.pendingId) dropPending();
    patch({
      error: null,
      showPassword: false,
      showPassphrase: false,
      customGenre: false,
      metaExpanded: false,
      openIndex: null,
      working: null,
    });
  }

  function addOutput(type: string, preset: EncoderPreset | null): void {
    patch({
      error: null,
      showPassword: false,
      showPassphrase: false,
      customGenre: false,
      metaExpanded: type === 'shoutcast',
    });
    dropPending();
    const out = newOutput(type, cfg().encoder, preset, newOutputId(deps.now(), deps.random));
    patch({
      pendingId: out.id,
      pending: out,
      openIndex: cfg().outputs.length,
      working: deepCopy(out),
    });
  }

  async function saveChanges(index: number): Promise<boolean> {
    const s = state.get();
    if (!s.working || s.openIndex !== index) return false;
    patch({ error: null });
    const candidate: BroadcastOutputCfg = { ...s.working, enabled: s.working.enabled ?? false };
    const others = listed().filter((_o, i) => i !== index);
    const refused = validateOutput(candidate, others);
    if (refused) {
      patch({
        error: refused.error,
        refused: { error: refused.error, fields: refused.fields },
        ...(refused.expandMetadata ? { metaExpanded: true } : {}),
      });
      return false;
    }
    const isNew = s.pendingId === candidate.id;
    if (isNew) {
      // It joins the shared profile only for this save; a refusal takes it back out.
      patch({ pendingId: null, pending: null });
      setOutputs((o) => [...o, candidate]);
    } else {
      setOutputs((o) => o.map((x, i) => (i === index ? candidate : x)));
    }
    await saveProfile(index);
    if (state.get().error !== null) {
      if (isNew) {
        setOutputs((o) => o.filter((x) => x.id !== candidate.id));
        patch({ pendingId: candidate.id, pending: candidate });
      }
      return false;
    }
    patch({ working: null, openIndex: null });
    return true;
  }

  async function deleteOutput(index: number): Promise<void> {
    const out = listed()[index];
    if (!out) return;
    if (isLive(out.id)) {
      deps.warn('Cannot remove output while it is broadcasting live');
      return;
    }
    patch({
      error: null,
      showPassword: false,
      showPassphrase: false,
      customGenre: false,
      working: null,
      openIndex: null,
    });
    if (state.get().pendingId === out.id) {
      patch({ pendingId: null, pending: null });
      return;
    }
    setOutputs((o) => o.filter((x) => x.id !== out.id));
    await saveProfile();
  }

  async function toggleLive(id: string): Promise<void> {
    if (!ready()) return;
    const s = state.get();
    const index = listed().findIndex((o) => o.id === id);
    // Stopping never depends on the form: its fields are locked on air and may not validate.
    if (
      !b.liveOutputIdsStore.get().has(id) &&
      s.openIndex !== null &&
      s.openIndex === index &&
      s.working
    ) {
      if (!(await saveChanges(index))) return;
    }
    // Only a saved output can go on air.
    if (state.get().pendingId === id) return;
    await b.toggleOutputLive(id);
  }

  async function retry(id: string): Promise<void> {
    if (!ready()) return;
    await b.retryOutput(id);
  }

  async function refreshDevices(): Promise<void> {
    patch({ devicesLoading: true });
    try {
      const list = editorDevices(await deps.invoke('list_audio_devices'));
      if (list) patch({ devices: list });
    } catch {
      // the last list stays
    } finally {
      patch({ devicesLoading: false });
    }
  }

  async function setStoredDevice(index: number, name: string): Promise<void> {
    const out = cfg().outputs[index];
    if (!out || isLive(out.id)) return;
    setOutputs((o) =>
      o.map((x, i) => {
        if (i !== index) return x;
        const next: BroadcastOutputCfg = { ...x, device_name: name };
        if (name === '') delete next.device_name;
        return next;
      }),
    );
    await saveProfile();
  }

  function edit(p: Record<string, unknown>): void {
    patch((s) => {
      if (!s.working) return {};
      const next: BroadcastOutputCfg = { ...s.working, ...p };
      for (const [k, v] of Object.entries(p)) if (v === undefined) delete next[k];
      return { working: next };
    });
  }

  /** Rewrites only a final ".mp3"/".opus", so "/stream" stays as typed. */
  function choosePreset(key: string): void {
    const w = state.get().working;
    if (!w) return;
    const [codec, rate] = key.split(':');
    const bitrate = parseInt(rate, 10);
    const ext = codec === 'opus' ? '.opus' : '.mp3';
    const swap = (v: unknown) => (typeof v === 'string' ? v.replace(/\.(mp3|opus)$/i, ext) : v);
    const p: Record<string, unknown> = {
      codec,
      codec_bitrate_kbps: bitrate,
      stream_bitrate_kbps: bitrate,
    };
    if (w.output_type === 'icecast') {
      p.content_type = codec === 'opus' ? 'audio/ogg' : 'audio/mpeg';
      if (w.mount) p.mount = swap(w.mount);
    }
    if (w.output_type === 'file' && w.file_path) p.file_path = swap(w.file_path);
    edit(p);
  }

  function openAdd(type?: string): void {
    patch((s) => ({ addOpen: true, add: openWith(s.add, type, deps.presets.store.get()) }));
  }
  function addChooseCategory(category: 'streaming' | 'pcm'): void {
    patch((s) => ({
      add: chooseType(
        { ...s.add, category },
        category === 'pcm' ? 'local_device' : 'icecast',
        deps.presets.store.get(),
      ),
    }));
  }
  function addChooseType(type: string): void {
    patch((s) => ({ add: chooseType(s.add, type, deps.presets.store.get()) }));
  }
  function addSet(p: Partial<AddDialogState>): void {
    patch((s) => ({ add: fitBitrate({ ...s.add, ...p }) }));
  }
  function confirmAdd(): void {
    const s = state.get();
    const type = s.add.type;
    if (!type) return;
    if (isPcmType(type)) {
      patch({ addOpen: false });
      addOutput(type, null);
      return;
    }
    const preset = chosenPreset(s.add, deps.presets.store.get());
    if (!preset) return;
    if (s.add.newPair) deps.presets.add(preset);
    patch({ addOpen: false });
    addOutput(type, { ...preset });
  }

  function onKey(key: string): void {
    if (key !== 'Escape') return;
    const s = state.get();
    if (s.helpOpen) patch({ helpOpen: false });
    else if (s.addOpen) patch({ addOpen: false });
  }

  function destroy(): void {
    dropPending();
  }

  return {
    state,
    patch,
    isLive,
    saveProfile,
    openRow,
    closeRow,
    addOutput,
    saveChanges,
    deleteOutput,
    toggleLive,
    retry,
    refreshDevices,
    setStoredDevice,
    edit,
    choosePreset,
    openAdd,
    addChooseCategory,
    addChooseType,
    addSet,
    confirmAdd,
    onKey,
    destroy,
  };
}
