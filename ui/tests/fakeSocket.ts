import type { SocketLike } from '../src/shell/bridge';

export class FakeSocket implements SocketLike {
  sent: unknown[] = [];
  closedByPage = false;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(): void {
    this.closedByPage = true;
  }
  open(): void {
    this.onopen?.({});
  }
  receive(msg: unknown): void {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  drop(code = 1006): void {
    this.onclose?.({ code });
  }
  /** The invocation frames sent so far, without the authentication frame. */
  calls(): { id: number; cmd: string; args: unknown }[] {
    return this.sent.filter((m) => typeof (m as { id?: unknown }).id === 'number') as never;
  }
  answer(cmd: string, ok: unknown): void {
    const call = this.calls().find((c) => c.cmd === cmd);
    if (!call) throw new Error(`no call of ${cmd}`);
    this.receive({ id: call.id, ok });
  }
}
