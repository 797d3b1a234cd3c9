import { useEffect, useRef, useState } from 'react';
import { selectAlignRight } from './meterMath';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface SelectMenuProps {
  options: SelectOption[];
  value?: string | null;
  placeholder?: string;
  disabled?: boolean;
  size?: 'md' | 'sm';
  align?: 'left' | 'right' | 'auto';
  onChange?(value: string): void;
}

export function SelectMenu({
  options,
  value,
  placeholder = 'Select…',
  disabled = false,
  size = 'md',
  align = 'left',
  onChange,
}: SelectMenuProps) {
  const [open, setOpen] = useState(false);
  const [alignRight, setAlignRight] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', down);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', down);
      document.removeEventListener('keydown', key);
    };
  }, [open]);

  const toggle = () => {
    if (disabled) return;
    if (!open) {
      const left = root.current?.getBoundingClientRect().left ?? 0;
      setAlignRight(selectAlignRight(align, left, window.innerWidth));
    }
    setOpen(!open);
  };

  // An option may stand for the empty value ("System Default"): its label wins over the placeholder.
  const selected = options.find((o) => o.value === (value ?? ''));
  const empty = selected === undefined && (value === undefined || value === null || value === '');
  const label = selected ? selected.label : empty ? placeholder : '';

  return (
    <div className={`select-menu select-${size}` + (disabled ? ' disabled' : '')} ref={root}>
      <button
        type="button"
        className={'select-button' + (empty ? ' placeholder' : '')}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="select-label">{label}</span>
        <span className="select-caret" aria-hidden>
          ▾
        </span>
      </button>
      {open && (
        <ul className={'select-list' + (alignRight ? ' align-right' : '')} role="listbox">
          {options.length === 0 && <li className="select-empty">No options</li>}
          {options.map((o) => (
            <li
              key={o.value}
              role="option"
              aria-selected={o.value === value}
              aria-disabled={o.disabled || undefined}
              className={'select-option' + (o.disabled ? ' disabled' : '')}
              onClick={() => {
                if (o.disabled) return;
                onChange?.(o.value);
                setOpen(false);
              }}
            >
              <span className="select-check">{o.value === value ? '✓' : ''}</span>
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
