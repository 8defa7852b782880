// Small state helpers the meetings hooks share: the async flows read values
// through refs, because a flow started on one render outlives it.
import { useEffect, useRef, useState } from 'preact/hooks';

/** A state value with a ref that always holds the latest value, for the async flows. */
export function useLatest<T>(initial: T): [T, (v: T | ((old: T) => T)) => void, { current: T }] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = (v: T | ((old: T) => T)) => {
    const next = typeof v === 'function' ? (v as (old: T) => T)(ref.current) : v;
    ref.current = next;
    setValue(next);
  };
  return [value, set, ref];
}

/** A ref that holds the value of the last render. */
export function useCurrent<T>(value: T): { current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** False once the screen is gone: an answer that comes later sets no state. */
export function useAlive(): { current: boolean } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
