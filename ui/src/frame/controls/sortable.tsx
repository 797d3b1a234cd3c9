// Drag-and-drop reordering for the page's lists: pointer and keyboard sensors, scrolling
// near the edges, and spoken announcements for assistive technology.
import type { ReactNode } from 'react';
import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type Announcements,
  type DragEndEvent,
  type UniqueIdentifier,
} from '@dnd-kit/core';
import {
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
  verticalListSortingStrategy,
} from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';

const announcements: Announcements = {
  onDragStart: ({ active }) => `Picked up item ${active.id}.`,
  onDragOver: ({ active, over }) =>
    over
      ? `Item ${active.id} is over position of item ${over.id}.`
      : `Item ${active.id} is no longer over a position.`,
  onDragEnd: ({ active, over }) =>
    over
      ? `Item ${active.id} was dropped at the position of item ${over.id}.`
      : `Item ${active.id} was dropped.`,
  onDragCancel: ({ active }) => `Moving item ${active.id} was cancelled.`,
};

export interface SortableListProps {
  ids: UniqueIdentifier[];
  /** Called with the dragged item's index and the index it was dropped on. */
  onMove(from: number, to: number): void;
  children: ReactNode;
}

export function SortableList({ ids, onMove, children }: SortableListProps) {
  const sensors = useSensors(
    // A few pixels of travel before a drag starts, so the row's buttons still click.
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = ids.indexOf(active.id);
    const to = ids.indexOf(over.id);
    if (from >= 0 && to >= 0) onMove(from, to);
  };
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      autoScroll
      accessibility={{ announcements }}
      onDragEnd={onDragEnd}
    >
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

export interface SortableItemState {
  isDragging: boolean;
  isOver: boolean;
}

export function SortableItem({
  id,
  className,
  children,
}: {
  id: UniqueIdentifier;
  className?: string;
  children: (state: SortableItemState) => ReactNode;
}) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging, isOver } =
    useSortable({ id });
  return (
    <div
      ref={setNodeRef}
      className={className}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      {...attributes}
      {...listeners}
    >
      {children({ isDragging, isOver: isOver && !isDragging })}
    </div>
  );
}
