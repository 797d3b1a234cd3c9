// Pieces both log views share: the inline clear confirmation and the dismissible error line.

export function ClearControl({
  confirming,
  disabled,
  onAsk,
  onCancel,
  onConfirm,
}: {
  confirming: boolean;
  disabled: boolean;
  onAsk: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  if (!confirming)
    return (
      <button type="button" disabled={disabled} onClick={onAsk}>
        Clear
      </button>
    );
  return (
    <>
      <button type="button" className="danger" onClick={onConfirm}>
        Confirm
      </button>
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
    </>
  );
}

export function LogError({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div className="log-error" role="alert">
      <span>{text}</span>
      <button type="button" aria-label="Dismiss error" onClick={onDismiss}>
        ✕
      </button>
    </div>
  );
}
