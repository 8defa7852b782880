// A field the user edits whose stored value arrives later (a settings read,
// a hosted row). A load that answers after the user started typing must not
// replace the typing: it fills the field only while the user has not edited
// it in this mount.
import { useRef, useState } from 'preact/hooks';

export interface Editable<T> {
  value: T;
  /** The user's edit; from now on loads leave the field alone. */
  edit: (value: T) => void;
  /** A loaded value: shown unless the user has edited first. Answers whether it was taken. */
  load: (value: T) => boolean;
  /** Whether the user has edited the field (read when a load lands). */
  edited: () => boolean;
}

export function useEditable<T>(initial: T): Editable<T> {
  const [value, setValue] = useState(initial);
  const edited = useRef(false);
  return {
    value,
    edit: (v) => {
      edited.current = true;
      setValue(v);
    },
    load: (v) => {
      if (edited.current) return false;
      setValue(v);
      return true;
    },
    edited: () => edited.current,
  };
}
