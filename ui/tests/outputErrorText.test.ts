import { describe, expect, it } from 'vitest';
import {
  operatorErrorText,
  stateLabels,
  strippedText,
} from '../src/settings/outputs/outputErrorText';

const o = (output_type: string, extra: Record<string, unknown> = {}) => ({ output_type, ...extra });

describe('operator text of an output error', () => {
  it.each([
    // servers
    [o('icecast', { host: 'h', port: 8010 }), '', 'Connection to streaming server h:8010 failed'],
    [o('icecast'), null, 'Connection to streaming server localhost:8000 failed'],
    [
      o('icecast', { host: 'h', port: 0 }),
      'Connection refused (os error 111)',
      'Server is down or not reachable at h:8000 (Connection refused)',
    ],
    [
      o('icecast', { host: 'h' }),
      'timed out after 401 tries',
      'Connection to h:8000 timed out (Server unresponsive)',
    ],
    [
      o('shoutcast', { host: 'h' }),
      'HTTP 401 Unauthorized',
      'Authentication failed: Invalid password or username',
    ],
    [
      o('icecast', { host: 'bad.example' }),
      'failed to resolve',
      'Cannot resolve host "bad.example" (DNS lookup failed)',
    ],
    [o('icecast'), '403 Forbidden', 'Access forbidden: Mount point in use or source unauthorized'],
    [
      o('shoutcast'),
      'Bad ICY header',
      'Shoutcast rejected stream metadata (Check stream name, genre, and bitrate)',
    ],
    // recorders
    [o('file'), 'No space left on device (os error 28)', 'Not enough disk space to save recording'],
    [o('wav_recorder'), 'open: os error 2', 'Recording destination folder does not exist'],
    [o('flac_recorder'), 'os error 13', 'Cannot write recording file: Permission denied'],
    [o('file'), 'os error 30', 'Destination folder is located on a read-only filesystem'],
    [o('wav_recorder'), '', 'Failed to write recording file to destination'],
    // hls
    [o('hls'), 'os error 28', 'Disk full: Cannot write HLS stream segments'],
    [o('hls'), '', 'HLS stream generator failed to start'],
    // srt
    [o('srt'), '', 'SRT connection failed (Destination unreachable at 127.0.0.1:9000)'],
    [
      o('srt', { srt_host: '10.0.0.2', srt_port: 9100 }),
      'Connection refused',
      'SRT destination unreachable at 10.0.0.2:9100 (Connection refused)',
    ],
    [
      o('srt', { srt_port: 9100 }),
      'bind: Address already in use',
      'SRT listener port 9100 is already in use or cannot bind',
    ],
    [
      o('srt'),
      'bad passphrase',
      'SRT handshake failed: Incorrect passphrase or encryption mismatch',
    ],
    // rtp
    [o('rtp'), '', 'RTP transmission failed (Cannot send to 127.0.0.1:5004)'],
    [
      o('rtp', { rtp_host: 'h', rtp_port: 6000 }),
      'udp send failed',
      'Failed to transmit RTP audio packets to h:6000',
    ],
    // local output
    [o('local_device', { device_name: 'Desk' }), '', 'Audio output device "Desk" failed to start'],
    [o('local_device'), '', 'Audio output device failed to start (System default)'],
    [
      o('local_device'),
      'device is busy',
      'Audio device selected device is in use by another application',
    ],
    [
      o('local_device', { device_name: 'Desk' }),
      'Output device not found',
      'Audio output device "Desk" not found or disconnected',
    ],
    // nothing matches: the framing is stripped
    [
      o('icecast'),
      "failed to start output 'x': [icecast] connect to 10.0.0.5: refused by peer",
      'refused by peer',
    ],
  ])('%j %j', (out, raw, text) => {
    expect(operatorErrorText(raw, out)).toBe(text);
  });
});

describe('stripped text', () => {
  it.each([
    ["  FAILED TO START OUTPUT 'Main':  [srt]  connect to a: connect to b:  boom ", 'boom'],
    ['[x] later [y] stays', 'later [y] stays'],
    ['oops connect to a: kept', 'oops connect to a: kept'],
    ["[tag] failed to start output 'x': kept", "failed to start output 'x': kept"],
  ])('%j', (raw, text) => {
    expect(strippedText(raw)).toBe(text);
  });
});

describe('state labels by kind', () => {
  it.each([
    ['local_device', 'Device Failed', 'Initializing...', 'Device failed'],
    ['flac_recorder', 'Recording Failed', 'Starting...', 'Recording failed'],
    ['srt', 'Connection Failed', 'Connecting...', 'Connection failed'],
  ])('%s', (type, failure, starting, failureLower) => {
    expect(stateLabels(type)).toEqual({ failure, starting, failureLower });
  });
});
