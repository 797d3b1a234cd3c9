// One processing chain as the page edits it: a copy of the engine's snapshot changed at once,
// every change sent as a command, parameter sends debounced per position and key, and the
// chain kept in kind order. The master chain and each input slot's chain differ only in their
// commands; a slot chain's switch maps onto its own active flag, never onto emptying it.
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import {
  fromSnapshot,
  kindOrderMoves,
  marksAfterMoves,
  marksAfterRemove,
  type ProcessorRecord,
} from './chainModel';

export const PARAM_DEBOUNCE_MS = 80;

export interface ChainState {
  chain: ProcessorRecord[];
  enabled: boolean;
  bypassed: number[];
  error: string;
  loading: boolean;
}

export interface ChainDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

interface Commands {
  getEnabled: string;
  snapshot: string;
  bypassRead: string;
  setEnabled: [string, string]; // command, argument key
  add: string;
  move: string;
  remove: string;
  setParam: string;
  bypass: string;
}

const MASTER: Commands = {
  getEnabled: 'get_dsp_enabled',
  snapshot: 'get_dsp_snapshot',
  bypassRead: 'get_dsp_bypass',
  setEnabled: ['set_dsp_enabled', 'enabled'],
  add: 'add_dsp_processor',
  move: 'dsp_move_processor',
  remove: 'dsp_remove_processor',
  setParam: 'dsp_set_param',
  bypass: 'set_dsp_bypass',
};

const SLOT: Commands = {
  getEnabled: 'get_mic_dsp_bypass',
  snapshot: 'get_mic_dsp_snapshot',
  bypassRead: 'get_mic_dsp_bypass',
  setEnabled: ['set_mic_dsp_active', 'active'],
  add: 'add_mic_dsp_processor',
  move: 'mic_dsp_move_processor',
  remove: 'mic_dsp_remove_processor',
  setParam: 'mic_dsp_set_param',
  bypass: 'set_mic_dsp_bypass',
};

interface Pending {
  timer: unknown;
  send: () => void;
}

export class ChainController {
  readonly state: ValueStore<ChainState> = valueStore<ChainState>({
    chain: [],
    enabled: true,
    bypassed: [],
    error: '',
    loading: true,
  });
  private slot: string | null;
  private readonly cmd: Commands;
  private readonly pending = new Map<string, Pending>();
  /** Bumped by every load: an answer of an older load is dropped. */
  private turn = 0;
  onChange: ((slotId: string, count: number, enabled: boolean) => void) | null = null;

  constructor(
    private readonly deps: ChainDeps,
    slotId: string | null = null,
  ) {
    this.slot = slotId;
    this.cmd = slotId === null ? MASTER : SLOT;
  }

  get slotId(): string | null {
    return this.slot;
  }

  private patch(p: Partial<ChainState>): void {
    this.state.set({ ...this.state.get(), ...p });
  }

  private args(extra: Record<string, unknown> = {}): Record<string, unknown> {
    return this.slot === null ? extra : { slotId: this.slot, ...extra };
  }

  private fail(e: unknown): void {
    this.patch({ error: failureMessage(e) });
  }

  /** A slot chain edits another slot: the pending sends go out first, for the slot they were made for. */
  async setSlot(slotId: string): Promise<void> {
    if (slotId === this.slot) return;
    this.flush();
    this.slot = slotId;
    this.patch({ bypassed: [] });
    await this.load();
  }

  /** Sends every pending parameter change at once. */
  flush(): void {
    const all = [...this.pending.values()];
    this.pending.clear();
    for (const p of all) {
      this.deps.clearTimeout(p.timer);
      p.send();
    }
  }

  async load(): Promise<void> {
    const turn = ++this.turn;
    this.patch({ loading: true, error: '' });
    try {
      // The switch, the chain, then the flags of that chain.
      const sw = await this.deps.invoke(this.cmd.getEnabled, this.args());
      const enabled =
        this.slot === null ? sw === true : (sw as { enabled?: boolean })?.enabled !== false;
      const chain = fromSnapshot(await this.deps.invoke(this.cmd.snapshot, this.args()));
      const flags = (await this.deps.invoke(this.cmd.bypassRead, this.args())) as {
        bypassed?: boolean[];
      };
      const marks = (flags?.bypassed ?? []).flatMap((on, i) => (on ? [i] : []));
      if (turn !== this.turn) return;
      this.patch({ chain, enabled, bypassed: marks, loading: false });
      if (this.slot !== null) this.onChange?.(this.slot, chain.length, enabled);
    } catch (e) {
      if (turn !== this.turn) return;
      this.patch({ error: failureMessage(e), loading: false });
    }
  }

  /** The switch changes only once the engine took it. */
  async toggleEnabled(): Promise<void> {
    const next = !this.state.get().enabled;
    const [name, key] = this.cmd.setEnabled;
    try {
      await this.deps.invoke(name, this.args({ [key]: next }));
    } catch (e) {
      this.fail(e);
      return;
    }
    this.patch({ enabled: next });
    if (this.slot !== null) this.onChange?.(this.slot, this.state.get().chain.length, next);
  }

  async add(id: string): Promise<void> {
    this.patch({ error: '' });
    try {
      await this.deps.invoke(this.cmd.add, this.args({ id }));
      await this.load();
      await this.putInKindOrder();
    } catch (e) {
      this.fail(e);
    }
  }

  private async putInKindOrder(): Promise<void> {
    const names = this.state.get().chain.map((p) => p.name);
    const moves = kindOrderMoves(names);
    if (moves.length === 0) return;
    for (const m of moves)
      await this.deps.invoke(this.cmd.move, this.args({ from: m.from, to: m.to }));
    const marks = marksAfterMoves(this.state.get().bypassed, moves, names.length);
    this.patch({ bypassed: marks });
    await this.load();
  }

  async remove(index: number): Promise<void> {
    this.patch({ error: '' });
    try {
      await this.deps.invoke(this.cmd.remove, this.args({ index }));
      this.patch({ bypassed: marksAfterRemove(this.state.get().bypassed, index) });
      await this.load();
    } catch (e) {
      this.fail(e);
    }
  }

  /** The mark shows what the engine took. */
  async toggleBypass(index: number): Promise<void> {
    const marks = this.state.get().bypassed;
    const bypassed = !marks.includes(index);
    try {
      await this.deps.invoke(this.cmd.bypass, this.args({ index, bypassed }));
    } catch (e) {
      this.fail(e);
      return;
    }
    const now = this.state.get().bypassed.filter((m) => m !== index);
    this.patch({ bypassed: bypassed ? [...now, index].sort((a, b) => a - b) : now });
  }

  setParam(index: number, key: string, value: number): void {
    const chain = this.state.get().chain.map((p, i) => {
      if (i !== index) return p;
      const params = p.params.some(([k]) => k === key)
        ? p.params.map(([k, v]) => [k, k === key ? value : v] as [string, number])
        : [...p.params, [key, value] as [string, number]];
      return { ...p, params };
    });
    this.patch({ chain });
    const id = `${index}:${key}`;
    const old = this.pending.get(id);
    if (old) this.deps.clearTimeout(old.timer);
    const args = this.args({ index, key, value });
    const send = () => {
      this.deps.invoke(this.cmd.setParam, args).catch((e) => this.fail(e));
    };
    const timer = this.deps.setTimeout(() => {
      this.pending.delete(id);
      send();
    }, PARAM_DEBOUNCE_MS);
    this.pending.set(id, { timer, send });
  }

  async applyPreset(presetName: string): Promise<boolean> {
    this.patch({ error: '' });
    try {
      await this.deps.invoke('load_mic_dsp_preset', this.args({ presetName }));
    } catch (e) {
      this.fail(e);
      return false;
    }
    this.patch({ bypassed: [] });
    await this.load();
    return true;
  }
}
