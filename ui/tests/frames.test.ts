import { describe, expect, it } from 'vitest';
import { HIDDEN_FRAME_MS, createFrameSource } from '../src/frame/frames';

function fakeEnv() {
  const env = {
    hidden: false,
    visibility: [] as (() => void)[],
    rafs: new Map<number, (t: number) => void>(),
    timers: new Map<number, { fn: () => void; ms: number }>(),
    next: 1,
    isHidden: () => env.hidden,
    onVisibilityChange: (fn: () => void) => env.visibility.push(fn),
    requestAnimationFrame: (fn: (t: number) => void) => (env.rafs.set(env.next, fn), env.next++),
    cancelAnimationFrame: (h: unknown) => env.rafs.delete(h as number),
    setTimeout: (fn: () => void, ms: number) => (env.timers.set(env.next, { fn, ms }), env.next++),
    clearTimeout: (h: unknown) => env.timers.delete(h as number),
    now: () => 1234,
    runRaf() {
      const fns = [...env.rafs.values()];
      env.rafs.clear();
      fns.forEach((f) => f(99));
    },
    runTimers() {
      const ts = [...env.timers.values()];
      env.timers.clear();
      ts.forEach((t) => t.fn());
    },
    setHidden(h: boolean) {
      env.hidden = h;
      env.visibility.forEach((f) => f());
    },
  };
  return env;
}

describe('frame source', () => {
  it('uses animation frames while visible and a 33 ms timer while hidden', () => {
    const env = fakeEnv();
    const src = createFrameSource(env);
    const ticks: number[] = [];
    const off = src.onFrame((t) => ticks.push(t));
    expect(env.rafs.size).toBe(1);
    env.runRaf();
    expect(ticks).toEqual([99]);

    env.setHidden(true);
    expect(env.rafs.size).toBe(0);
    expect([...env.timers.values()].map((t) => t.ms)).toEqual([HIDDEN_FRAME_MS]);
    env.runTimers();
    env.runTimers();
    expect(ticks).toEqual([99, 1234, 1234]);

    env.setHidden(false);
    expect(env.timers.size).toBe(0);
    expect(env.rafs.size).toBe(1);

    off();
    expect(env.rafs.size).toBe(0);
  });

  it('keeps ticking on the timer alone when the page starts hidden and never paints', () => {
    const env = fakeEnv();
    env.hidden = true;
    env.requestAnimationFrame = () => {
      throw new Error('no animation frame may be asked for while hidden');
    };
    const src = createFrameSource(env);
    let n = 0;
    src.onFrame(() => n++);
    for (let i = 0; i < 3; i++) env.runTimers();
    expect(n).toBe(3);
    expect([...env.timers.values()].map((t) => t.ms)).toEqual([HIDDEN_FRAME_MS]);
  });

  it('one throwing callback does not stop the others or the clock', () => {
    const env = fakeEnv();
    const src = createFrameSource(env);
    let n = 0;
    src.onFrame(() => {
      throw new Error('boom');
    });
    src.onFrame(() => n++);
    const quiet = console.error;
    console.error = () => {};
    try {
      env.runRaf();
      env.runRaf();
    } finally {
      console.error = quiet;
    }
    expect(n).toBe(2);
  });
});
