import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DEFERRED_WAVEFORM_DELAY_MS,
  LOADED_WAVEFORM_DELAY_MS,
  WaveformService,
  asPeaks,
} from '../src/live/waveformService';
import { FakePort, settle } from './fakePort';

function service() {
  const port = new FakePort();
  const log = { error: vi.fn(), warn: vi.fn(), debug: vi.fn() };
  const waveforms = new WaveformService({
    invoke: port.invoke,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    log,
  });
  const applied: number[][] = [];
  const apply = (peaks: number[]) => void applied.push(peaks);
  return { port, log, waveforms, applied, apply };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('waveform service', () => {
  it.each([
    ['a loaded track', false, LOADED_WAVEFORM_DELAY_MS, 'Waveform generation failed:'],
    ['the reserved item', true, DEFERRED_WAVEFORM_DELAY_MS, 'Deferred waveform generation failed:'],
  ])(
    'asks for %s after its delay, applies the peaks, then stores them',
    async (_n, deferred, delay, failure) => {
      const t = service();
      t.port.result('generate_waveform', () => [0.5, 1]);
      t.waveforms.forLoaded('/p.wav', deferred, t.apply);
      vi.advanceTimersByTime(delay - 1);
      expect(t.port.names()).toEqual([]);
      vi.advanceTimersByTime(1);
      await settle();
      expect(t.port.calls.map((c) => [c.cmd, c.args])).toEqual([
        ['generate_waveform', { filePath: '/p.wav', numBuckets: 200 }],
        ['set_library_track_waveform', { path: '/p.wav', peaks: [0.5, 1] }],
      ]);
      expect(t.applied).toEqual([[0.5, 1]]);

      t.port.clear();
      t.port.failNext('generate_waveform', 'decoder busy');
      t.waveforms.forLoaded('/p.wav', deferred, t.apply);
      vi.advanceTimersByTime(delay);
      await settle();
      expect(t.port.names()).toEqual(['generate_waveform']);
      expect(t.log.error).toHaveBeenCalledWith(failure, 'decoder busy');
    },
  );

  it('stores nothing and logs when a loaded track’s answer holds no peaks', async () => {
    const t = service();
    t.port.result('generate_waveform', () => ({ peaks: [1] }));
    t.waveforms.forLoaded('/p.wav', false, t.apply);
    vi.advanceTimersByTime(LOADED_WAVEFORM_DELAY_MS);
    await settle();
    expect(t.port.names()).toEqual(['generate_waveform']);
    expect(t.applied).toEqual([]);
    expect(t.log.error).toHaveBeenCalledTimes(1);
  });

  it('asks for an adopted track at once in 800 buckets and never stores it', async () => {
    const t = service();
    t.port.result('generate_waveform', () => [1]);
    t.waveforms.forAdopted('/m.wav', t.apply);
    await settle();
    expect(t.port.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['generate_waveform', { filePath: '/m.wav', numBuckets: 800 }],
    ]);
    expect(t.applied).toEqual([[1]]);
    t.port.result('generate_waveform', () => 'no list');
    t.waveforms.forAdopted('/m.wav', t.apply);
    await settle();
    expect(t.applied).toHaveLength(1);
    expect(t.log.error).not.toHaveBeenCalled();
  });

  it('reads peaks as numbers, anything else as 0', () => {
    expect(asPeaks([0.5, Number.NaN, '1', null, Infinity, 1])).toEqual([0.5, 0, 0, 0, 0, 1]);
    expect(asPeaks({ 0: 1 })).toBeNull();
  });
});
