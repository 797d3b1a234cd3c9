import { describe, expect, it } from 'vitest';
import { isAudioPath } from '../src/frame/audioFiles';

describe('audio files', () => {
  it('takes a path by its last extension, in any case', () => {
    const cases: [string, boolean][] = [
      ['/m/a.mp3', true],
      ['/m/A.MP3', true],
      ['/m/b.FlAc', true],
      ['/m/c.aiff', true],
      ['/m/d.aif', true],
      ['/m/e.opus', true],
      ['/m/f.m4a', true],
      ['/m/g.aac', true],
      ['/m/h.ogg', true],
      ['/m/i.wav', true],
      ['/m/m.txt.mp3', true],
      ['/m/j.wma', false],
      ['/m/mp3', false],
      ['/m/k.', false],
      ['/m/l.mp3.txt', false],
      ['/m/n.xmp3', false],
      ['/m/o.mp3x', false],
    ];
    for (const [path, want] of cases) expect(isAudioPath(path), path).toBe(want);
  });
});
