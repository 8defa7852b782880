// One action in flight per control. A second press while the first press's
// action still runs does nothing: two starts of one interview would share
// its capture, and two ends would each stop it. The guard is taken before
// the action's first await, so presses that land before the page re-renders
// the control as busy are dropped as well.
import { useRef, useState } from 'preact/hooks';

export interface Guarded<A extends unknown[], R> {
  /** Runs the action unless it runs already; a dropped press resolves to undefined at once. */
  (...args: A): Promise<R | undefined>;
  /** Whether the action runs now. */
  readonly running: boolean;
}

/** `action` guarded so that at most one call of it runs at a time; a failed run frees the guard too. */
export function oneAtATime<A extends unknown[], R>(action: (...args: A) => Promise<R>, onBusy?: (busy: boolean) => void): Guarded<A, R> {
  let running = false;
  const run = async (...args: A): Promise<R | undefined> => {
    if (running) return undefined;
    running = true;
    onBusy?.(true);
    try {
      return await action(...args);
    } finally {
      running = false;
      onBusy?.(false);
    }
  };
  Object.defineProperty(run, 'running', { get: () => running });
  return run as Guarded<A, R>;
}

/**
 * The hook form for a control of a component: `run` calls the latest
 * `action` (the one of the last render) under one guard for the component's
 * life; `busy` re-renders the control while it runs (to disable it or say
 * "Starting…").
 */
export function useOneAtATime<A extends unknown[], R>(action: (...args: A) => Promise<R>): { run: Guarded<A, R>; busy: boolean } {
  const [busy, setBusy] = useState(false);
  const latest = useRef(action);
  latest.current = action;
  const guarded = useRef<Guarded<A, R> | null>(null);
  if (!guarded.current) guarded.current = oneAtATime((...args: A) => latest.current(...args), setBusy);
  return { run: guarded.current, busy };
}
