import { useEffect, useRef, type ReactNode } from 'react';

export interface DialogFrameProps {
  open?: boolean;
  title?: string;
  maxWidth?: string;
  onClose?(): void;
  children?: ReactNode;
  testId?: string;
}

/** A modal panel over a backdrop. It only reports `close`; its owner decides. */
export function DialogFrame({
  open = false,
  title = '',
  maxWidth = '480px',
  onClose,
  children,
  testId,
}: DialogFrameProps) {
  const backdrop = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (open) backdrop.current?.focus();
  }, [open]);
  if (!open) return null;
  return (
    <div
      ref={backdrop}
      className="dialog-backdrop"
      tabIndex={-1}
      data-testid={testId}
      onClick={(e) => e.target === e.currentTarget && onClose?.()}
      onKeyDown={(e) => e.key === 'Escape' && e.target === e.currentTarget && onClose?.()}
    >
      <div
        className="dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={title || 'Dialog'}
        style={{ maxWidth }}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}
      >
        {title && (
          <div className="dialog-header">
            <h2 className="dialog-title">{title}</h2>
            <button
              type="button"
              className="dialog-close"
              aria-label="Close"
              onClick={() => onClose?.()}
            >
              ✕
            </button>
          </div>
        )}
        <div className="dialog-content">{children}</div>
      </div>
    </div>
  );
}
