// When to check for updates, what the operator is told, and the staged download. The shell's
// updater does the network work; nothing here interrupts playout.
import type { UpdateState } from '../stores';

export interface UpdateInfo {
  available: boolean;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

export type ProgressEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: null };

export interface UpdateFlowDeps {
  check(): Promise<UpdateInfo | null>;
  /** Resolves when the package is staged; progress arrives through `onProgress` meanwhile. */
  downloadAndInstall(onProgress: (e: ProgressEvent) => void): Promise<void>;
  getVersion(): Promise<string>;
  message(text: string, options: { title: string; kind: 'info' | 'warning' }): Promise<void>;
  emit(event: string): void;
  state: { get(): UpdateState | null; set(s: UpdateState | null): void };
  openDialog(): void;
  warn(...args: unknown[]): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(h: unknown): void;
}

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 14_400_000;
const FALLBACK_MANUAL_VERSION = '0.17.0';

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (
    e !== null &&
    typeof e === 'object' &&
    typeof (e as { message?: unknown }).message === 'string'
  )
    return (e as { message: string }).message;
  return String(e);
}

function busy(s: UpdateState | null): boolean {
  return s !== null && Boolean(s.isDownloading || s.isReadyToRestart);
}

export function createUpdateFlow(deps: UpdateFlowDeps) {
  let pending: UpdateInfo | null = null;

  const setPending = (u: UpdateInfo) => {
    pending = u;
    deps.state.set({
      available: true,
      version: u.version,
      currentVersion: u.currentVersion,
      body: u.body ?? '',
      date: u.date,
      isDownloading: false,
      downloadProgress: 0,
      isReadyToRestart: false,
      error: null,
    });
  };
  const patch = (p: Partial<UpdateState>) => {
    const s = deps.state.get();
    if (s) deps.state.set({ ...s, ...p });
  };

  async function checkForUpdates(): Promise<boolean> {
    if (busy(deps.state.get())) return true;
    try {
      const u = await deps.check();
      // A download may have started while the check was out.
      if (busy(deps.state.get())) return true;
      if (u && u.available) setPending(u);
      else {
        pending = null;
        deps.state.set(null);
      }
      return true;
    } catch (e) {
      deps.warn('[updater] background update check failed:', errorText(e));
      return false;
    }
  }

  async function manualUpdateCheck(): Promise<void> {
    let version = FALLBACK_MANUAL_VERSION;
    try {
      version = await deps.getVersion();
    } catch {
      // the fallback stays
    }
    if (busy(deps.state.get())) {
      deps.openDialog();
      return;
    }
    let u: UpdateInfo | null;
    try {
      u = await deps.check();
    } catch (e) {
      await deps.message(`Unable to check for updates at this time.\n\n${errorText(e)}`, {
        title: 'Check for Updates',
        kind: 'warning',
      });
      return;
    }
    if (u && u.available) {
      setPending(u);
      deps.emit('menu:open-updater');
      return;
    }
    await deps.message(`You're up to date! zorvi v${version} is currently the newest version.`, {
      title: 'Check for Updates',
      kind: 'info',
    });
  }

  async function installUpdate(): Promise<void> {
    if (!pending) return;
    patch({ isDownloading: true, error: null });
    let total = 0;
    let received = 0;
    try {
      await deps.downloadAndInstall((e) => {
        if (e.event === 'Started') {
          total = e.data.contentLength ?? 0;
        } else if (e.event === 'Progress') {
          received += e.data.chunkLength;
          patch({ downloadProgress: total > 0 ? Math.round((received / total) * 100) : 0 });
        }
      });
      patch({ isDownloading: false, isReadyToRestart: true, downloadProgress: 100 });
    } catch (e) {
      patch({ isDownloading: false, error: errorText(e) });
    }
  }

  /** Starts the checks: one after 5 s, then one every interval; answers the cancel. */
  function scheduleUpdateChecks(interval = CHECK_INTERVAL_MS): () => void {
    const first = deps.setTimeout(() => void checkForUpdates(), FIRST_CHECK_DELAY_MS);
    const every = deps.setInterval(() => void checkForUpdates(), interval);
    return () => {
      deps.clearTimeout(first);
      deps.clearInterval(every);
    };
  }

  return { checkForUpdates, manualUpdateCheck, installUpdate, scheduleUpdateChecks };
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;
