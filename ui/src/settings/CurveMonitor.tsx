import { useEffect, useRef, useState } from 'react';
import {
  curvePoints,
  fadeGains,
  gainDb,
  GRAPH_H,
  GRAPH_W,
  simulationMs,
  thresholdY,
} from './transitions';

// A preview of the fade only; it sends nothing.
export function CurveMonitor({
  curve = 'equal-power',
  durationA = 2500,
  durationB = 2500,
  thresholdDb = -28,
  enabled = true,
}: {
  curve?: string;
  durationA?: number;
  durationB?: number;
  thresholdDb?: number;
  enabled?: boolean;
}) {
  const [progress, setProgress] = useState(0);
  const [running, setRunning] = useState(false);
  const frame = useRef<number | null>(null);
  const total = simulationMs(durationA, durationB);
  const linear = curve === 'linear';

  useEffect(() => {
    if (!running) return;
    let last = performance.now();
    const step = (now: number) => {
      const dt = now - last;
      last = now;
      let done = false;
      setProgress((p) => {
        const next = Math.min(1, p + dt / total);
        done = next >= 1;
        return next;
      });
      if (done) {
        setRunning(false);
        frame.current = null;
      } else frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    };
  }, [running, total]);

  const gains = fadeGains(curve, progress);
  const play = () => {
    if (running) return setRunning(false);
    if (progress >= 1) setProgress(0);
    setRunning(true);
  };
  const seek = (e: React.MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    setProgress(Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
  };
  const tY = thresholdY(thresholdDb);
  const area = (which: 'out' | 'in') =>
    `0,${GRAPH_H} ${curvePoints(curve, which)} ${GRAPH_W},${GRAPH_H}`;
  return (
    <div className="curve-monitor" data-testid="curve-monitor">
      <div className="curve-monitor-head">
        <span className={`curve-dot${enabled ? ' lit' : ''}`} />
        <strong>{linear ? 'Linear Crossfade' : 'Equal-Power Curve'}</strong>
        <span className="settings-chip">
          {linear ? '−6dB Center Point • Linear Gain' : '−3dB Center Point • Constant Power'}
        </span>
        <span>Deck A: {gainDb(gains.out)} dB</span>
        <span>Deck B: {gainDb(gains.in)} dB</span>
        <button
          type="button"
          title={running ? 'Pause Preview' : 'Play Transition Simulation'}
          onClick={play}
        >
          {running ? 'Pause' : 'Test Fade'}
        </button>
        {progress > 0 && (
          <button
            type="button"
            title="Reset Simulation"
            onClick={() => {
              setRunning(false);
              setProgress(0);
            }}
          >
            ↺
          </button>
        )}
      </div>
      <svg
        viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`}
        className="curve-graph"
        onClick={seek}
        role="img"
        aria-label="Crossfade curve"
      >
        <rect x={0} y={tY} width={GRAPH_W} height={GRAPH_H - tY} className="curve-threshold-area" />
        <line x1={0} x2={GRAPH_W} y1={tY} y2={tY} className="curve-threshold" />
        <polygon points={area('out')} className="curve-area-a" />
        <polygon points={area('in')} className="curve-area-b" />
        <polyline points={curvePoints(curve, 'out')} className="curve-line-a" />
        <polyline points={curvePoints(curve, 'in')} className="curve-line-b" />
        <circle cx={200} cy={linear ? 60 : 35.1} r={3} className="curve-mid" />
        {progress > 0 && (
          <g>
            <line
              x1={progress * GRAPH_W}
              x2={progress * GRAPH_W}
              y1={0}
              y2={GRAPH_H}
              className="curve-head"
            />
            <circle
              cx={progress * GRAPH_W}
              cy={(1 - gains.out) * GRAPH_H}
              r={3}
              className="curve-line-a"
            />
            <circle
              cx={progress * GRAPH_W}
              cy={(1 - gains.in) * GRAPH_H}
              r={3}
              className="curve-line-b"
            />
          </g>
        )}
      </svg>
      <div className="curve-scale muted">
        <span>0 dB (100%)</span>
        <span>−6 dB (50%)</span>
        <span>−∞ dB (0%)</span>
      </div>
      <div className="curve-footer muted">
        <span>Deck A Out {durationA} ms</span>
        <span>{linear ? 'Linear (−6.0 dB)' : 'Equal-Power (−3.0 dB)'}</span>
        <span>Deck B In {durationB} ms</span>
        <span>Silence Cutoff: {thresholdDb} dB</span>
      </div>
      <div className="curve-footer muted">
        <span>0.0s (Start)</span>
        <span>Transition Progress {Math.round(progress * 100)}%</span>
        <span>(Complete) {(total / 1000).toFixed(1)}s</span>
      </div>
    </div>
  );
}
