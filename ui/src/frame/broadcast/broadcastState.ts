// The page's one picture of the broadcast: the profile, the last status, which outputs are
// live and whether one is being switched; loaded once the engine is ready and kept current
// by polling.
import { derivedStore, valueStore, type ValueStore } from '../store';
import {
  inferOutputBitrate,
  inferOutputCodec,
  isStreamingKind,
  normaliseOutput,
  type BroadcastCfg,
  type BroadcastStatus,
  type OutputStatus,
} from './codec';

export const STATUS_POLL_MS = 1500;

export interface OutputEntry {
  id: string;
  label: string;
  output_type: string;
  enabled: boolean;
}

export interface BroadcastDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  setInterval(fn: () => void, ms: number): unknown;
}

export function initialBroadcastCfg(): BroadcastCfg {
  return {
    encoder: {
      encoder_type: 'mp3',
      bitrate_kbps: 128,
      quality: 3,
      bits_per_sample: 16,
      bit_depth: 16,
    },
    outputs: [],
  };
}

export function initialBroadcastStatus(): BroadcastStatus {
  return {
    running: false,
    encoder_type: 'mp3',
    output_count: 0,
    enabled_output_count: 0,
    outputs: [],
  };
}

/** The operator text for a streaming output whose codec the running encoder cannot feed. */
export function codecMismatchText(label: string, needs: string, running: string): string {
  return (
    `"${label}" needs ${needs.toUpperCase()} but the running broadcast encodes ` +
    `${running.toUpperCase()}. Take the other outputs off air first.`
  );
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

export interface BroadcastState {
  broadcastCfgStore: ValueStore<BroadcastCfg>;
  broadcastOutputsStore: ValueStore<OutputEntry[]>;
  broadcastStatusStore: ValueStore<BroadcastStatus>;
  /** The status's outputs without their byte counts: replaced only when something shown changes. */
  outputStatesStore: ValueStore<readonly OutputStatus[]>;
  isStreamingStore: ValueStore<boolean>;
  liveOutputIdsStore: ValueStore<ReadonlySet<string>>;
  isConnectingStore: ValueStore<boolean>;
  broadcastErrorStore: ValueStore<string | null>;
  applyStatus(status: unknown): void;
  loadBroadcastState(): Promise<void>;
  startStatusPolling(): void;
  refreshBroadcastStatus(): Promise<void>;
  toggleOutputLive(id: string): Promise<void>;
  retryOutput(id: string): Promise<void>;
  /** The refusal text when the running encoder cannot feed this output, else null. */
  onAirCodecRefusal(id: string): string | null;
}

function asStatus(v: unknown): BroadcastStatus | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const s = v as Partial<BroadcastStatus>;
  return {
    ...initialBroadcastStatus(),
    ...s,
    running: s.running === true,
    outputs: Array.isArray(s.outputs) ? s.outputs : [],
  };
}

export function createBroadcastState(deps: BroadcastDeps): BroadcastState {
  const broadcastCfgStore = valueStore<BroadcastCfg>(initialBroadcastCfg());
  const broadcastOutputsStore = derivedStore([broadcastCfgStore], () =>
    broadcastCfgStore.get().outputs.map((o) => ({
      id: o.id,
      label: o.label,
      output_type: o.output_type,
      enabled: o.enabled,
    })),
  );
  const broadcastStatusStore = valueStore<BroadcastStatus>(initialBroadcastStatus());
  const outputStatesStore = valueStore<readonly OutputStatus[]>([]);
  const isStreamingStore = valueStore(false);
  const liveOutputIdsStore = valueStore<ReadonlySet<string>>(new Set());
  const isConnectingStore = valueStore(false);
  const broadcastErrorStore = valueStore<string | null>(null);
  let polling = false;
  // Bumped as a switch begins and as it ends: a poll answered across one may describe the
  // studio before the switch, so its answer is dropped and the next poll is taken instead.
  let switches = 0;

  function applyStatus(received: unknown): void {
    const status = asStatus(received);
    if (!status) return;
    broadcastStatusStore.set(status);
    outputStatesStore.set((current) => keptStates(current, status.outputs));
    isStreamingStore.set(status.running);
    const live: ReadonlySet<string> = status.running
      ? new Set(status.outputs.filter((o) => o.state !== 'stopped').map((o) => o.id))
      : new Set();
    // The same set is kept when nothing changed, so a routine poll re-renders nothing that
    // only shows which outputs are live.
    liveOutputIdsStore.set((current) => (sameIds(current, live) ? current : live));
  }

  async function fetchStatus(): Promise<void> {
    applyStatus(await deps.invoke('get_broadcast_status'));
  }

  async function refreshBroadcastStatus(): Promise<void> {
    const asked = switches;
    try {
      const received = await deps.invoke('get_broadcast_status');
      if (asked === switches) applyStatus(received);
    } catch {
      // the last known state stays until the next poll succeeds
    }
  }

  async function loadBroadcastState(): Promise<void> {
    try {
      const cfg = (await deps.invoke('get_broadcast_config')) as BroadcastCfg | null;
      if (cfg && typeof cfg === 'object' && cfg.encoder && typeof cfg.encoder === 'object') {
        const codec = cfg.encoder.encoder_type || 'mp3';
        const bitrate = cfg.encoder.bitrate_kbps || 128;
        const outputs = Array.isArray(cfg.outputs) ? cfg.outputs : [];
        broadcastCfgStore.set({
          ...cfg,
          outputs: outputs.map((o) => normaliseOutput(o, codec, bitrate)),
        });
      }
    } catch {
      // silent: the initial profile stays
    }
    await refreshBroadcastStatus();
  }

  function startStatusPolling(): void {
    if (polling) return;
    polling = true;
    void refreshBroadcastStatus();
    deps.setInterval(() => void refreshBroadcastStatus(), STATUS_POLL_MS);
  }

  function onAirCodecRefusal(id: string): string | null {
    if (!isStreamingStore.get()) return null;
    const cfg = broadcastCfgStore.get();
    const out = cfg.outputs.find((o) => o.id === id);
    if (!out || !isStreamingKind(out.output_type)) return null;
    const codec = inferOutputCodec(out, cfg.encoder.encoder_type);
    // The running encoder feeds every output it is given, so a second codec would
    // stream packets the output's listeners cannot decode.
    const running = broadcastStatusStore.get().encoder_type;
    if (codec.toLowerCase() === String(running).toLowerCase()) return null;
    return codecMismatchText(out.label, codec, running);
  }

  async function retryOutput(id: string): Promise<void> {
    broadcastErrorStore.set(null);
    const refusal = onAirCodecRefusal(id);
    if (refusal !== null) {
      broadcastErrorStore.set(refusal);
      return;
    }
    isConnectingStore.set(true);
    switches++;
    try {
      try {
        await deps.invoke('stop_broadcast_output', { outputId: id });
      } catch {
        // it may have stopped by itself already
      }
      await deps.invoke('configure_broadcast', { config: broadcastCfgStore.get() });
      await deps.invoke('start_broadcast_output', { outputId: id });
      liveOutputIdsStore.set((s) => new Set([...s, id]));
      await fetchStatus();
    } catch (e) {
      broadcastErrorStore.set(errorText(e));
    } finally {
      switches++;
      isConnectingStore.set(false);
    }
  }

  async function toggleOutputLive(id: string): Promise<void> {
    broadcastErrorStore.set(null);
    const remembered = liveOutputIdsStore.get();
    const live = remembered.has(id);
    isConnectingStore.set(true);
    switches++;
    try {
      if (live) {
        await deps.invoke('stop_broadcast_output', { outputId: id });
        liveOutputIdsStore.set((s) => without(s, id));
      } else {
        const refusal = onAirCodecRefusal(id);
        if (refusal !== null) {
          broadcastErrorStore.set(refusal);
          return;
        }
        let cfg = broadcastCfgStore.get();
        const out = cfg.outputs.find((o) => o.id === id);
        // On air the running encoder cannot change, so the profile keeps naming it.
        if (out && isStreamingKind(out.output_type) && !isStreamingStore.get()) {
          const codec = inferOutputCodec(out, cfg.encoder.encoder_type);
          const bitrate = inferOutputBitrate(out, cfg.encoder.bitrate_kbps);
          if (codec !== cfg.encoder.encoder_type || bitrate !== cfg.encoder.bitrate_kbps) {
            cfg = {
              ...cfg,
              encoder: { ...cfg.encoder, encoder_type: codec, bitrate_kbps: bitrate },
            };
            broadcastCfgStore.set(cfg);
          }
        }
        await deps.invoke('configure_broadcast', { config: cfg });
        await deps.invoke('start_broadcast_output', { outputId: id });
        liveOutputIdsStore.set((s) => new Set([...s, id]));
      }
      await fetchStatus();
    } catch (e) {
      liveOutputIdsStore.set(remembered);
      broadcastErrorStore.set(errorText(e));
    } finally {
      switches++;
      isConnectingStore.set(false);
    }
  }

  return {
    broadcastCfgStore,
    broadcastOutputsStore,
    broadcastStatusStore,
    outputStatesStore,
    isStreamingStore,
    liveOutputIdsStore,
    isConnectingStore,
    broadcastErrorStore,
    applyStatus,
    loadBroadcastState,
    startStatusPolling,
    refreshBroadcastStatus,
    toggleOutputLive,
    retryOutput,
    onAirCodecRefusal,
  };
}

// Every poll moves `bytes_sent`, which nothing shows; leaving it out lets an unchanged output keep
// its entry (and the list its identity), so the views that compare them skip the poll.
const MOVING_KEYS = new Set(['bytes_sent']);

function shownState(o: OutputStatus): OutputStatus {
  const kept = { ...o };
  for (const k of MOVING_KEYS) delete kept[k];
  return kept;
}

// Runs for every output at every poll, so it allocates nothing.
function sameShown(kept: OutputStatus, received: OutputStatus): boolean {
  let shown = 0;
  for (const k in received) {
    if (MOVING_KEYS.has(k)) continue;
    if (!Object.is(kept[k], received[k])) return false;
    shown++;
  }
  let keys = 0;
  for (const _ in kept) keys++;
  return keys === shown;
}

function keptStates(
  current: readonly OutputStatus[],
  received: readonly OutputStatus[],
): readonly OutputStatus[] {
  const entries = received.filter((o) => o !== null && typeof o === 'object');
  let changed = current.length !== entries.length;
  const next = entries.map((o, i) => {
    const before = current[i];
    if (before !== undefined && sameShown(before, o)) return before;
    changed = true;
    return shownState(o);
  });
  return changed ? next : current;
}

function sameIds(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

function without(s: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(s);
  next.delete(id);
  return next;
}

/** Runs the load and the polling every time the engine becomes ready. */
export function watchEngineReady(
  ready: ValueStore<boolean>,
  state: Pick<BroadcastState, 'loadBroadcastState' | 'startStatusPolling'>,
): () => void {
  const run = () => {
    void state.loadBroadcastState();
    state.startStatusPolling();
  };
  if (ready.get()) run();
  return ready.subscribe((now, before) => {
    if (now && !before) run();
  });
}
