// Pieces both log views share: the inline clear confirmation, the dismissible error line and
// the space standing for rows not drawn.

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

// Lives in the head or foot, so the body holds only real rows.
export function RowSpace({
  columns,
  height,
  anchor,
}: {
  columns: number;
  height: number;
  anchor?: (el: HTMLElement | null) => void;
}) {
  return (
    <tr className="log-space" aria-hidden="true" ref={anchor}>
      <td colSpan={columns} style={{ height }} />
    </tr>
  );
}
