// Keeps the browser engine's own tools out of the main window: no context
// menu, and the keyboard shortcuts that open the inspector or the source
// view do nothing. Only index.html installs them, and only inside the shell.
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
      e.stopPropagation();
    },
    { capture: true },
  );
}
