// The segue engine's view of the Live queue.
import type { SegueQueueSource } from '../segue/queueSource';
import type { LiveQueue } from './liveQueue';

export function segueSourceOf(queue: LiveQueue): SegueQueueSource & { disarmStandby(): void } {
  return {
    length: () => queue.length,
    takeNext: () => queue.takeNext(),
    hasStandby: () => queue.standbySource !== null,
    standbyRefill: () => void queue.standbyRefill(),
    disarmStandby: () => queue.deckStopped(),
  };
}
