import { useEffect } from 'react';

/**
 * Escape anywhere in the window closes the dialog while it is open, and goes no further: the
 * key that closed a dialog is not also the views' Escape.
 */
export function useEscapeWhileOpen(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [open, close]);
}
