/** Read-only: shows where the crossfader stands, 0 = deck A, 1 = deck B. */
export function CrossfaderIndicator({ position }: { position: number }) {
  const p = Math.min(1, Math.max(0, Number.isFinite(position) ? position : 0));
  return (
    <div className="crossfader" data-testid="crossfader" data-position={p}>
      <div className="crossfader-marker" style={{ left: `${p * 100}%` }} />
    </div>
  );
}
