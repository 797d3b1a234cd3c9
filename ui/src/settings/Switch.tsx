// A two-state button read by assistive tools as a switch.
export function Switch({
  on,
  label,
  title,
  disabled,
  onToggle,
}: {
  on: boolean;
  label: string;
  title?: string;
  disabled?: boolean;
  onToggle(): void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={title ?? label}
      disabled={disabled}
      className={`settings-switch${on ? ' on' : ''}`}
      onClick={onToggle}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}
