import type { ReactNode } from 'react';

export type ActionVariant = 'primary' | 'brand' | 'secondary' | 'outline' | 'danger' | 'ghost';
const VARIANTS: readonly string[] = ['primary', 'brand', 'secondary', 'outline', 'danger', 'ghost'];

export interface ActionButtonProps {
  variant?: ActionVariant | string;
  size?: 'sm' | 'md' | 'lg';
  disabled?: boolean;
  loading?: boolean;
  icon?: ReactNode;
  type?: 'button' | 'submit' | 'reset';
  title?: string;
  testId?: string;
  ariaLabel?: string;
  onClick?(e: React.MouseEvent<HTMLButtonElement>): void;
  children?: ReactNode;
}

/** The page's one button control; unknown variants read as "secondary". */
export function actionVariant(v: string | undefined): ActionVariant {
  return (v && VARIANTS.includes(v) ? v : 'secondary') as ActionVariant;
}

export function ActionButton({
  variant,
  size = 'md',
  disabled = false,
  loading = false,
  icon,
  type = 'button',
  title,
  testId,
  ariaLabel,
  onClick,
  children,
}: ActionButtonProps) {
  return (
    <button
      type={type}
      className={`action-button action-${actionVariant(variant)} action-${size}`}
      disabled={disabled}
      title={title}
      aria-label={ariaLabel}
      aria-busy={loading || undefined}
      data-testid={testId}
      onClick={(e) => onClick?.(e)}
    >
      {loading ? <span className="spinner action-spinner" aria-hidden /> : icon}
      {children}
    </button>
  );
}
