// The question asked before something is removed for good (a meeting, a kept
// recording, an interview session): one mechanism for all of them, so that
// each is a modal alert dialog whose Escape and Cancel give the focus back
// to what opened it. A question opened from a menu item has lost its opener
// by the time it closes (the item went with its menu): `returnFocus` names
// the control that stands in for it, the menu's own button.
import type { ComponentChildren } from 'preact';
import { useId, useRef } from 'preact/hooks';
import { useDialog } from './dialog';
import type { Style } from './styles';

export interface QuestionProps {
  /** The dialog's accessible name. */
  label: string;
  /** The question itself; the dialog's description. */
  text: ComponentChildren;
  onCancel: () => void;
  /** Where the focus goes on closing when the control that opened it is gone. */
  returnFocus: () => HTMLElement | null;
  style: Style;
  textStyle?: Style;
  /** Extra attributes of the box (data-* markers the screens are found by). */
  attributes?: Record<string, string | boolean>;
  /** The answers (Cancel and the removal), in their order. */
  children: ComponentChildren;
}

/** ui thread (the page's only thread). */
export function Question({ label, text, onCancel, returnFocus, style, textStyle, attributes, children }: QuestionProps) {
  const box = useRef<HTMLDivElement>(null);
  const textId = useId();
  useDialog(box, { onCancel, returnFocus });
  return (
    <div ref={box} role="alertdialog" aria-modal="true" aria-label={label} aria-describedby={textId} tabIndex={-1} style={style} {...attributes}>
      <span id={textId} style={textStyle}>
        {text}
      </span>
      {children}
    </div>
  );
}
