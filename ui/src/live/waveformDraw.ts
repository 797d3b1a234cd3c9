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

function drawRuler(
  ctx: CanvasRenderingContext2D,
  duration: number,
  width: number,
  top: number,
): void {
  ctx.font = '9px ui-monospace, monospace';
  ctx.textBaseline = 'top';
  for (const m of rulerMarks(duration, width)) {
    const x = Math.min(Math.round(m.x), width - 1);
    ctx.fillStyle = m.major ? 'rgba(255,255,255,0.45)' : 'rgba(255,255,255,0.2)';
    ctx.fillRect(x, top, 1, m.major ? 6 : 3);
    if (m.label) {
      ctx.fillStyle = 'rgba(255,255,255,0.55)';
      ctx.textAlign = m.x <= 0 ? 'left' : m.x >= width ? 'right' : 'center';
      ctx.fillText(m.label, x, top + 7);
    }
  }
}

// The ruler changes only with the duration and the size, and its text is the dearest part of
// a frame: each canvas keeps its ruler drawn once, at the canvas's pixel ratio.
const rulers = new WeakMap<object, { key: string; image: HTMLCanvasElement }>();

function rulerImage(
  ctx: CanvasRenderingContext2D,
  duration: number,
  width: number,
): HTMLCanvasElement | null {
  if (typeof document === 'undefined' || !ctx.canvas || typeof ctx.getTransform !== 'function')
    return null;
  const ratio = ctx.getTransform().a || 1;
  const key = `${duration}|${width}|${ratio}`;
  const hit = rulers.get(ctx.canvas);
  if (hit?.key === key) return hit.image;
  const image = document.createElement('canvas');
  image.width = Math.max(1, Math.ceil(width * ratio));
  image.height = Math.ceil(RULER_HEIGHT * ratio);
  const r = image.getContext('2d');
  if (!r) return null;
  r.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawRuler(r, duration, width, 0);
  rulers.set(ctx.canvas, { key, image });
  return image;
}

export function drawWaveform(ctx: CanvasRenderingContext2D, w: WaveformPicture): void {
  const { width, height } = w;
  ctx.clearRect(0, 0, width, height);
  const drawHeight = Math.max(0, height - TOP_PAD - RULER_HEIGHT - BOTTOM_PAD);
  const mid = TOP_PAD + drawHeight / 2;
  const bars = waveformBars(w.peaks, width, drawHeight);

  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  ctx.fillRect(0, Math.round(mid), width, 1);

  // Each bar once: grey where not yet played, white up to the playhead (a bar it crosses
  // gets both, the white part cut at the playhead).
  const headX = progressFraction(w.position, w.duration) * width;
  ctx.fillStyle = 'rgba(255,255,255,0.15)';
  for (const b of bars) {
    if (b.x + BAR_WIDTH > headX) ctx.fillRect(b.x, mid - b.half, BAR_WIDTH, b.half * 2);
  }
  if (headX > 0) {
    ctx.fillStyle = '#ffffff';
    for (const b of bars) {
      if (b.x >= headX) break;
      ctx.fillRect(b.x, mid - b.half, Math.min(BAR_WIDTH, headX - b.x), b.half * 2);
    }
  }

  const rulerTop = TOP_PAD + drawHeight;
  const image = rulerImage(ctx, w.duration, width);
  // On a whole device pixel, so the cached text is copied, not resampled.
  const ratio = ctx.getTransform?.().a || 1;
  if (image) ctx.drawImage(image, 0, Math.round(rulerTop * ratio) / ratio, width, RULER_HEIGHT);
  else drawRuler(ctx, w.duration, width, rulerTop);

  ctx.fillStyle = w.playheadColor;
  ctx.fillRect(headX - 1, TOP_PAD, 2, drawHeight);
  ctx.beginPath();
  ctx.moveTo(headX - 4, TOP_PAD - 6);
  ctx.lineTo(headX + 4, TOP_PAD - 6);
  ctx.lineTo(headX, TOP_PAD);
  ctx.closePath();
  ctx.fill();
}
