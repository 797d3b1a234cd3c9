// Loads the wall once per page and then follows "zorvi:cart-trigger"; returns the leave step.
import { cartWall } from './cartInstance';

let loaded: Promise<void> | null = null;

export function cartInstanceReady(): () => void {
  let listening = false;
  let gone = false;
  const onTrigger = (e: Event) => {
    const index = (e as CustomEvent<{ index?: unknown }>).detail?.index;
    if (typeof index === 'number') cartWall.fireCell(index);
  };
  loaded ??= cartWall.load();
  void loaded.then(() => {
    if (gone) return;
    listening = true;
    window.addEventListener('zorvi:cart-trigger', onTrigger);
  });
  return () => {
    gone = true;
    if (listening) window.removeEventListener('zorvi:cart-trigger', onTrigger);
    cartWall.destroy();
  };
}
