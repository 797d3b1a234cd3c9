// One display-frame clock for the page. Animation frames stop while the page is hidden, but
// the segue logic must keep running then, so a 33 ms timer takes over until it is visible
// again. Users compute their ramps from elapsed time, never from the number of frames.

export type FrameCallback = (now: number) => void;

export interface FrameEnv {
  isHidden(): boolean;
  onVisibilityChange(fn: () => void): void;
  requestAnimationFrame(fn: (now: number) => void): unknown;
  cancelAnimationFrame(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

export const HIDDEN_FRAME_MS = 33;

export interface FrameSource {
  /** Calls `fn` on every frame until the returned function is called. */
  onFrame(fn: FrameCallback): () => void;
}

export function createFrameSource(env: FrameEnv): FrameSource {
  const callbacks = new Set<FrameCallback>();
  let raf: unknown = null;
  let timer: unknown = null;

  const tick = (now: number) => {
    raf = null;
    timer = null;
    for (const cb of [...callbacks]) {
      try {
        cb(now);
      } catch (e) {
        console.error('[frames] frame callback failed:', e);
      }
    }
    schedule();
  };

  function stop(): void {
    if (raf !== null) env.cancelAnimationFrame(raf);
    if (timer !== null) env.clearTimeout(timer);
    raf = null;
    timer = null;
  }

  function schedule(): void {
    if (callbacks.size === 0 || raf !== null || timer !== null) return;
    if (env.isHidden()) timer = env.setTimeout(() => tick(env.now()), HIDDEN_FRAME_MS);
    else raf = env.requestAnimationFrame(tick);
  }

  env.onVisibilityChange(() => {
    stop();
    schedule();
  });

  return {
    onFrame(fn) {
      const own: FrameCallback = (now) => fn(now);
      callbacks.add(own);
      schedule();
      return () => {
        callbacks.delete(own);
        if (callbacks.size === 0) stop();
      };
    },
  };
}

let shared: FrameSource | null = null;

export function frames(): FrameSource {
  shared ??= createFrameSource({
    isHidden: () => document.hidden,
    onVisibilityChange: (fn) => document.addEventListener('visibilitychange', fn),
    requestAnimationFrame: (fn) => window.requestAnimationFrame(fn),
    cancelAnimationFrame: (h) => window.cancelAnimationFrame(h as number),
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    now: () => performance.now(),
  });
  return shared;
}

export function onFrame(fn: FrameCallback): () => void {
  return frames().onFrame(fn);
}

/** Runs `fn` once the next frame is drawn (a task after it); the answer cancels it. */
export function afterFrame(fn: () => void): () => void {
  let timer: number | null = null;
  const raf = window.requestAnimationFrame(() => {
    timer = window.setTimeout(fn, 0);
  });
  return () => {
    window.cancelAnimationFrame(raf);
    if (timer !== null) window.clearTimeout(timer);
  };
}
