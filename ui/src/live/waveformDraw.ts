// Draws one deck's waveform, playhead and time ruler on a canvas context already scaled to
// CSS pixels.
import { BAR_WIDTH, progressFraction, rulerMarks, waveformBars } from './deckMath';

export const TOP_PAD = 8;
export const RULER_HEIGHT = 18;
export const BOTTOM_PAD = 4;

export interface WaveformPicture {
  width: number;
  height: number;
  peaks: readonly number[];
  duration: number;
  position: number;
  playheadColor: string;
}

export function drawWaveform(ctx: CanvasRenderingContext2D, w: WaveformPicture): void {
  const { width, height } = w;
  ctx.clearRect(0, 0, width, height);
  const drawHeight = Math.max(0, height - TOP_PAD - RULER_HEIGHT - BOTTOM_PAD);
  const mid = TOP_PAD + drawHeight / 2;
  const bars = waveformBars(w.peaks, width, drawHeight);

  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  ctx.fillRect(0, Math.round(mid), width, 1);

  ctx.fillStyle = 'rgba(255,255,255,0.15)';
  for (const b of bars) ctx.fillRect(b.x, mid - b.half, BAR_WIDTH, b.half * 2);

  const headX = progressFraction(w.position, w.duration) * width;
  if (headX > 0) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, 0, headX, height);
    ctx.clip();
    ctx.fillStyle = '#ffffff';
    for (const b of bars) ctx.fillRect(b.x, mid - b.half, BAR_WIDTH, b.half * 2);
    ctx.restore();
  }

  const rulerTop = TOP_PAD + drawHeight;
  ctx.font = '9px ui-monospace, monospace';
  ctx.textBaseline = 'top';
  for (const m of rulerMarks(w.duration, width)) {
    const x = Math.min(Math.round(m.x), width - 1);
    ctx.fillStyle = m.major ? 'rgba(255,255,255,0.45)' : 'rgba(255,255,255,0.2)';
    ctx.fillRect(x, rulerTop, 1, m.major ? 6 : 3);
    if (m.label) {
      ctx.fillStyle = 'rgba(255,255,255,0.55)';
      ctx.textAlign = m.x <= 0 ? 'left' : m.x >= width ? 'right' : 'center';
      ctx.fillText(m.label, x, rulerTop + 7);
    }
  }

  ctx.fillStyle = w.playheadColor;
  ctx.fillRect(headX - 1, TOP_PAD, 2, drawHeight);
  ctx.beginPath();
  ctx.moveTo(headX - 4, TOP_PAD - 6);
  ctx.lineTo(headX + 4, TOP_PAD - 6);
  ctx.lineTo(headX, TOP_PAD);
  ctx.closePath();
  ctx.fill();
}
