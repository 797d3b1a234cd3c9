// Waveform peaks for the tracks on the decks. A track this page loaded gets a small waveform a
// moment after the load (the decoder is busy first) and keeps it in the library; a track the
// back end put on a deck by itself gets a finer one, asked for at once and not stored.
import { logFailure } from '../frame/commandFailure';
import type { LiveLog } from './liveLog';

export const LOADED_WAVEFORM_DELAY_MS = 300;
export const DEFERRED_WAVEFORM_DELAY_MS = 500;
export const LOADED_BUCKETS = 200;
export const ADOPTED_BUCKETS = 800;

export interface WaveformDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  setTimeout(fn: () => void, ms: number): unknown;
  log: LiveLog;
}

/** The answer's numbers, anything not finite as 0; null when the answer is not a list. */
export function asPeaks(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  return v.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0));
}

export class WaveformService {
  constructor(private readonly deps: WaveformDeps) {}

  /** `apply` gets the peaks; it checks itself that the track is still on its deck. */
  forAdopted(path: string, apply: (peaks: number[]) => void): void {
    this.deps
      .invoke('generate_waveform', { filePath: path, numBuckets: ADOPTED_BUCKETS })
      .then((raw) => {
        const peaks = asPeaks(raw);
        if (!peaks) return;
        apply(peaks);
      })
      .catch(logFailure(this.deps.log, '[live] Waveform of an adopted track'));
  }

  /** `deferred`: the reserved item's load, which waits longer. */
  forLoaded(path: string, deferred: boolean, apply: (peaks: number[]) => void): void {
    this.deps.setTimeout(
      () => this.generateLoaded(path, deferred, apply),
      deferred ? DEFERRED_WAVEFORM_DELAY_MS : LOADED_WAVEFORM_DELAY_MS,
    );
  }

  private generateLoaded(path: string, deferred: boolean, apply: (peaks: number[]) => void): void {
    this.deps
      .invoke('generate_waveform', { filePath: path, numBuckets: LOADED_BUCKETS })
      .then((raw) => {
        const peaks = asPeaks(raw);
        if (!peaks) throw new Error('no peaks in the answer');
        apply(peaks);
        this.deps
          .invoke('set_library_track_waveform', { path, peaks })
          .catch(logFailure(this.deps.log, '[live] Storing the waveform in the library'));
      })
      .catch((e) =>
        this.deps.log.error(
          deferred ? 'Deferred waveform generation failed:' : 'Waveform generation failed:',
          e,
        ),
      );
  }
}
