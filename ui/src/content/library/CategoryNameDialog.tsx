// The dialog that names a new category or renames one.
import type { RefObject } from 'react';

export interface CategoryDialog {
  mode: 'create' | 'rename';
  id: string | null;
  name: string;
}

export function CategoryNameDialog({
  dialog,
  nameField,
  onChange,
  onCancel,
  onConfirm,
}: {
  dialog: CategoryDialog;
  nameField: RefObject<HTMLInputElement | null>;
  onChange(d: CategoryDialog): void;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        className="dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={dialog.mode === 'create' ? 'New Category' : 'Rename Category'}
      >
        <div className="dialog-header">
          <h2 className="dialog-title">
            {dialog.mode === 'create' ? 'New Category' : 'Rename Category'}
          </h2>
        </div>
        <div className="dialog-content">
          <label className="field">
            <span>Category Name</span>
            <input
              ref={nameField}
              type="text"
              value={dialog.name}
              placeholder="Category name…"
              onChange={(e) => onChange({ ...dialog, name: e.target.value })}
              onKeyDown={(e) => {
                if (e.key === 'Enter') onConfirm();
                if (e.key === 'Escape') onCancel();
              }}
            />
          </label>
          <div className="modal-buttons">
            <button type="button" onClick={onCancel}>
              Cancel
            </button>
            <button type="button" className="primary" onClick={onConfirm}>
              {dialog.mode === 'create' ? 'Create Category' : 'Save Changes'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
