import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Bridge, LOST_TEXT } from '../src/shell/bridge';
import { FakeSocket } from './fakeSocket';

const AUTH_OK = { auth: 'ok', mode: 'browser', testHooks: true };

function setup(token: string | null = 'tok') {
  const sockets: FakeSocket[] = [];
  const bridge = new Bridge({
    url: 'ws://127.0.0.1:47810/ipc/ws',
    token,
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    reportError: () => {},
  });
  bridge.start();
  const last = () => sockets[sockets.length - 1];
  return { bridge, sockets, last };
}

async function settle() {
  await Promise.resolve();
  await Promise.resolve();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('bridge connection', () => {
  it('authenticates first and sends calls made before that in call order', async () => {
    const { bridge, last } = setup();
    const a = bridge.invoke('get_settings');
    const b = bridge.invoke('set_crossfader', { position: 0.5 });
    const c = bridge.invoke('play_deck', { deck: 'A' });
    const s = last();
    expect(s.url).toBe('ws://127.0.0.1:47810/ipc/ws');
    expect(s.sent).toEqual([]);
    s.open();
    expect(s.sent).toEqual([{ auth: 'tok' }]);
    s.receive(AUTH_OK);
    expect(s.calls().map((m) => m.cmd)).toEqual(['get_settings', 'set_crossfader', 'play_deck']);
    expect(s.calls()[1].args).toEqual({ position: 0.5 });
    expect(bridge.testHooks).toBe(true);
    s.receive({ id: s.calls()[2].id, ok: null });
    s.receive({ id: s.calls()[0].id, ok: { masterVolume: 1 } });
    s.receive({ id: s.calls()[1].id, err: 'Deck not loaded' });
    await expect(a).resolves.toEqual({ masterVolume: 1 });
    await expect(b).rejects.toBe('Deck not loaded');
    await expect(c).resolves.toBeNull();
  });

  it('rejects calls in flight when the socket is lost, keeps later calls, and reconnects with the same token', async () => {
    const { bridge, sockets, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    const inFlight = bridge.invoke('get_meter');
    last().drop();
    expect(bridge.status).toBe('reconnecting');
    await expect(inFlight).rejects.toBe(LOST_TEXT);
    const later = bridge.invoke('get_settings');
    // Back-off grows but stays within two seconds.
    for (let attempt = 0; attempt < 6; attempt++) {
      const before = sockets.length;
      vi.advanceTimersByTime(2000);
      expect(sockets.length).toBe(before + 1);
      last().drop();
    }
    vi.advanceTimersByTime(2000);
    const s = last();
    s.open();
    expect(s.sent).toEqual([{ auth: 'tok' }]);
    s.receive(AUTH_OK);
    expect(bridge.status).toBe('ready');
    s.answer('get_settings', { a: 1 });
    await expect(later).resolves.toEqual({ a: 1 });
  });

  it('registers listeners again after a reconnect, before the calls that waited', async () => {
    const { bridge, last } = setup();
    const seen: unknown[] = [];
    bridge.listen('deck-state-changed', (p) => seen.push(p));
    last().open();
    last().receive(AUTH_OK);
    expect(
      last()
        .calls()
        .map((c) => [c.cmd, c.args]),
    ).toEqual([['plugin:event|listen', { event: 'deck-state-changed' }]]);
    last().answer('plugin:event|listen', 7);
    await settle();
    last().receive({ event: 'deck-state-changed', payload: { deck: 'A' } });
    last().receive({ event: 'meter-update', payload: {} });
    expect(seen).toEqual([{ deck: 'A' }]);

    last().drop();
    const waiting = bridge.invoke('get_meter');
    vi.advanceTimersByTime(2000);
    last().open();
    last().receive(AUTH_OK);
    expect(
      last()
        .calls()
        .map((c) => c.cmd),
    ).toEqual(['plugin:event|listen', 'get_meter']);
    last().answer('get_meter', 1);
    await expect(waiting).resolves.toBe(1);
  });

  it('unlistens with the id the shell gave, once the last handler is gone', async () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    const calls: number[] = [];
    const off1 = bridge.listen('meter-update', () => calls.push(1));
    const off2 = bridge.listen('meter-update', () => calls.push(2));
    last().answer('plugin:event|listen', 42);
    await settle();
    last().receive({ event: 'meter-update', payload: null });
    off1();
    off1();
    last().receive({ event: 'meter-update', payload: null });
    expect(calls).toEqual([1, 2, 2]);
    expect(
      last()
        .calls()
        .filter((c) => c.cmd === 'plugin:event|unlisten'),
    ).toEqual([]);
    off2();
    const unlisten = last()
      .calls()
      .filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlisten.map((c) => c.args)).toEqual([{ event: 'meter-update', eventId: 42 }]);
    last().receive({ event: 'meter-update', payload: null });
    expect(calls).toEqual([1, 2, 2]);
  });

  it('a handler removed while its registration is under way is unregistered when it completes', async () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    const off = bridge.listen('library-scan-progress', () => {});
    off();
    expect(
      last()
        .calls()
        .map((c) => c.cmd),
    ).toEqual(['plugin:event|listen']);
    last().answer('plugin:event|listen', 3);
    await settle();
    expect(
      last()
        .calls()
        .map((c) => [c.cmd, c.args]),
    ).toEqual([
      ['plugin:event|listen', { event: 'library-scan-progress' }],
      ['plugin:event|unlisten', { event: 'library-scan-progress', eventId: 3 }],
    ]);
  });

  it('emits through the shell', () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    void bridge.emit('zorvi-ping', { n: 1 });
    expect(last().calls()[0]).toMatchObject({
      cmd: 'plugin:event|emit',
      args: { event: 'zorvi-ping', payload: { n: 1 } },
    });
  });
});

describe('bridge end states', () => {
  it.each([
    ['a superseded control frame', (s: FakeSocket) => s.receive({ control: 'superseded' })],
    ['close code 4001', (s: FakeSocket) => s.drop(4001)],
  ])('stops for good after %s, its calls dropped unsettled and unsent', async (_name, end) => {
    const { bridge, sockets, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    const outcomes: string[] = [];
    const watch = (p: Promise<unknown>, name: string) =>
      p.then(
        () => outcomes.push(`${name} resolved`),
        (e) => outcomes.push(`${name} rejected: ${e}`),
      );
    watch(bridge.invoke('get_meter'), 'in flight');
    const sentBefore = last().sent.length;
    end(last());
    expect(bridge.status).toBe('superseded');
    watch(bridge.invoke('get_meter'), 'after');
    watch(bridge.emit('zorvi-ping'), 'emit');
    // A late answer to the dropped call changes nothing either.
    last().receive({ id: last().calls()[0].id, ok: 1 });
    vi.advanceTimersByTime(10000);
    await settle();
    expect(outcomes).toEqual([]);
    expect(last().sent.length).toBe(sentBefore);
    expect(sockets.length).toBe(1);
  });

  it('a refused token ends in the unauthorized state without retrying or sending calls', () => {
    const { bridge, sockets, last } = setup('stale');
    void bridge.invoke('get_settings');
    last().open();
    last().drop(1008);
    expect(bridge.status).toBe('unauthorized');
    vi.advanceTimersByTime(10000);
    expect(sockets.length).toBe(1);
    expect(sockets[0].sent).toEqual([{ auth: 'stale' }]);
  });

  it('without a token nothing is opened', () => {
    const { bridge, sockets } = setup(null);
    void bridge.invoke('get_settings');
    expect(bridge.status).toBe('no-token');
    expect(sockets.length).toBe(0);
  });

  it('keeps waiting (and queuing) while the studio is not reachable yet', () => {
    const { bridge, sockets, last } = setup();
    const waiting = vi.fn();
    bridge.invoke('get_settings').then(waiting, waiting);
    last().drop();
    vi.advanceTimersByTime(2000);
    last().drop();
    expect(bridge.status).toBe('connecting');
    expect(sockets.length).toBe(2);
    expect(waiting).not.toHaveBeenCalled();
  });
});

describe('close flush', () => {
  it('answers "flushed" only after the flush work has finished', async () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    let finish!: () => void;
    bridge.onFlushRequest(() => new Promise<void>((r) => (finish = r)));
    bridge.onFlushRequest(() => {
      throw new Error('broken handler');
    });
    last().receive({ control: 'flush' });
    await settle();
    expect(last().sent).not.toContainEqual({ control: 'flushed' });
    finish();
    await vi.waitFor(() => expect(last().sent).toContainEqual({ control: 'flushed' }));
  });

  it('answers at once when there is nothing to flush', async () => {
    const { last } = setup();
    last().open();
    last().receive(AUTH_OK);
    last().receive({ control: 'flush' });
    await vi.waitFor(() => expect(last().sent).toContainEqual({ control: 'flushed' }));
  });
});

describe('refused registrations', () => {
  it('are reported once, not retried in a loop, and tried again after a reconnect', async () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    bridge.listen('schedule-block-started', () => {});
    const first = last().calls()[0];
    last().receive({ id: first.id, err: 'Plugin command plugin:event|listen is not allowed' });
    await settle();
    expect(last().calls()).toHaveLength(1);
    last().drop();
    vi.advanceTimersByTime(2000);
    last().open();
    last().receive(AUTH_OK);
    expect(
      last()
        .calls()
        .map((c) => c.cmd),
    ).toEqual(['plugin:event|listen']);
  });
});

describe('window page', () => {
  it('presents the window key with the token and learns the window mode', () => {
    const sockets: FakeSocket[] = [];
    const bridge = new Bridge({
      url: 'ws://127.0.0.1:47810/ipc/ws',
      token: 'tok',
      windowKey: 'key',
      createSocket: (url) => {
        const s = new FakeSocket(url);
        sockets.push(s);
        return s;
      },
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      reportError: () => {},
    });
    bridge.start();
    sockets[0].open();
    expect(sockets[0].sent).toEqual([{ auth: 'tok', window: 'key' }]);
    sockets[0].receive({ ...AUTH_OK, mode: 'window' });
    expect(bridge.mode).toBe('window');
  });

  it('hands menu activations to every menu handler, not to calls or events', () => {
    const { bridge, last } = setup();
    last().open();
    last().receive(AUTH_OK);
    const ids: string[] = [];
    const off = bridge.onMenu((id) => ids.push(id));
    const events: unknown[] = [];
    bridge.listen('menu', (p) => events.push(p));
    last().receive({ control: 'menu', id: 'new-playlist' });
    last().receive({ control: 'menu', id: 7 }); // not an item id
    off();
    last().receive({ control: 'menu', id: 'help-eula' });
    expect(ids).toEqual(['new-playlist']);
    expect(events).toEqual([]);
  });
});
