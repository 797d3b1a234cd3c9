// The page's one connection to the studio: a single WebSocket that carries invocations,
// their answers, back-end events and the shell's control frames. Everything else in the page
// goes through this module; nothing else opens sockets or builds addresses.

export const LOST_TEXT = 'Connection to the studio was lost';
export const SUPERSEDED_TEXT = 'The studio is open in another window';

export type BridgeStatus =
  | 'connecting' // first connection not yet authenticated
  | 'ready' // authenticated, calls flow
  | 'reconnecting' // lost after being ready (or before), trying again
  | 'superseded' // another page took over; no reconnect
  | 'unauthorized' // the shell refused our token; no reconnect
  | 'no-token'; // the page was opened without a token; nothing is sent

export type ShellMode = 'browser' | 'window';

export interface SocketLike {
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface BridgeOptions {
  url: string;
  token: string | null;
  /** The native window's per-launch key, present only in the window's own page. */
  windowKey?: string | null;
  createSocket(url: string): SocketLike;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Reports a handler that threw; the default writes to the console. */
  reportError?(text: string, error: unknown): void;
}

export type EventHandler = (payload: unknown, event: string) => void;
export type FlushHandler = () => Promise<unknown> | void;

interface Call {
  id: number;
  frame: string;
  resolve(value: unknown): void;
  reject(text: string): void;
}

interface Listening {
  handlers: Set<EventHandler>;
  /** A `listen` call for this name is queued or in flight. */
  pending: boolean;
  /** What the shell answered to `listen`; handed back on `unlisten`. */
  eventId: unknown;
}

const CLOSE_POLICY = 1008;
const CLOSE_SUPERSEDED = 4001;
const FIRST_RETRY_MS = 250;
const MAX_RETRY_MS = 2000;

export class Bridge {
  private readonly opts: BridgeOptions;
  private socket: SocketLike | null = null;
  private status_: BridgeStatus;
  private mode_: ShellMode = 'browser';
  private testHooks_ = false;
  private nextId = 1;
  private readonly outbox: Call[] = [];
  private readonly inFlight = new Map<number, Call>();
  private readonly listening = new Map<string, Listening>();
  private readonly statusWatchers = new Set<(s: BridgeStatus) => void>();
  private readonly flushHandlers = new Set<FlushHandler>();
  private readonly menuHandlers = new Set<(id: string) => void>();
  private retryMs = FIRST_RETRY_MS;
  private retryTimer: unknown = null;

  constructor(opts: BridgeOptions) {
    this.opts = opts;
    this.status_ = opts.token ? 'connecting' : 'no-token';
  }

  get status(): BridgeStatus {
    return this.status_;
  }
  get mode(): ShellMode {
    return this.mode_;
  }
  get testHooks(): boolean {
    return this.testHooks_;
  }

  start(): void {
    if (this.opts.token && !this.socket && this.retryTimer === null) this.connect();
  }

  /**
   * Calls a command; resolves with its JSON result or rejects with the error text. On a page
   * another one took over, the call is never sent and never settles (see `supersede`).
   */
  invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      if (this.status_ === 'superseded') return;
      const id = this.nextId++;
      let frame: string;
      try {
        frame = JSON.stringify({ id, cmd, args: args ?? {} });
      } catch (e) {
        reject(String(e));
        return;
      }
      const call: Call = { id, frame, resolve: resolve as (v: unknown) => void, reject };
      if (this.status_ === 'ready' && this.outbox.length === 0) this.send(call);
      else this.outbox.push(call);
    });
  }

  /** Registers a handler for a back-end event; returns the function that removes it. */
  listen(event: string, handler: EventHandler): () => void {
    let entry = this.listening.get(event);
    if (!entry) {
      entry = { handlers: new Set(), pending: false, eventId: null };
      this.listening.set(event, entry);
    }
    // Each registration is its own wrapper, so the same function listed twice is removed once.
    const own: EventHandler = (p, e) => handler(p, e);
    entry.handlers.add(own);
    if (entry.handlers.size === 1 && !entry.pending && entry.eventId === null) {
      this.registerWithShell(event, entry);
    }
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const current = this.listening.get(event);
      if (!current) return;
      current.handlers.delete(own);
      if (current.handlers.size === 0 && !current.pending) this.unregisterWithShell(event, current);
    };
  }

  /** Emits an event through the shell to every listener (pages and tools). */
  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
  }

  onStatus(watcher: (s: BridgeStatus) => void): () => void {
    this.statusWatchers.add(watcher);
    return () => this.statusWatchers.delete(watcher);
  }

  /** Work the shell's close request waits for (a pending settings save). */
  onFlushRequest(handler: FlushHandler): () => void {
    this.flushHandlers.add(handler);
    return () => this.flushHandlers.delete(handler);
  }

  /** Runs every flush handler and resolves when all have settled. */
  async flushAll(): Promise<void> {
    const runs = [...this.flushHandlers].map((h) => {
      try {
        return Promise.resolve(h());
      } catch (e) {
        return Promise.reject(e);
      }
    });
    await Promise.allSettled(runs);
  }

  private setStatus(s: BridgeStatus): void {
    if (this.status_ === s) return;
    this.status_ = s;
    for (const w of [...this.statusWatchers]) w(s);
  }

  private send(call: Call): void {
    this.inFlight.set(call.id, call);
    this.socket!.send(call.frame);
  }

  private registerWithShell(event: string, entry: Listening): void {
    entry.pending = true;
    this.invoke('plugin:event|listen', { event }).then(
      (eventId) => {
        entry.pending = false;
        entry.eventId = eventId ?? true;
        if (entry.handlers.size === 0) this.unregisterWithShell(event, entry);
      },
      (err) => {
        entry.pending = false;
        entry.eventId = null;
        if (entry.handlers.size === 0) {
          this.listening.delete(event);
          return;
        }
        // A lost connection registers again on the next authentication; a refusal is not
        // retried (the page never repeats a failed call by itself).
        if (err !== LOST_TEXT) {
          (this.opts.reportError ?? defaultReport)(`[bridge] listening to ${event} failed:`, err);
        }
      },
    );
  }

  private unregisterWithShell(event: string, entry: Listening): void {
    this.listening.delete(event);
    if (entry.eventId === null) return;
    const eventId = entry.eventId === true ? null : entry.eventId;
    this.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  }

  private connect(): void {
    this.retryTimer = null;
    let sock: SocketLike;
    try {
      sock = this.opts.createSocket(this.opts.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = sock;
    sock.onopen = () => {
      if (this.socket === sock) {
        const hello: Record<string, string | null> = { auth: this.opts.token };
        if (this.opts.windowKey) hello.window = this.opts.windowKey;
        sock.send(JSON.stringify(hello));
      }
    };
    sock.onmessage = (ev) => {
      if (this.socket === sock) this.receive(sock, ev.data);
    };
    sock.onclose = (ev) => {
      if (this.socket === sock) this.closed(ev.code);
    };
    sock.onerror = () => {};
  }

  private receive(sock: SocketLike, data: unknown): void {
    if (typeof data !== 'string') return;
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      this.dispatch(msg.event, msg.payload);
      return;
    }
    if (typeof msg.id === 'number') {
      const call = this.inFlight.get(msg.id);
      if (!call) return;
      this.inFlight.delete(msg.id);
      if ('err' in msg)
        call.reject(typeof msg.err === 'string' ? msg.err : JSON.stringify(msg.err));
      else call.resolve(msg.ok === undefined ? null : msg.ok);
      return;
    }
    if (msg.auth === 'ok') {
      this.mode_ = msg.mode === 'window' ? 'window' : 'browser';
      this.testHooks_ = msg.testHooks === true;
      this.authenticated();
      return;
    }
    if (msg.control === 'flush') {
      this.flushAll().then(() => {
        if (this.socket === sock) sock.send(JSON.stringify({ control: 'flushed' }));
      });
      return;
    }
    if (msg.control === 'menu' && typeof msg.id === 'string') {
      for (const h of this.menuHandlers) {
        try {
          h(msg.id);
        } catch (e) {
          (this.opts.reportError ?? defaultReport)('[bridge] menu handler failed:', e);
        }
      }
      return;
    }
    if (msg.control === 'superseded') this.supersede();
  }

  /** The native menu's activations, by item id; answers the unsubscribe. */
  onMenu(handler: (id: string) => void): () => void {
    this.menuHandlers.add(handler);
    return () => this.menuHandlers.delete(handler);
  }

  private dispatch(event: string, payload: unknown): void {
    const entry = this.listening.get(event);
    if (!entry) return;
    for (const h of entry.handlers) {
      try {
        h(payload, event);
      } catch (e) {
        (this.opts.reportError ?? defaultReport)(`[bridge] handler of ${event} failed:`, e);
      }
    }
  }

  private authenticated(): void {
    this.retryMs = FIRST_RETRY_MS;
    this.setStatus('ready');
    // Listeners first (sent at once, as the outbox is set aside), so events caused by the
    // calls queued meanwhile are not missed; then those calls in the order they were made.
    const queued = this.outbox.splice(0);
    for (const [event, entry] of this.listening) {
      if (!entry.pending && entry.eventId === null && entry.handlers.size > 0) {
        this.registerWithShell(event, entry);
      }
    }
    for (const call of queued) this.send(call);
  }

  private failInFlight(text: string): void {
    const calls = [...this.inFlight.values()];
    this.inFlight.clear();
    for (const c of calls) c.reject(text);
  }

  private closed(code: number): void {
    const wasReady = this.status_ === 'ready';
    this.socket = null;
    for (const entry of this.listening.values()) {
      if (!entry.pending) entry.eventId = null;
    }
    if (code === CLOSE_SUPERSEDED) {
      this.supersede();
      return;
    }
    if (code === CLOSE_POLICY && !wasReady) {
      this.setStatus('unauthorized');
      this.failInFlight(LOST_TEXT);
      return;
    }
    this.setStatus(this.status_ === 'connecting' ? 'connecting' : 'reconnecting');
    this.failInFlight(LOST_TEXT);
    this.scheduleReconnect();
  }

  /**
   * Another page took the studio over: this page's work ends here, as at a close. Its open and
   * queued calls are dropped without settling, so no caller logs a refusal or goes on to send
   * more; the page shows only the connection overlay.
   */
  private supersede(): void {
    const sock = this.socket;
    this.socket = null;
    if (this.retryTimer !== null) this.opts.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.inFlight.clear();
    this.outbox.splice(0);
    this.setStatus('superseded');
    try {
      sock?.close();
    } catch {
      // already closing
    }
  }

  private scheduleReconnect(): void {
    if (this.status_ !== 'connecting') this.setStatus('reconnecting');
    const delay = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, MAX_RETRY_MS);
    this.retryTimer = this.opts.setTimeout(() => this.connect(), delay);
  }
}

function defaultReport(text: string, error: unknown): void {
  console.error(text, error);
}
