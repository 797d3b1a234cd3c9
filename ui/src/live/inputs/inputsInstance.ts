import { messageDialog } from '../../frame/modals';
import { invoke } from '../../shell';
import { InputSlots } from './inputSlots';

export const inputSlots = new InputSlots({
  invoke,
  // In-page: the page's script thread never blocks.
  showError: (text) => void messageDialog(text, { kind: 'error' }),
  // Warnings: a studio without input slots (or without their commands) is not a page fault.
  log: { error: (...a) => console.warn(...a) },
});
