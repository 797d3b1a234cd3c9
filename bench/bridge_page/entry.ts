// Runs inside the studio's page (bundled by ../bridge_page.mjs): the page bridge's cost over a
// bare WebSocket for sequential calls, and its event dispatch over JSON.parse of the frames.
import { Bridge, type SocketLike } from '../../ui/src/shell/bridge';

function percentile(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
}

const wsUrl = () => `ws://${location.host}/ipc/ws`;

// A fresh bridge of its own (it supersedes whatever page connection was there).
async function readyBridge(token: string): Promise<Bridge> {
  const b = new Bridge({
    url: wsUrl(),
    token,
    createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
  });
  b.start();
  await b.invoke('get_meter'); // queued until authenticated
  return b;
}

// The same frames by hand: authenticate, then one call at a time.
async function bareSocket(token: string) {
  const ws = new WebSocket(wsUrl());
  await new Promise<void>((resolve, reject) => {
    ws.onopen = () => ws.send(JSON.stringify({ auth: token }));
    ws.onerror = () => reject(new Error('socket failed'));
    ws.onmessage = (ev) => {
      if (JSON.parse(ev.data as string).auth === 'ok') resolve();
    };
  });
  let next = 1;
  let pending: ((v: unknown) => void) | null = null;
  ws.onmessage = (ev) => {
    const msg = JSON.parse(ev.data as string);
    if (typeof msg.id === 'number' && pending) {
      const p = pending;
      pending = null;
      p('err' in msg ? msg.err : msg.ok);
    }
  };
  return {
    call: (cmd: string) =>
      new Promise<unknown>((resolve) => {
        pending = resolve;
        ws.send(JSON.stringify({ id: next++, cmd, args: {} }));
      }),
    close: () => ws.close(),
  };
}

/** `rounds` alternating rounds of `each` sequential get_meter calls through each path. */
export async function calls(token: string, rounds: number, each: number) {
  const times = { bridge: [] as number[], bare: [] as number[] };
  const totals = { bridge: 0, bare: 0 };
  for (let r = 0; r < rounds; r++) {
    const b = await readyBridge(token);
    for (let i = 0; i < 50; i++) await b.invoke('get_meter');
    let start = performance.now();
    for (let i = 0; i < each; i++) {
      const t0 = performance.now();
      await b.invoke('get_meter');
      times.bridge.push(performance.now() - t0);
    }
    totals.bridge += performance.now() - start;

    const s = await bareSocket(token);
    for (let i = 0; i < 50; i++) await s.call('get_meter');
    start = performance.now();
    for (let i = 0; i < each; i++) {
      const t0 = performance.now();
      await s.call('get_meter');
      times.bare.push(performance.now() - t0);
    }
    totals.bare += performance.now() - start;
    s.close();
  }
  return {
    calls: times.bridge.length,
    bridgeP50: percentile(times.bridge, 0.5),
    bareP50: percentile(times.bare, 0.5),
    bridgeTotal: totals.bridge,
    bareTotal: totals.bare,
  };
}

/** The bridge's receive and dispatch of `frames` vs JSON.parse plus the same handler call. */
export function events(frames: string[], repeats: number) {
  const fake: SocketLike = {
    send: (data: string) => {
      const msg = JSON.parse(data);
      if (typeof msg.id === 'number')
        queueMicrotask(() => fake.onmessage?.({ data: JSON.stringify({ id: msg.id, ok: 1 }) }));
    },
    close: () => {},
    onopen: null,
    onmessage: null,
    onclose: null,
    onerror: null,
  };
  const b = new Bridge({
    url: 'ws://bench/ipc/ws',
    token: 'bench',
    createSocket: () => fake,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
  });
  b.start();
  fake.onopen?.({});
  fake.onmessage?.({ data: JSON.stringify({ auth: 'ok', mode: 'browser', testHooks: false }) });
  let sink = 0;
  const handler = (p: unknown) => {
    sink += (p as { deck_a_l?: number }).deck_a_l ?? 1;
  };
  b.listen('meter-update', handler);
  const bridgeRuns: number[] = [];
  const parseRuns: number[] = [];
  for (let r = 0; r < repeats; r++) {
    let t0 = performance.now();
    for (const data of frames) fake.onmessage!({ data });
    bridgeRuns.push(performance.now() - t0);
    t0 = performance.now();
    for (const data of frames) {
      const msg = JSON.parse(data);
      handler(msg.payload);
    }
    parseRuns.push(performance.now() - t0);
  }
  const bridgeMs = percentile(bridgeRuns, 0.5);
  const parseMs = percentile(parseRuns, 0.5);
  return { frames: frames.length, bridgeMs, parseMs, ratio: bridgeMs / parseMs, sink };
}
