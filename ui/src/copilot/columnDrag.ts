// One drag of a column's edge, from the press on its handle to the release.
// The release may never reach the page: let go outside the window (or with
// the window losing the pointer to another one), no "mouseup" comes. The
// drag then ends at the first move without a pressed button, when the
// window loses focus, or when the handle goes away; never does a plain move
// go on resizing, nor do the listeners and the drag cursor stay behind.

/** Follows the drag that began at `startX`; `onMove` gets the distance moved. Answers the function that ends the drag. ui thread. */
export function followColumnDrag(startX: number, onMove: (dx: number) => void, win: Window = window): () => void {
  const body = win.document.body.style;
  const before = { cursor: body.cursor, select: body.userSelect };
  body.cursor = 'col-resize';
  body.userSelect = 'none';
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    body.cursor = before.cursor;
    body.userSelect = before.select;
    win.removeEventListener('mousemove', move);
    win.removeEventListener('mouseup', end);
    win.removeEventListener('blur', end);
  };
  const move = (m: MouseEvent) => {
    // The main button no longer held: it was released where the page did not see it.
    if ((m.buttons & 1) === 0) end();
    else onMove(m.clientX - startX);
  };
  win.addEventListener('mousemove', move);
  win.addEventListener('mouseup', end);
  win.addEventListener('blur', end);
  return end;
}
