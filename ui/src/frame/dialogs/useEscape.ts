import { useEffect } from 'react';

/** Escape anywhere in the window closes the dialog while it is open. */
export function useEscapeWhileOpen(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [open, close]);
}
