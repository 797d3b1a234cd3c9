import { useEffect, useRef, useState } from 'react';
import { seekTime } from './deckMath';
import { drawWaveform } from './waveformDraw';

export interface WaveformViewProps {
  peaks: readonly number[];
  duration: number;
  position: number;
  playheadColor: string;
  seekable: boolean;
  onSeek?(seconds: number, fraction: number): void;
}

export function WaveformView({
  peaks,
  duration,
  position,
  playheadColor,
  seekable,
  onSeek,
}: WaveformViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const dragging = useRef(false);

  useEffect(() => {
    const el = box.current!;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((s) =>
        s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height },
      );
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const c = canvas.current;
    if (!c || size.width <= 0 || size.height <= 0) return;
    const ratio = window.devicePixelRatio || 1;
    const pw = Math.round(size.width * ratio);
    const ph = Math.round(size.height * ratio);
    if (c.width !== pw) c.width = pw;
    if (c.height !== ph) c.height = ph;
    const ctx = c.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawWaveform(ctx, {
      width: size.width,
      height: size.height,
      peaks,
      duration,
      position,
      playheadColor,
    });
  }, [size, peaks, duration, position, playheadColor]);

  const canSeek = seekable && duration > 0;
  const report = (clientX: number) => {
    const r = box.current!.getBoundingClientRect();
    const t = seekTime(clientX - r.left, r.width, duration);
    onSeek?.(t, duration > 0 ? t / duration : 0);
  };

  return (
    <div
      ref={box}
      className={'waveform-view' + (canSeek ? ' seekable' : '')}
      data-testid="waveform"
      onMouseDown={(e) => {
        if (!canSeek || e.button !== 0) return;
        dragging.current = true;
        report(e.clientX);
      }}
      onMouseMove={(e) => {
        if (canSeek && dragging.current && e.buttons & 1) report(e.clientX);
      }}
      onMouseUp={() => (dragging.current = false)}
      onMouseLeave={() => (dragging.current = false)}
    >
      <canvas ref={canvas} style={{ width: '100%', height: '100%', display: 'block' }} />
    </div>
  );
}
