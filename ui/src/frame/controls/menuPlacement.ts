// Placement of a context menu, kept apart from its drawing so it can be checked.

export interface MenuPlacement {
  left: number;
  top: number;
}

/** Where a context menu of the given size opens at a point, kept inside the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number,
): MenuPlacement {
  let top = y;
  if (top + height > windowHeight - 8) {
    top = y - height;
    if (top < 0) top = Math.max(8, windowHeight - height - 8);
  }
  let left = x;
  if (left + width > windowWidth - 8) {
    left = x - width;
    if (left < 0) left = Math.max(8, windowWidth - width - 8);
  }
  return { left: Math.round(left), top: Math.round(top) };
}
