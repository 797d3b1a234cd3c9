// A failed command never passes unseen. Where the operator acted, a notice names the action
// and carries the command's error text; work the page does by itself only logs at debug level,
// since nobody waits on that answer and the next event sets the picture right.

/** Who sent a command: the operator's action, or the page's own work. */
export type Actor = 'operator' | 'automation';

export interface DebugLog {
  debug(...a: unknown[]): void;
}

/** The text a failure shows: an error's message, a text itself, else its JSON. */
export function failureMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (
    e !== null &&
    typeof e === 'object' &&
    typeof (e as { message?: unknown }).message === 'string'
  ) {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** The notice for an operator's action that failed, e.g. `Play on deck A failed: …`. */
export function failureNotice(action: string, e: unknown): string {
  return `${action} failed: ${failureMessage(e)}`;
}

/** A `.catch` handler for the page's own work: the failure goes to the debug log. */
export function logFailure(log: DebugLog, what: string): (e: unknown) => void {
  return (e) => log.debug(`${what} failed:`, e);
}
