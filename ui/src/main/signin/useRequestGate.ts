// One request of the sign-in screen at a time, whichever button started it:
// a second request never starts while one runs. `busy` redraws the buttons
// while it runs; `mounted` tells an answer that lands after the screen has
// gone to leave its state alone.
import { useEffect, useRef, useState } from 'preact/hooks';

export interface RequestGate {
  busy: boolean;
  mounted: { readonly current: boolean };
  /** Takes the gate; false, changing nothing, while another request holds it. */
  enter: () => boolean;
  /** Frees the gate once the request is over, whatever its outcome. */
  leave: () => void;
}

export function useRequestGate(): RequestGate {
  const [busy, setBusy] = useState(false);
  const held = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return {
    busy,
    mounted,
    enter: () => {
      if (held.current) return false;
      held.current = true;
      setBusy(true);
      return true;
    },
    leave: () => {
      held.current = false;
      if (mounted.current) setBusy(false);
    },
  };
}
