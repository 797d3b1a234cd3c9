// A command port that records every invocation. Calls are answered with null at once unless
// their command is held, in which case the test answers or fails them itself.
export interface FakeCall {
  cmd: string;
  args: any;
  settled: boolean;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export class FakePort {
  calls: FakeCall[] = [];
  private held = new Set<string>();
  private failing = new Map<string, unknown>();
  private results = new Map<string, (args: any) => unknown>();

  invoke = (cmd: string, args?: unknown): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call: FakeCall = {
        cmd,
        args: args ?? {},
        settled: false,
        resolve: (v) => {
          call.settled = true;
          resolve(v);
        },
        reject: (e) => {
          call.settled = true;
          reject(e);
        },
      };
      this.calls.push(call);
      if (this.held.has(cmd)) return;
      if (this.failing.has(cmd)) {
        const e = this.failing.get(cmd);
        this.failing.delete(cmd);
        call.reject(e);
        return;
      }
      const r = this.results.get(cmd);
      call.resolve(r ? r(call.args) : null);
    });

  hold(...cmds: string[]): this {
    cmds.forEach((c) => this.held.add(c));
    return this;
  }
  release(cmd: string): void {
    this.held.delete(cmd);
  }
  failNext(cmd: string, error: unknown): this {
    this.failing.set(cmd, error);
    return this;
  }
  result(cmd: string, fn: (args: any) => unknown): this {
    this.results.set(cmd, fn);
    return this;
  }
  /** The oldest unsettled call of this command. */
  open(cmd: string): FakeCall {
    const c = this.calls.find((x) => x.cmd === cmd && !x.settled);
    if (!c) throw new Error(`no open call of ${cmd}; sent: ${this.names().join(', ')}`);
    return c;
  }
  answer(cmd: string, value: unknown = null): void {
    this.open(cmd).resolve(value);
  }
  fail(cmd: string, error: unknown): void {
    this.open(cmd).reject(error);
  }
  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
  sent(cmd: string): any[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  clear(): void {
    this.calls = [];
  }
}

/** Lets every queued promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
