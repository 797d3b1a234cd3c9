// The library result read in pages: the first page and the count at once, then the pages of
// the rows on screen plus one ahead. Rows in view whose page is neither held nor coming (a
// jump) are first read on their own, a short read that answers well before the page. Each load
// is numbered; answers of an older load are dropped, so a slow answer never replaces a newer
// one.
import type { LibraryTrack } from './libraryModel';

export const PAGE_SIZE = 500;
export const MAX_PAGES = 20;
/** Page reads at once: the rows in view span two pages, plus the one ahead. */
export const MAX_READS = 3;

export type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

export interface PagerState {
  /** Matching tracks, or null before the first load answered. */
  count: number | null;
  /** Offsets of the pages held. */
  pages: number[];
}

export class LibraryPager {
  private filter: Record<string, unknown> = {};
  private seq = 0;
  // The load whose result is held; page answers of another are dropped.
  private applied = 0;
  private count_: number | null = null;
  private readonly held = new Map<number, LibraryTrack[]>();
  private readonly loading = new Set<number>();
  // Page numbers in the order they were last wanted, oldest first.
  private used: number[] = [];
  // The rows last wanted: a fast scroll passes pages that are never read.
  private want = { first: 0, last: -1 };
  // The rows in view read on their own while their page is out; one such read at a time.
  private slice: { offset: number; last: number; rows: LibraryTrack[] } | null = null;
  private sliceLoading = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly changed: () => void,
    private readonly failed: (error: unknown) => void,
  ) {}

  get count(): number | null {
    return this.count_;
  }

  get state(): PagerState {
    return {
      count: this.count_,
      pages: [...this.held.keys()].sort((a, b) => a - b).map((p) => p * PAGE_SIZE),
    };
  }

  rowAt(index: number): LibraryTrack | undefined {
    const page = this.held.get(Math.floor(index / PAGE_SIZE));
    if (page) return page[index % PAGE_SIZE];
    const s = this.slice;
    return s && index >= s.offset ? s.rows[index - s.offset] : undefined;
  }

  /** A new result: true once its first page and count are in (false when failed or stale).
   *  The page is asked first, so the command thread answers it before the count; a first page
   *  shorter than a page is the whole result and is shown without waiting for the count.
   *  `applying` runs just before the result is drawn, so the caller's own state for it lands
   *  in the same render. */
  async load(filter: Record<string, unknown>, applying?: () => void): Promise<boolean> {
    const seq = ++this.seq;
    const first = this.page(filter, 0);
    const count = this.invoke('count_library_tracks', { filter });
    // A failed page already reports the load; the count's own failure is then not reported again.
    count.catch(() => {});
    try {
      const rows = await first;
      if (seq !== this.seq) return false;
      if (rows.length < PAGE_SIZE) {
        this.apply(seq, filter, rows, rows.length, applying);
        // The count only differs when the library changed between the two reads.
        count.then(
          (n) => {
            if (seq !== this.applied || typeof n !== 'number' || n === this.count_) return;
            this.count_ = n;
            this.changed();
          },
          (e) => {
            if (seq === this.seq) this.failed(e);
          },
        );
        return true;
      }
      const n = await count;
      if (seq !== this.seq) return false;
      this.apply(seq, filter, rows, typeof n === 'number' ? n : 0, applying);
      return true;
    } catch (e) {
      if (seq === this.seq) this.failed(e);
      return false;
    }
  }

  private apply(
    seq: number,
    filter: Record<string, unknown>,
    rows: LibraryTrack[],
    count: number,
    applying?: () => void,
  ): void {
    this.filter = filter;
    this.applied = seq;
    this.held.clear();
    this.loading.clear();
    this.slice = null;
    this.sliceLoading = false;
    this.used = [0];
    this.count_ = count;
    this.held.set(0, rows);
    applying?.();
    this.changed();
  }

  /** Makes sure the rows first..last and the page after them are held or coming; with
   *  MAX_READS reads running, the rest is read as they end, if still wanted. */
  ensure(first: number, last: number): void {
    this.want = { first, last };
    const { from, to } = this.wanted();
    if (from <= to) this.readSlice(first, Math.min(last, (this.count_ ?? 0) - 1));
    for (let n = from; n <= to; n++) {
      this.touch(n);
      if (this.held.has(n) || this.loading.has(n)) continue;
      if (this.loading.size >= MAX_READS) break;
      this.fetch(n);
    }
  }

  private wanted(): { from: number; to: number } {
    if (this.count_ === null || this.count_ === 0) return { from: 0, to: -1 };
    const { first, last } = this.want;
    const lastPage = Math.floor(Math.max(0, this.count_ - 1) / PAGE_SIZE);
    const from = Math.max(0, Math.floor(first / PAGE_SIZE));
    const to = Math.min(lastPage, Math.floor(Math.max(first, last) / PAGE_SIZE) + 1);
    return { from, to };
  }

  /** Every row of the result, reading what is not held; null when a newer load came first. */
  async allRows(): Promise<LibraryTrack[] | null> {
    const seq = this.seq;
    if (seq !== this.applied) return null;
    const filter = this.filter;
    const count = this.count_ ?? 0;
    const out: LibraryTrack[] = [];
    for (let n = 0; n * PAGE_SIZE < count; n++) {
      const rows = this.held.get(n) ?? (await this.page(filter, n));
      if (seq !== this.seq) return null;
      out.push(...rows);
    }
    return out;
  }

  /** Tracks removed from the library: the count drops and pages from the first one affected are read again. */
  removed(ids: ReadonlySet<number>): void {
    if (this.count_ === null || ids.size === 0) return;
    // Offsets after a removed row have moved: rows read on their own are read again with their page.
    this.slice = null;
    let firstPage: number | null = null;
    let gone = 0;
    for (const [n, rows] of this.held) {
      const hit = rows.filter((t) => ids.has(t.id as number)).length;
      if (hit > 0) {
        gone += hit;
        firstPage = firstPage === null ? n : Math.min(firstPage, n);
      }
    }
    if (firstPage === null) return;
    // Rows not held may have gone too; the count of the next load puts that right.
    this.count_ = Math.max(0, this.count_ - gone);
    for (const n of [...this.held.keys()]) {
      if (n < firstPage) continue;
      if (n === firstPage)
        this.held.set(
          n,
          this.held.get(n)!.filter((t) => !ids.has(t.id as number)),
        );
      else this.held.delete(n);
    }
    // The first page keeps its remaining rows on screen until it is read again.
    this.changed();
    const applied = this.applied;
    const n = firstPage;
    this.loading.add(n);
    this.page(this.filter, n).then(
      (rows) => {
        if (applied !== this.applied) return;
        this.loading.delete(n);
        this.held.set(n, rows);
        this.changed();
      },
      () => {
        if (applied === this.applied) this.loading.delete(n);
      },
    );
  }

  private page(filter: Record<string, unknown>, n: number): Promise<LibraryTrack[]> {
    return this.invoke('get_library_tracks', {
      filter: { ...filter, limit: PAGE_SIZE, offset: n * PAGE_SIZE },
    }).then((rows) => (Array.isArray(rows) ? (rows as LibraryTrack[]) : []));
  }

  /** Reads the rows first..last alone when a row among them has no page held or coming. */
  private readSlice(first: number, last: number): void {
    if (this.sliceLoading || last < first) return;
    const s = this.slice;
    let missing = false;
    for (let n = Math.floor(first / PAGE_SIZE); n <= Math.floor(last / PAGE_SIZE); n++)
      if (!this.held.has(n) && !this.loading.has(n)) missing = true;
    if (!missing || (s && s.offset <= first && s.last >= last)) return;
    const applied = this.applied;
    this.sliceLoading = true;
    this.invoke('get_library_tracks', {
      filter: { ...this.filter, limit: last - first + 1, offset: first },
    }).then(
      (rows) => {
        if (applied !== this.applied) return;
        this.sliceLoading = false;
        this.slice = {
          offset: first,
          last,
          rows: Array.isArray(rows) ? (rows as LibraryTrack[]) : [],
        };
        const w = this.want;
        if (first <= w.last && last >= w.first) this.changed();
        this.ensure(w.first, w.last);
      },
      (e) => {
        if (applied !== this.applied) return;
        this.sliceLoading = false;
        this.failed(e);
      },
    );
  }

  private fetch(n: number): void {
    const applied = this.applied;
    this.loading.add(n);
    this.page(this.filter, n).then(
      (rows) => {
        if (applied !== this.applied) return;
        this.loading.delete(n);
        this.held.set(n, rows);
        this.evict();
        const { from, to } = this.wanted();
        // A page scrolled past is kept but draws nothing.
        if (n >= from && n <= to) this.changed();
        this.ensure(this.want.first, this.want.last);
      },
      (e) => {
        if (applied !== this.applied) return;
        this.loading.delete(n);
        this.failed(e);
      },
    );
  }

  private touch(n: number): void {
    this.used = this.used.filter((x) => x !== n);
    this.used.push(n);
  }

  private evict(): void {
    while (this.held.size > MAX_PAGES) {
      const oldest = this.used.find((n) => this.held.has(n));
      if (oldest === undefined) return;
      this.held.delete(oldest);
      this.used = this.used.filter((x) => x !== oldest);
    }
  }
}
