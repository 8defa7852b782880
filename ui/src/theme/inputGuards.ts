// Keeps the browser engine's own tools out of the main window: no context
// menu, and the keyboard shortcuts that open the inspector or the source
// view do nothing. Only index.html installs them, and only inside the shell.
// The page's key captures (choosing the dictation key) listen on the same
// window in the same phase, so a blocked key is kept from them twice over:
// the guard, installed before anything renders, stops the press for every
// later listener of the window, and a capture passes blocked keys by.
import { isInShell } from '../shell';

export interface GuardKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

/** True for the keys the guard stops: Ctrl/Meta+Shift+I/J/C, Ctrl/Meta+U, F12. */
export function isBlockedKey(e: GuardKey): boolean {
  const key = (e.key ?? '').toUpperCase();
  const mod = !!(e.ctrlKey || e.metaKey);
  if (key === 'F12') return true;
  if (mod && e.shiftKey && (key === 'I' || key === 'J' || key === 'C')) return true;
  if (mod && key === 'U') return true;
  return false;
}

let installed = false;

export function installInputGuards(target: Window = window): void {
  if (installed || !isInShell()) return;
  installed = true;
  target.addEventListener('contextmenu', (e) => e.preventDefault(), { capture: true });
  target.addEventListener(
    'keydown',
    (e) => {
      if (!isBlockedKey(e)) return;
      e.preventDefault();
      // Immediate: the key captures listen on this window too, where a plain
      // stopPropagation would still let them see F12.
      e.stopImmediatePropagation();
    },
    { capture: true },
  );
}

/**
 * Listens to the key presses of a key capture: on the window, in the capture
 * phase, so it runs before the page's other handlers (and before a dialog's
 * focus trap, which listens on the document). Keys the guard blocks never
 * reach `onKey`, whether or not the guard is installed or ran first.
 * Answers the function that stops listening. ui thread.
 */
export function listenForKeyCapture(onKey: (e: KeyboardEvent) => void, target: Window = window): () => void {
  const listener = (e: KeyboardEvent) => {
    if (!isBlockedKey(e)) onKey(e);
  };
  target.addEventListener('keydown', listener, true);
  return () => target.removeEventListener('keydown', listener, true);
}
