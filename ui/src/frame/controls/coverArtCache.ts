// One cache of covers for the whole page. Covers are fetched at most six at a time so a long
// list does not flood the studio's file-work pool; a queued path nobody waits for any more is
// skipped (a fast scroll leaves most of its rows behind). Covers are held up to a budget of
// text, the least recently shown dropped first; "no cover" and failures (null) stay
// remembered for the page's life so no such path is asked twice.

export const MAX_COVER_REQUESTS = 6;
export const COVER_TEXT_BUDGET = 64 * 1024 * 1024;

export type Cover = string | null;
export type CoverListener = (cover: Cover) => void;

export class CoverArtCache {
  // Insertion order is the order last shown: the first entries go first.
  private readonly held = new Map<string, Cover>();
  private readonly listeners = new Map<string, Set<CoverListener>>();
  private readonly queue: string[] = [];
  private readonly queued = new Set<string>();
  private inFlight = 0;
  private heldText = 0;

  constructor(
    private readonly fetchCover: (path: string) => Promise<unknown>,
    private readonly budget = COVER_TEXT_BUDGET,
  ) {}

  /** The held cover, or undefined when the path has not been fetched yet. */
  peek(path: string): Cover | undefined {
    return this.held.get(path);
  }

  /** Text length of the covers held. */
  get heldBytes(): number {
    return this.heldText;
  }

  subscribe(path: string, listener: CoverListener): () => void {
    let set = this.listeners.get(path);
    if (!set) {
      set = new Set();
      this.listeners.set(path, set);
    }
    const own: CoverListener = (c) => listener(c);
    set.add(own);
    if (this.held.has(path)) {
      const cover = this.held.get(path)!;
      this.remember(path, cover);
      own(cover);
    } else if (!this.queued.has(path)) {
      this.queued.add(path);
      this.queue.push(path);
      this.pump();
    }
    return () => {
      set!.delete(own);
      if (set!.size === 0) this.listeners.delete(path);
    };
  }

  set(path: string, cover: Cover): void {
    this.remember(path, cover);
    for (const l of [...(this.listeners.get(path) ?? [])]) l(cover);
  }

  private remember(path: string, cover: Cover): void {
    const old = this.held.get(path);
    if (typeof old === 'string') this.heldText -= old.length;
    this.held.delete(path);
    this.held.set(path, cover);
    if (typeof cover === 'string') this.heldText += cover.length;
    if (this.heldText <= this.budget) return;
    for (const [p, c] of this.held) {
      if (this.heldText <= this.budget) break;
      if (typeof c !== 'string' || p === path) continue;
      this.held.delete(p);
      this.heldText -= c.length;
    }
  }

  private pump(): void {
    while (this.inFlight < MAX_COVER_REQUESTS && this.queue.length > 0) {
      const path = this.queue.shift()!;
      if (!this.listeners.has(path)) {
        this.queued.delete(path);
        continue;
      }
      this.inFlight++;
      this.fetchCover(path)
        .then(
          (answer) => (typeof answer === 'string' ? answer : null),
          () => null,
        )
        .then((cover) => {
          this.inFlight--;
          this.queued.delete(path);
          this.set(path, cover);
          this.pump();
        });
    }
  }
}

/** The covers a list shows: asked for as rows come into its window and let go as they leave
 *  it, so the queued request of a row scrolled past is skipped. `landed` hears of a cover that
 *  came after it was asked for; one held already is drawn from `peek`. */
export class CoverWatch {
  private readonly held = new Map<string, () => void>();

  constructor(
    private readonly cache: CoverArtCache,
    private readonly landed: () => void,
  ) {}

  show(paths: Iterable<string>): void {
    const want = new Set(paths);
    for (const [path, off] of this.held) {
      if (want.has(path)) continue;
      off();
      this.held.delete(path);
    }
    for (const path of want) {
      if (this.held.has(path)) continue;
      const known = this.cache.peek(path);
      this.held.set(
        path,
        this.cache.subscribe(path, (cover) => {
          if (typeof cover === 'string' && cover !== known) this.landed();
        }),
      );
    }
  }
}
