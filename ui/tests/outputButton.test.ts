import { describe, expect, it } from 'vitest';
import { outputButtonView } from '../src/frame/topbar/outputButton';

const output = { id: 'o', label: 'Main Stream' };
const status = (state?: string, last_error: string | null = null) => ({
  running: true,
  encoder_type: 'mp3',
  output_count: 1,
  enabled_output_count: 1,
  outputs: state ? [{ id: 'o', state, last_error }] : [],
});

describe('top-bar output button', () => {
  it.each([
    ['not live', false, [], status(), 'idle', 'Go live: Main Stream'],
    ['live on air', true, ['o'], status('on_air'), 'live', 'Stop Main Stream'],
    ['live without a status entry', true, ['o'], status(), 'live', 'Stop Main Stream'],
    [
      'on air with a last error is failed',
      true,
      ['o'],
      status('on_air', 'Connection refused'),
      'failed',
      'Connection failed: Main Stream (Connection refused) (Click to stop)',
    ],
    [
      'failed without an error text',
      true,
      ['o'],
      status('failed'),
      'failed',
      'Connection failed: Main Stream (Click to stop)',
    ],
    [
      'reconnecting with an error is amber',
      true,
      ['o'],
      status('reconnecting', 'timed out'),
      'reconnecting',
      'Stop Main Stream',
    ],
    [
      'listed live but not streaming',
      false,
      ['o'],
      status('failed', 'x'),
      'idle',
      'Go live: Main Stream',
    ],
    [
      'streaming but not in the live set',
      true,
      [],
      status('failed', 'x'),
      'idle',
      'Go live: Main Stream',
    ],
  ])('%s', (_n, streaming, ids, st, tone, tooltip) => {
    const v = outputButtonView(output, {
      streaming,
      liveIds: new Set(ids),
      status: st,
      connecting: false,
    });
    expect(v).toEqual({ tone, tooltip, spinner: false, disabled: false });
  });

  it('shows the spinner and disables every button while one switches', () => {
    const v = outputButtonView(output, {
      streaming: true,
      liveIds: new Set(['o']),
      status: status('on_air'),
      connecting: true,
    });
    expect(v).toMatchObject({ spinner: true, disabled: true, tone: 'live' });
  });
});
