// One cache of covers for the whole page. Covers are fetched at most six at a time so a long
// list does not flood the studio's file-work pool, and every answer (failures included, as
// null) is kept for the page's life so no path is asked twice.

export const MAX_COVER_REQUESTS = 6;

export type Cover = string | null;
export type CoverListener = (cover: Cover) => void;

export class CoverArtCache {
  private readonly held = new Map<string, Cover>();
  private readonly listeners = new Map<string, Set<CoverListener>>();
  private readonly queue: string[] = [];
  private readonly queued = new Set<string>();
  private inFlight = 0;

  constructor(private readonly fetchCover: (path: string) => Promise<unknown>) {}

  /** The held cover, or undefined when the path has not been fetched yet. */
  peek(path: string): Cover | undefined {
    return this.held.get(path);
  }

  subscribe(path: string, listener: CoverListener): () => void {
    let set = this.listeners.get(path);
    if (!set) {
      set = new Set();
      this.listeners.set(path, set);
    }
    const own: CoverListener = (c) => listener(c);
    set.add(own);
    if (this.held.has(path)) own(this.held.get(path)!);
    else if (!this.queued.has(path)) {
      this.queued.add(path);
      this.queue.push(path);
      this.pump();
    }
    return () => {
      set!.delete(own);
    };
  }

  set(path: string, cover: Cover): void {
    this.held.set(path, cover);
    for (const l of [...(this.listeners.get(path) ?? [])]) l(cover);
  }

  private pump(): void {
    while (this.inFlight < MAX_COVER_REQUESTS && this.queue.length > 0) {
      const path = this.queue.shift()!;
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
