// The fields of the output form and what every section of it is handed.
import type { BroadcastOutputCfg } from '../../frame/broadcast/codec';

/** The output being edited, whether its fields are locked (it is on air), and the edit. */
export interface SectionProps {
  w: BroadcastOutputCfg;
  locked: boolean;
  set(p: Record<string, unknown>): void;
}

export const s = (v: unknown) => (typeof v === 'string' ? v : '');
export const shownNum = (v: unknown, dflt: number | '') =>
  typeof v === 'number' && Number.isFinite(v) ? String(v) : v === undefined ? String(dflt) : '';
// Parsed on every keystroke; NaN travels to the back end as null.
export const int = (text: string) => parseInt(text, 10);

export function Text({
  label,
  value,
  placeholder,
  disabled,
  onChange,
  required,
  type = 'text',
  testid,
  errorId,
}: {
  label: string;
  value: string;
  placeholder?: string;
  disabled: boolean;
  onChange(v: string): void;
  required?: boolean;
  type?: string;
  testid?: string;
  /** The error line's id while the error shown belongs to this field. */
  errorId?: string;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">
        {label}
        {required && <span className="required"> *</span>}
      </span>
      <input
        type={type}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        data-field={testid}
        aria-invalid={errorId ? true : undefined}
        aria-describedby={errorId}
        onChange={(e) => onChange(e.currentTarget.value)}
      />
    </label>
  );
}

export function Secret({
  label,
  value,
  placeholder,
  shown,
  disabled,
  onChange,
  onShow,
  showTitle,
  hideTitle,
  field,
}: {
  label: string;
  value: string;
  placeholder: string;
  shown: boolean;
  disabled: boolean;
  onChange(v: string): void;
  onShow(): void;
  showTitle: string;
  hideTitle: string;
  field: string;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">{label}</span>
      <span className="settings-row">
        <input
          type={shown ? 'text' : 'password'}
          autoComplete="new-password"
          value={value}
          placeholder={placeholder}
          disabled={disabled}
          data-field={field}
          onChange={(e) => onChange(e.currentTarget.value)}
        />
        <button
          type="button"
          title={shown ? hideTitle : showTitle}
          aria-label={shown ? hideTitle : showTitle}
          onClick={onShow}
        >
          {shown ? 'Hide' : 'Show'}
        </button>
      </span>
    </label>
  );
}
