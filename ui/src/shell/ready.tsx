// When a page tells the shell it takes events. The shell queues a window's
// events until then, so announcing too late loses nothing but announcing
// never (or before the listeners exist) does.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { announceReady } from './bridge';

/**
 * Wrap a page's root in it. Its effect runs after every effect of the
 * first render below it (Preact runs children's effects first), so the
 * listeners those effects register are in place. Unlike an animation frame,
 * this also happens in hidden windows (the overlay, the parked copilot),
 * which paint nothing until shown.
 */
export function ShellReady({ children }: { children: ComponentChildren }) {
  useEffect(() => announceReady(), []);
  return <>{children}</>;
}
