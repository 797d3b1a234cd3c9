// The input slots as the panel keeps them: the stored configurations plus whether each is
// open and on air, its levels and its processing badge.
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import { configOf, mergeRows, meterRows, slotName, type SlotRow } from './inputsModel';

export interface InputsState {
  rows: SlotRow[];
  badges: Record<string, boolean>;
  collapsed: boolean;
  menu: { x: number; y: number; key: string } | null;
  editor: { open: boolean; row: SlotRow | null };
  dsp: SlotRow | null;
}

export interface InputsDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  showError(text: string): void;
  log: { error(...a: unknown[]): void };
}

export class InputSlots {
  readonly state: ValueStore<InputsState> = valueStore<InputsState>({
    rows: [],
    badges: {},
    collapsed: false,
    menu: null,
    editor: { open: false, row: null },
    dsp: null,
  });
  private firstLoad = true;
  private pendingMeter: Record<string, unknown> | null = null;
  /** Slots this page opened, muted or unmuted: it knows their state itself. */
  private readonly switched = new Set<string>();

  constructor(private readonly deps: InputsDeps) {}

  private get s(): InputsState {
    return this.state.get();
  }

  private patch(p: Partial<InputsState>): void {
    this.state.set({ ...this.s, ...p });
  }

  private patchRow(key: string, p: Partial<SlotRow>): void {
    this.patch({ rows: this.s.rows.map((r) => (r.slotKey === key ? { ...r, ...p } : r)) });
  }

  private row(key: string): SlotRow | undefined {
    return this.s.rows.find((r) => r.slotKey === key);
  }

  setCollapsed(collapsed: boolean): void {
    this.patch({ collapsed });
  }

  async load(): Promise<void> {
    const before = this.s.rows.length;
    let rows: SlotRow[];
    try {
      rows = mergeRows(await this.deps.invoke('list_mic_slots'), this.s.rows);
    } catch (e) {
      this.deps.log.error('Failed to load mic slots:', e);
      if (this.firstLoad) {
        this.firstLoad = false;
        this.patch({ collapsed: true, rows: [] });
      }
      return;
    }
    if (this.firstLoad) rows = await this.withRunning(rows);
    const patch: Partial<InputsState> = { rows };
    if (this.firstLoad) patch.collapsed = rows.length === 0;
    else if (before === 0 && rows.length > 0) patch.collapsed = false;
    else if (before > 0 && rows.length === 0) patch.collapsed = true;
    this.firstLoad = false;
    this.patch(patch);
    for (const r of rows) void this.refreshBadge(r.slotKey);
  }

  /**
   * A page that comes to a running studio finds inputs already open: each is shown as it
   * sounds (on air, or open and muted) with its running gain. Without the answer the rows stay
   * as stored and the levels tell.
   */
  private async withRunning(rows: SlotRow[]): Promise<SlotRow[]> {
    let inputs: unknown;
    try {
      inputs = ((await this.deps.invoke('get_mixer_state')) as { inputs?: unknown } | null)?.inputs;
    } catch (e) {
      this.deps.log.error('Failed to read the open inputs:', e);
      return rows;
    }
    if (!Array.isArray(inputs)) return rows;
    return rows.map((r) => {
      const open = inputs.find((i) => i && typeof i === 'object' && i.slotId === r.slotKey);
      if (!open || this.switched.has(r.slotKey)) return r;
      const gain = typeof open.gain === 'number' && Number.isFinite(open.gain) ? open.gain : r.gain;
      return { ...r, enabled: open.muted !== true, isInitialized: true, gain };
    });
  }

  async refreshBadge(slotId: string): Promise<void> {
    const [enabled, snapshot] = await Promise.all([
      this.deps.invoke('get_mic_dsp_enabled', { slotId }).catch(() => false),
      this.deps.invoke('get_mic_dsp_snapshot', { slotId }).catch(() => []),
    ]);
    this.setBadge(slotId, enabled === true && Array.isArray(snapshot) && snapshot.length > 0);
  }

  setBadge(slotId: string, on: boolean): void {
    if (this.s.badges[slotId] !== on) this.patch({ badges: { ...this.s.badges, [slotId]: on } });
  }

  /** Keeps only the newest payload; the frame applies it. */
  onMeter(payload: unknown): boolean {
    const first = this.pendingMeter === null;
    if (payload && typeof payload === 'object')
      this.pendingMeter = payload as Record<string, unknown>;
    return first;
  }

  meterFrame(): void {
    const p = this.pendingMeter;
    this.pendingMeter = null;
    if (!p) return;
    const rows = meterRows(this.s.rows, p);
    if (rows) this.patch({ rows: rows.map((r) => this.adoptLive(r)) });
  }

  /**
   * A page that comes to a running studio finds inputs already open. A slot's level is taken
   * after its mute, so one that sounds is open and unmuted: on air. Only slots this page has
   * not switched are taken over this way; a late level after a mute must not undo it.
   */
  private adoptLive(r: SlotRow): SlotRow {
    if (r.enabled || r.audioLevel <= 0 || this.switched.has(r.slotKey)) return r;
    return { ...r, enabled: true, isInitialized: true };
  }

  async toggle(key: string): Promise<void> {
    const row = this.row(key);
    if (!row) return;
    const wasOn = row.enabled;
    this.switched.add(key);
    this.patchRow(key, { enabled: !wasOn });
    const label = slotName(row);
    // Muting keeps the source open, so it comes back at once and without a gap.
    if (wasOn) {
      try {
        await this.deps.invoke('set_mic_mute', { slotId: key, muted: true });
      } catch (e) {
        this.deps.log.error(`Failed to close mic ${label}:`, e);
        this.patchRow(key, { enabled: true });
      }
      return;
    }
    if (row.isInitialized) {
      try {
        await this.deps.invoke('set_mic_gain', {
          slotId: key,
          value: this.row(key)?.gain ?? row.gain,
        });
        await this.deps.invoke('set_mic_mute', { slotId: key, muted: false });
      } catch (e) {
        this.deps.log.error(`Failed to open input ${label}:`, e);
        this.patchRow(key, { enabled: false });
        this.deps.showError(`Connection Error: ${failureMessage(e)}.`);
      }
      return;
    }
    let deviceName: string | null;
    if (row.slotType === 'stream') {
      if (!row.url) {
        this.deps.showError('Please configure a stream URL first');
        this.patchRow(key, { enabled: false });
        return;
      }
      deviceName = row.url;
    } else {
      deviceName = row.deviceName || null;
    }
    try {
      await this.deps.invoke('open_mic', { slotId: key, deviceName });
      this.patchRow(key, { isInitialized: true });
      await this.deps.invoke('set_mic_gain', {
        slotId: key,
        value: this.row(key)?.gain ?? row.gain,
      });
      // A slot muted before it was closed stays muted when opened again.
      await this.deps.invoke('set_mic_mute', { slotId: key, muted: false });
    } catch (e) {
      this.deps.log.error(`Failed to open input ${label}:`, e);
      this.patchRow(key, { enabled: false });
      this.deps.showError(`Connection Error: ${failureMessage(e)}.`);
    }
  }

  setGain(key: string, value: number): void {
    const row = this.row(key);
    if (!row) return;
    this.patchRow(key, { gain: value });
    if (row.enabled) {
      this.deps
        .invoke('set_mic_gain', { slotId: key, value })
        .catch((e) => this.deps.log.error('set_mic_gain:', e));
    }
    this.deps
      .invoke('save_mic_slot', { slot: configOf({ ...row, gain: value }) })
      .catch((e) => this.deps.log.error('save_mic_slot:', e));
  }

  async remove(key: string): Promise<void> {
    const row = this.row(key);
    this.closeMenu();
    if (row?.enabled || row?.isInitialized)
      await this.deps.invoke('close_mic', { slotId: key }).catch(() => {});
    await this.deps
      .invoke('delete_mic_slot', { slotKey: key })
      .catch((e) => this.deps.log.error('delete_mic_slot:', e));
    await this.load();
  }

  openMenu(x: number, y: number, key: string): void {
    this.patch({ menu: { x, y, key } });
  }

  closeMenu(): void {
    if (this.s.menu) this.patch({ menu: null });
  }

  openEditor(row: SlotRow | null): void {
    this.patch({ editor: { open: true, row: row ? { ...row } : null }, menu: null });
  }

  closeEditor(): void {
    this.patch({ editor: { open: false, row: null } });
  }

  openDsp(row: SlotRow): void {
    this.patch({ dsp: row, menu: null });
  }

  closeDsp(): void {
    const row = this.s.dsp;
    this.patch({ dsp: null });
    if (row) void this.refreshBadge(row.slotKey);
  }
}
