// The cart wall as the page sees it: the engine's banks and pads, plus the page's own estimate
// of which pads are sounding (the engine reports no pad ends).
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';
import {
  COLUMNS,
  DEFAULT_PAD_COLOR,
  MAX_BANKS,
  endTimerMs,
  nextBankName,
  pageCount,
  rowsForHeight,
  shownPads,
  type CartBank,
  type CartPad,
  type LibraryTrack,
} from './cartModel';

export interface PadDraft {
  pad: CartPad | null; // null: a new pad
  title: string;
  filePath: string;
  color: string;
  shortcut: string;
  error: string | null;
}

export interface CartState {
  banks: CartBank[];
  bankId: string;
  pads: CartPad[];
  sounding: string[];
  looping: string[];
  loading: boolean;
  error: string | null;
  volume: number;
  colorTheme: boolean;
  height: number;
  rows: number;
  page: number;
  menu: { x: number; y: number; pad: CartPad } | null;
  fadePad: CartPad | null;
  fadeError: string | null;
  draft: PadDraft | null;
  tracks: LibraryTrack[];
}

export interface CartDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  newId(): string;
  ready(): boolean;
  log: { error(...a: unknown[]): void };
}

export class CartWall {
  readonly state: ValueStore<CartState> = valueStore<CartState>({
    banks: [],
    bankId: 'default',
    pads: [],
    sounding: [],
    looping: [],
    loading: true,
    error: null,
    volume: 0.8,
    colorTheme: false,
    height: 0,
    rows: 3,
    page: 0,
    menu: null,
    fadePad: null,
    fadeError: null,
    draft: null,
    tracks: [],
  });
  private readonly endTimers = new Map<string, unknown>();

  constructor(private readonly deps: CartDeps) {}

  private get s(): CartState {
    return this.state.get();
  }

  private patch(p: Partial<CartState>): void {
    const next = { ...this.s, ...p };
    const size = next.rows * COLUMNS;
    const count = pageCount(next.pads.length, size);
    if (next.bankId !== this.s.bankId || size !== this.s.rows * COLUMNS) next.page = 0;
    next.page = Math.min(next.page, count - 1);
    this.state.set(next);
  }

  get pageSize(): number {
    return this.s.rows * COLUMNS;
  }

  get pageCount(): number {
    return pageCount(this.s.pads.length, this.pageSize);
  }

  private setPads(raw: unknown): void {
    const pads = shownPads(raw);
    this.patch({ pads, looping: pads.filter((p) => p.isLooping).map((p) => p.id) });
  }

  async load(): Promise<void> {
    this.patch({ loading: true, error: null });
    try {
      await this.refreshBanks(this.s.bankId);
    } catch (e) {
      this.patch({ error: failureMessage(e) });
    }
    this.patch({ loading: false });
  }

  /** Reads the banks; `wanted` stays current when it exists, else the first bank. */
  private async refreshBanks(wanted: string): Promise<void> {
    const raw = await this.deps.invoke('get_soundboard_banks');
    const banks = Array.isArray(raw) ? (raw as CartBank[]) : [];
    if (banks.length === 0) {
      this.patch({ banks, pads: [] });
      return;
    }
    const bankId = banks.some((b) => b.id === wanted) ? wanted : banks[0].id;
    this.patch({ banks, bankId });
    this.setPads(await this.deps.invoke('get_soundboard_bank_pads', { bankId }));
  }

  private async reloadPads(): Promise<void> {
    this.setPads(await this.deps.invoke('get_soundboard_bank_pads', { bankId: this.s.bankId }));
  }

  measure(height: number, collapsed: boolean): void {
    if (collapsed || !(height > 0)) return;
    const rows = rowsForHeight(height, this.s.rows);
    if (rows !== this.s.rows || height !== this.s.height) this.patch({ height, rows });
  }

  setPage(page: number): void {
    this.patch({ page: Math.max(0, Math.min(page, this.pageCount - 1)) });
  }

  // ---- firing ---------------------------------------------------------------------------

  private startEndTimer(pad: CartPad): void {
    this.cancelEndTimer(pad.id);
    const ms = endTimerMs(pad, this.s.looping.includes(pad.id));
    if (ms === null) return;
    this.endTimers.set(
      pad.id,
      this.deps.setTimeout(() => {
        this.endTimers.delete(pad.id);
        this.patch({ sounding: this.s.sounding.filter((id) => id !== pad.id) });
      }, ms),
    );
  }

  private cancelEndTimer(id: string): void {
    const t = this.endTimers.get(id);
    if (t !== undefined) this.deps.clearTimeout(t);
    this.endTimers.delete(id);
  }

  async fire(pad: CartPad): Promise<void> {
    if (!this.deps.ready() || !pad.title?.trim()) return;
    if (this.s.sounding.includes(pad.id)) return this.stop(pad);
    try {
      await this.deps.invoke('trigger_pad', { padId: pad.id });
    } catch (e) {
      this.deps.log.error('trigger_pad failed:', e);
      return;
    }
    if (!this.s.sounding.includes(pad.id)) this.patch({ sounding: [...this.s.sounding, pad.id] });
    this.startEndTimer(pad);
  }

  async stop(pad: CartPad): Promise<void> {
    if (!this.deps.ready()) return;
    this.cancelEndTimer(pad.id);
    try {
      await this.deps.invoke('stop_pad', { padId: pad.id });
    } catch {
      return;
    }
    this.patch({ sounding: this.s.sounding.filter((id) => id !== pad.id) });
  }

  /** "zorvi:cart-trigger": the cell of the page shown. */
  fireCell(index: number): void {
    const pad = this.s.pads[this.s.page * this.pageSize + index];
    if (index >= 0 && index < this.pageSize && pad) void this.fire(pad);
  }

  async toggleLoop(pad: CartPad): Promise<void> {
    const looping = !this.s.looping.includes(pad.id);
    try {
      await this.deps.invoke('set_pad_loop', { padId: pad.id, looping });
    } catch (e) {
      this.deps.log.error('set_pad_loop failed:', e);
      return;
    }
    const pads = this.s.pads.map((p) => (p.id === pad.id ? { ...p, isLooping: looping } : p));
    const others = this.s.looping.filter((id) => id !== pad.id);
    this.patch({ pads, looping: looping ? [...others, pad.id] : others });
    if (looping) this.cancelEndTimer(pad.id);
    else if (this.s.sounding.includes(pad.id)) this.startEndTimer(pad);
  }

  setVolume(gain: number): void {
    this.patch({ volume: gain });
    this.deps.invoke('set_soundboard_volume', { gain }).catch(() => {});
  }

  toggleColorTheme(): void {
    this.patch({ colorTheme: !this.s.colorTheme });
  }

  // ---- banks ----------------------------------------------------------------------------

  async selectBank(bankId: string): Promise<void> {
    this.patch({ bankId });
    try {
      await this.reloadPads();
    } catch {
      /* not reported */
    }
  }

  async addBank(): Promise<void> {
    if (this.s.banks.length >= MAX_BANKS) return;
    let id: unknown = null;
    try {
      id = await this.deps.invoke('create_cart_bank', { name: nextBankName(this.s.banks) });
    } catch {
      id = null;
    }
    try {
      const raw = await this.deps.invoke('get_soundboard_banks');
      const banks = Array.isArray(raw) ? (raw as CartBank[]) : [];
      const bankId =
        typeof id === 'string' && banks.some((b) => b.id === id) ? id : banks.at(-1)?.id;
      this.patch({ banks, bankId: bankId ?? this.s.bankId });
      await this.reloadPads();
    } catch (e) {
      this.deps.log.error('Failed to add bank:', e);
    }
  }

  async removeBank(bankId: string): Promise<void> {
    if (this.s.banks.length <= 1) return;
    await this.deps.invoke('delete_cart_bank', { bankId }).catch(() => {});
    try {
      await this.refreshBanks(this.s.bankId);
    } catch (e) {
      this.deps.log.error('Failed to delete bank:', e);
    }
  }

  // ---- pads -----------------------------------------------------------------------------

  openMenu(x: number, y: number, pad: CartPad): void {
    this.patch({ menu: { x, y, pad } });
  }

  closeMenu(): void {
    if (this.s.menu) this.patch({ menu: null });
  }

  async clearPad(pad: CartPad): Promise<void> {
    this.patch({ pads: this.s.pads.filter((p) => p.id !== pad.id), menu: null });
    try {
      await this.deps.invoke('delete_cart_pad', { padId: pad.id });
      await this.reloadPads();
    } catch (e) {
      this.deps.log.error('Failed to clear pad:', e);
      await this.reloadPads().catch(() => {});
    }
  }

  openFade(pad: CartPad): void {
    this.patch({ fadePad: pad, fadeError: null, menu: null });
  }

  closeFade(): void {
    this.patch({ fadePad: null, fadeError: null });
  }

  /** A failure keeps the editor open with its text; the shown values stay. */
  async applyFades(fadeIn: number, fadeOut: number): Promise<void> {
    const pad = this.s.fadePad;
    if (!pad) return;
    try {
      await this.deps.invoke('set_pad_fadein', { padId: pad.id, ms: fadeIn });
      await this.deps.invoke('set_pad_fadeout', { padId: pad.id, ms: fadeOut });
    } catch (e) {
      this.patch({ fadeError: failureMessage(e) });
      return;
    }
    const pads = this.s.pads.map((p) =>
      p.id === pad.id ? { ...p, fadeInMs: fadeIn, fadeOutMs: fadeOut } : p,
    );
    this.patch({ pads, fadePad: null, fadeError: null });
  }

  async openEditor(pad: CartPad | null): Promise<void> {
    this.patch({
      menu: null,
      draft: {
        pad,
        title: pad?.title ?? '',
        filePath: '',
        color: pad?.colorHex || DEFAULT_PAD_COLOR,
        shortcut: pad?.keyboardShortcut ?? '',
        error: null,
      },
    });
    try {
      // The whole short-clip range, not only the library's first page.
      const raw = await this.deps.invoke('get_library_tracks', {
        filter: { durationMax: 120, limit: 1000 },
      });
      if (Array.isArray(raw)) this.patch({ tracks: raw as LibraryTrack[] });
    } catch (e) {
      this.deps.log.error('Failed to load library tracks:', e);
    }
  }

  editDraft(p: Partial<PadDraft>): void {
    if (this.s.draft) this.patch({ draft: { ...this.s.draft, ...p } });
  }

  chooseTrack(path: string): void {
    const d = this.s.draft;
    if (!d) return;
    const t = this.s.tracks.find((x) => x.path === path);
    this.editDraft({ filePath: path, title: d.title === '' && t?.title ? t.title : d.title });
  }

  closeEditor(): void {
    this.patch({ draft: null });
  }

  /** A refused save keeps the editor open with the engine's text. */
  async saveDraft(): Promise<void> {
    const d = this.s.draft;
    if (!d) return;
    const track = this.s.tracks.find((t) => t.path === d.filePath);
    const index = d.pad ? this.s.pads.findIndex((p) => p.id === d.pad!.id) : -1;
    const record = {
      id: d.pad ? d.pad.id : this.deps.newId(),
      bankId: this.s.bankId,
      title: d.title,
      filePath: d.filePath,
      durationSecs: track?.durationSecs ?? 0,
      colorHex: d.color,
      category: d.pad?.category ?? '',
      keyboardShortcut: d.shortcut,
      fadeInMs: d.pad?.fadeInMs ?? 0,
      fadeOutMs: d.pad?.fadeOutMs ?? 0,
      isLoop: d.pad?.isLooping ?? false,
      gain: 1,
      sortOrder: d.pad ? Math.max(0, index) : this.s.pads.length,
    };
    try {
      await this.deps.invoke(d.pad ? 'update_cart_pad' : 'create_cart_pad', { pad: record });
    } catch (e) {
      this.deps.log.error('Failed to update pad:', e);
      this.editDraft({ error: failureMessage(e) });
      return;
    }
    this.patch({ draft: null });
    await this.reloadPads().catch(() => {});
  }

  destroy(): void {
    for (const t of this.endTimers.values()) this.deps.clearTimeout(t);
    this.endTimers.clear();
  }
}
