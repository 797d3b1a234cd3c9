// In-page message and confirmation boxes. The browser's own alert/confirm/prompt would
// stop the page's only script thread, and with it the segue logic, while they are open.
import type { ReactNode } from 'react';
import { DialogFrame } from './controls/DialogFrame';
import { valueStore, useValue } from './store';

interface ModalEntry {
  id: number;
  title: string;
  render(done: (result: unknown) => void): ReactNode;
  resolve(result: unknown): void;
  cancelResult: unknown;
  maxWidth?: string;
}

const openModals = valueStore<ModalEntry[]>([]);
let nextModal = 1;

export function showModal<T>(
  title: string,
  cancelResult: T,
  render: (done: (result: T) => void) => ReactNode,
  maxWidth?: string,
): Promise<T> {
  return new Promise<T>((resolve) => {
    const entry: ModalEntry = {
      id: nextModal++,
      title,
      cancelResult,
      maxWidth,
      render: render as ModalEntry['render'],
      resolve: resolve as ModalEntry['resolve'],
    };
    openModals.set((list) => [...list, entry]);
  });
}

function finish(entry: ModalEntry, result: unknown): void {
  openModals.set((list) => list.filter((m) => m.id !== entry.id));
  entry.resolve(result);
}

export interface ConfirmOptions {
  title?: string;
  okLabel?: string;
  cancelLabel?: string;
}

export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  return showModal(options.title ?? 'Confirm', false, (done) => (
    <div className="modal-body">
      <p className="modal-message">{message}</p>
      <div className="modal-buttons">
        <button type="button" onClick={() => done(false)}>
          {options.cancelLabel ?? 'Cancel'}
        </button>
        <button type="button" className="primary" autoFocus onClick={() => done(true)}>
          {options.okLabel ?? 'OK'}
        </button>
      </div>
    </div>
  ));
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

export function messageDialog(message: string, options: MessageOptions = {}): Promise<void> {
  return showModal<void>(options.title ?? 'zorvi', undefined, (done) => (
    <div className={'modal-body ' + (options.kind ?? 'info')}>
      <p className="modal-message">{message}</p>
      <div className="modal-buttons">
        <button type="button" className="primary" autoFocus onClick={() => done()}>
          {options.okLabel ?? 'OK'}
        </button>
      </div>
    </div>
  ));
}

export function ModalHost() {
  const modals = useValue(openModals);
  return (
    <>
      {modals.map((m) => (
        <DialogFrame
          key={m.id}
          open
          title={m.title}
          maxWidth={m.maxWidth}
          onClose={() => finish(m, m.cancelResult)}
        >
          {m.render((result) => finish(m, result))}
        </DialogFrame>
      ))}
    </>
  );
}
