// What the segue engine needs from the Live queue. The queue store implements it; the segue
// engine never touches the queue list any other way.
import type { LiveQueueItem } from '../types';

export interface SegueQueueSource {
  /** Items waiting in the queue. */
  length(): number;
  /**
   * Takes the head: removes it from the list at once, then awaits `queue_remove {index: 0}`
   * (a failure is logged and the item is still taken). Null when the queue is empty.
   */
  takeNext(): Promise<LiveQueueItem | null>;
  /** A standby source is known (the engine also checks that the mic monitor is off). */
  hasStandby(): boolean;
  /** The standby refill: fills the queue from the standby source and starts from the queue. */
  standbyRefill(): void;
  /** The operator stopped a deck: standby is no longer pending. */
  disarmStandby?(): void;
}

export const emptyQueueSource: SegueQueueSource = {
  length: () => 0,
  takeNext: async () => null,
  hasStandby: () => false,
  standbyRefill() {},
};
