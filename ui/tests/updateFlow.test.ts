import { describe, expect, it } from 'vitest';
import {
  createUpdateFlow,
  type ProgressEvent,
  type UpdateInfo,
} from '../src/frame/updater/updateFlow';
import type { UpdateState } from '../src/frame/stores';

const UPDATE: UpdateInfo = {
  available: true,
  version: '0.21.2',
  currentVersion: '0.21.1',
  date: '2025-01-01',
  body: 'Notes',
};

type Check = UpdateInfo | null | Error;

// The shell's updater as a script: each check answers the next entry, a download plays its
// progress events and then succeeds or fails.
function harness(
  opts: {
    checks?: Check[];
    download?: ProgressEvent[];
    downloadFails?: string;
    version?: string | Error;
  } = {},
) {
  const checks = [...(opts.checks ?? [])];
  let state: UpdateState | null = null;
  const log = {
    checks: 0,
    warnings: [] as unknown[][],
    messages: [] as [string, string, string][],
    emitted: [] as string[],
    dialogs: 0,
    progress: [] as number[],
  };
  const timers: { at: number; fn: () => void; every?: number; id: number }[] = [];
  let now = 0;
  let nextId = 1;
  let release: (() => void) | null = null;
  const flow = createUpdateFlow({
    check: async () => {
      log.checks++;
      const next = checks.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    },
    downloadAndInstall: (onProgress) =>
      new Promise<void>((resolve, reject) => {
        release = () => {
          for (const e of opts.download ?? []) {
            onProgress(e);
            log.progress.push(state?.downloadProgress ?? -1);
          }
          if (opts.downloadFails) reject(opts.downloadFails);
          else resolve();
        };
      }),
    getVersion: async () => {
      if (opts.version instanceof Error) throw opts.version;
      return opts.version ?? '0.21.1';
    },
    message: async (text, o) => void log.messages.push([o.title, o.kind, text]),
    emit: (e) => void log.emitted.push(e),
    state: { get: () => state, set: (s) => void (state = s) },
    openDialog: () => void log.dialogs++,
    warn: (...a) => void log.warnings.push(a),
    setTimeout: (fn, ms) => (timers.push({ at: now + ms, fn, id: nextId }), nextId++),
    clearTimeout: (h) => timers.splice(timers.findIndex((t) => t.id === h) >>> 0, 1),
    setInterval: (fn, ms) => (timers.push({ at: now + ms, fn, every: ms, id: nextId }), nextId++),
    clearInterval: (h) => timers.splice(timers.findIndex((t) => t.id === h) >>> 0, 1),
  });
  const advance = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const t = timers[0];
      if (!t || t.at > end) break;
      now = t.at;
      if (t.every) t.at += t.every;
      else timers.shift();
      t.fn();
      await settle();
    }
    now = end;
  };
  return { flow, log, state: () => state, advance, finishDownload: () => release?.(), timers };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('background checks', () => {
  it('check at 5 s and every interval; an update shows, a later empty check clears it', async () => {
    const h = harness({ checks: [UPDATE, null] });
    const cancel = h.flow.scheduleUpdateChecks(60_000);
    await h.advance(4999);
    expect(h.log.checks).toBe(0);
    await h.advance(1);
    expect(h.log.checks).toBe(1);
    expect(h.state()).toEqual({
      available: true,
      version: '0.21.2',
      currentVersion: '0.21.1',
      body: 'Notes',
      date: '2025-01-01',
      isDownloading: false,
      downloadProgress: 0,
      isReadyToRestart: false,
      error: null,
    });
    expect(h.log.dialogs + h.log.emitted.length).toBe(0); // the badge only
    await h.advance(55_000);
    expect(h.log.checks).toBe(2);
    expect(h.state()).toBeNull();
    cancel();
    await h.advance(10 * 60_000);
    expect(h.log.checks).toBe(2);
  });

  it('a failed check warns once and keeps the state', async () => {
    const h = harness({ checks: [UPDATE, new Error('Update check failed: 503')] });
    await h.flow.checkForUpdates();
    const before = h.state();
    expect(await h.flow.checkForUpdates()).toBe(false);
    expect(h.state()).toBe(before);
    expect(h.log.warnings).toEqual([
      ['[updater] background update check failed:', 'Update check failed: 503'],
    ]);
  });

  it('no check while downloading or staged', async () => {
    const h = harness({ checks: [UPDATE, null, null], download: [] });
    await h.flow.checkForUpdates();
    const install = h.flow.installUpdate();
    await h.flow.checkForUpdates();
    expect(h.log.checks).toBe(1);
    h.finishDownload();
    await install;
    expect(h.state()?.isReadyToRestart).toBe(true);
    await h.flow.checkForUpdates();
    await h.flow.manualUpdateCheck();
    expect(h.log.checks).toBe(1);
    expect(h.log.dialogs).toBe(1);
    expect(h.state()?.version).toBe('0.21.2');
  });
});

describe('install', () => {
  const started = (n: number | null): ProgressEvent => ({
    event: 'Started',
    data: { contentLength: n },
  });
  const chunk = (n: number): ProgressEvent => ({ event: 'Progress', data: { chunkLength: n } });
  const finished: ProgressEvent = { event: 'Finished', data: null };

  it.each([
    [
      'known length',
      [started(200), chunk(50), chunk(101), chunk(49), finished],
      [0, 25, 76, 100, 100],
    ],
    [
      'unknown length stays at 0 % until done',
      [started(null), chunk(50), chunk(50), finished],
      [0, 0, 0, 0],
    ],
  ])('%s', async (_n, events, seen) => {
    const h = harness({ checks: [UPDATE], download: events });
    await h.flow.checkForUpdates();
    const install = h.flow.installUpdate();
    expect(h.state()).toMatchObject({ isDownloading: true, error: null });
    h.finishDownload();
    await install;
    expect(h.log.progress).toEqual(seen);
    expect(h.state()).toMatchObject({
      isDownloading: false,
      isReadyToRestart: true,
      downloadProgress: 100,
    });
  });

  it('a failure shows its text and the update can be tried again', async () => {
    const h = harness({
      checks: [UPDATE],
      download: [started(10)],
      downloadFails: 'Update refused: the signature does not verify',
    });
    await h.flow.checkForUpdates();
    const install = h.flow.installUpdate();
    h.finishDownload();
    await install;
    expect(h.state()).toMatchObject({
      isDownloading: false,
      isReadyToRestart: false,
      error: 'Update refused: the signature does not verify',
    });
    const again = h.flow.installUpdate();
    expect(h.state()).toMatchObject({ isDownloading: true, error: null });
    h.finishDownload();
    await again;
  });

  it('without a pending update nothing is downloaded', async () => {
    const h = harness({ checks: [null] });
    await h.flow.checkForUpdates();
    await h.flow.installUpdate();
    expect(h.state()).toBeNull();
  });
});

describe('manual check', () => {
  it.each([
    [
      'up to date',
      [null],
      '0.21.1',
      [
        'Check for Updates',
        'info',
        "You're up to date! zorvi v0.21.1 is currently the newest version.",
      ],
    ],
    [
      'version unknown',
      [null],
      new Error('no'),
      [
        'Check for Updates',
        'info',
        "You're up to date! zorvi v0.17.0 is currently the newest version.",
      ],
    ],
    [
      'check fails',
      [new Error('Update check failed: SSL peer certificate or SSH remote key was not OK')],
      '0.21.1',
      [
        'Check for Updates',
        'warning',
        'Unable to check for updates at this time.\n\nUpdate check failed: SSL peer certificate or SSH remote key was not OK',
      ],
    ],
  ] as const)('%s: a message box', async (_n, checks, version, message) => {
    const h = harness({ checks: [...checks], version });
    await h.flow.manualUpdateCheck();
    expect(h.log.messages).toEqual([message]);
    expect(h.state()).toBeNull();
    expect(h.log.emitted).toEqual([]);
  });

  it('an available update opens the dialog through the shell event', async () => {
    const h = harness({ checks: [UPDATE] });
    await h.flow.manualUpdateCheck();
    expect(h.log.emitted).toEqual(['menu:open-updater']);
    expect(h.log.messages).toEqual([]);
    expect(h.state()?.version).toBe('0.21.2');
  });
});
