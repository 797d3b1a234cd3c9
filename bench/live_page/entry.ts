// Runs inside the studio's page (bundled by ../live_page.mjs): the workspace's deck and meter
// frame handling against JSON.parse of the same frames, and the waveform drawing against a
// bare fillRect loop of the same bars on the same canvas.
import { valueStore } from '../../ui/src/frame/store';
import { LiveController } from '../../ui/src/live/liveController';
import { BAR_WIDTH, waveformBars } from '../../ui/src/live/deckMath';
import { drawWaveform, TOP_PAD, RULER_HEIGHT, BOTTOM_PAD } from '../../ui/src/live/waveformDraw';

interface Frame {
  event: string;
  text: string;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function controller() {
  const handlers = new Map<string, (p: unknown) => void>();
  const frames: ((now: number) => void)[] = [];
  const ctl = new LiveController({
    invoke: () => Promise.resolve(null),
    listen: (event, h) => {
      handlers.set(event, h);
      return () => handlers.delete(event);
    },
    onFrame: (fn) => {
      frames.push(fn);
      return () => {
        const i = frames.indexOf(fn);
        if (i >= 0) frames.splice(i, 1);
      };
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as number),
    settings: () => ({}) as never,
    isInitialized: valueStore(false),
    isBroadcastWorkspace: () => true,
    addWindowListener: () => () => {},
    log: { error: () => {}, warn: () => {} },
  });
  return { ctl, handlers, frames };
}

/** Per round: the handlers over every (already parsed) frame, one display frame per event. */
export async function events(recorded: Frame[], rounds: number) {
  const { ctl, handlers, frames } = controller();
  await ctl.startEngine();
  const parsed = recorded.map((f) => ({ event: f.event, payload: JSON.parse(f.text) }));
  const handle = () => {
    for (const f of parsed) {
      handlers.get(f.event)!(f.payload);
      const due = frames.splice(0);
      for (const fn of due) fn(0);
    }
  };
  let sink = 0;
  const parse = () => {
    for (const f of recorded) sink += JSON.parse(f.text) ? 1 : 0;
  };
  const h: number[] = [];
  const p: number[] = [];
  handle();
  parse();
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    handle();
    h.push(performance.now() - t);
    t = performance.now();
    parse();
    p.push(performance.now() - t);
  }
  return { frames: recorded.length, handlersMs: median(h), parseMs: median(p), ratio: median(h) / median(p), sink };
}

/** Per round: `draws` pictures of 800 peaks on a 1200 px canvas, each flushed by a pixel read. */
export function waveform(draws: number, rounds: number, position: number) {
  const canvas = document.createElement('canvas');
  const width = 1200;
  const height = 100;
  canvas.width = width;
  canvas.height = height;
  canvas.style.cssText = 'position:fixed;left:0;top:0;visibility:hidden';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d')!;
  const peaks = Array.from({ length: 800 }, (_, i) => 0.2 + 0.75 * Math.abs(Math.sin(i / 13)));
  const duration = 240;
  const drawHeight = height - TOP_PAD - RULER_HEIGHT - BOTTOM_PAD;
  const mid = TOP_PAD + drawHeight / 2;
  const full = () => {
    for (let i = 0; i < draws; i++) {
      drawWaveform(ctx, { width, height, peaks, duration, position, playheadColor: '#ff5f00' });
      ctx.getImageData(0, 0, 1, 1);
    }
  };
  const bars = waveformBars(peaks, width, drawHeight);
  const bare = () => {
    for (let i = 0; i < draws; i++) {
      ctx.clearRect(0, 0, width, height);
      ctx.fillStyle = 'rgba(255,255,255,0.15)';
      for (const b of bars) ctx.fillRect(b.x, mid - b.half, BAR_WIDTH, b.half * 2);
      ctx.getImageData(0, 0, 1, 1);
    }
  };
  const f: number[] = [];
  const b: number[] = [];
  full();
  bare();
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    full();
    f.push(performance.now() - t);
    t = performance.now();
    bare();
    b.push(performance.now() - t);
  }
  canvas.remove();
  return { drawMs: median(f) / draws, bareMs: median(b) / draws, ratio: median(f) / median(b) };
}

/** Long tasks (over 50 ms) seen by the page while `ms` pass. */
export function longTasks(ms: number): Promise<{ count: number; maxMs: number }> {
  return new Promise((resolve) => {
    const seen: number[] = [];
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.push(e.duration);
    });
    observer.observe({ type: 'longtask' });
    setTimeout(() => {
      observer.disconnect();
      resolve({ count: seen.length, maxMs: seen.length ? Math.max(...seen) : 0 });
    }, ms);
  });
}
