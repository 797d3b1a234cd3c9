// What one output button of the top bar shows, derived from the broadcast stores.
import type { OutputStatus } from '../broadcast/codec';

export type OutputTone = 'failed' | 'reconnecting' | 'live' | 'idle';

export interface OutputButtonView {
  tone: OutputTone;
  spinner: boolean;
  disabled: boolean;
  tooltip: string;
}

export interface OutputButtonInputs {
  streaming: boolean;
  liveIds: ReadonlySet<string>;
  status: { outputs: readonly OutputStatus[] };
  connecting: boolean;
}

export function outputButtonView(
  output: { id: string; label: string },
  s: OutputButtonInputs,
): OutputButtonView {
  const live = s.streaming && s.liveIds.has(output.id);
  const entry: OutputStatus | undefined = s.status.outputs.find((o) => o.id === output.id);
  const lastError = typeof entry?.last_error === 'string' ? entry.last_error : '';
  const reconnecting = live && entry?.state === 'reconnecting';
  const failed = live && !reconnecting && (entry?.state === 'failed' || lastError !== '');
  let tone: OutputTone;
  let tooltip: string;
  if (failed) {
    tone = 'failed';
    tooltip =
      `Connection failed: ${output.label}` +
      (lastError ? ` (${lastError})` : '') +
      ' (Click to stop)';
  } else if (reconnecting || live) {
    tone = reconnecting ? 'reconnecting' : 'live';
    tooltip = `Stop ${output.label}`;
  } else {
    tone = 'idle';
    tooltip = `Go live: ${output.label}`;
  }
  return { tone, spinner: s.connecting, disabled: s.connecting, tooltip };
}

export type OutputIconKind = 'stream' | 'record' | 'device';

/** Streaming kinds get an antenna, recorders a disc, a sound card a speaker. */
export function outputIconKind(kind: string): OutputIconKind {
  if (kind === 'wav_recorder' || kind === 'flac_recorder' || kind === 'file') return 'record';
  if (kind === 'local_device') return 'device';
  return 'stream';
}
