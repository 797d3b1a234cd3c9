// Which colour each waveform bar gets around the playhead, on a context that records its calls.
import { describe, expect, it } from 'vitest';
import { BAR_WIDTH, waveformBars } from '../src/live/deckMath';
import { BOTTOM_PAD, RULER_HEIGHT, TOP_PAD, drawWaveform } from '../src/live/waveformDraw';

const GREY = 'rgba(255,255,255,0.15)';
const WHITE = '#ffffff';

function recorder() {
  const rects: { style: string; x: number; w: number }[] = [];
  const ctx = {
    fillStyle: '',
    font: '',
    textBaseline: '',
    textAlign: '',
    clearRect() {},
    fillRect(x: number, _y: number, w: number) {
      rects.push({ style: ctx.fillStyle, x, w });
    },
    fillText() {},
    beginPath() {},
    moveTo() {},
    lineTo() {},
    closePath() {},
    fill() {},
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, rects };
}

describe('drawWaveform', () => {
  const width = 400;
  const height = 100;
  const peaks = Array.from({ length: 100 }, (_, i) => (i % 10) / 10 + 0.05);
  const bars = waveformBars(peaks, width, height - TOP_PAD - RULER_HEIGHT - BOTTOM_PAD);

  const duration = 25;
  it.each([
    ['at the start', 0],
    ['inside a bar', 200.5], // the bar at x = 200 is crossed
    ['between bars', 202],
    ['at the end', width],
  ])('played bars are white, the rest grey, a crossed bar both (%s)', (_name, headX) => {
    const { ctx, rects } = recorder();
    const position = (headX / width) * duration;
    drawWaveform(ctx, { width, height, peaks, duration, position, playheadColor: '#f00' });
    for (const b of bars) {
      const at = rects.filter((r) => r.x === b.x && (r.style === GREY || r.style === WHITE));
      const grey = at.filter((r) => r.style === GREY);
      const white = at.filter((r) => r.style === WHITE);
      expect(grey.length, `grey at ${b.x}`).toBe(b.x + BAR_WIDTH > headX ? 1 : 0);
      if (b.x < headX) {
        expect(
          white.map((r) => r.w),
          `white at ${b.x}`,
        ).toEqual([Math.min(BAR_WIDTH, headX - b.x)]);
      } else {
        expect(white, `white at ${b.x}`).toEqual([]);
      }
    }
  });
});
