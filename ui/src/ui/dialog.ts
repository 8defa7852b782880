// Every dialog of the pages behaves one way for keyboard and screen-reader
// users: it takes the focus when it opens, Tab and Shift+Tab stay inside it,
// Escape closes it when it has a cancel, and on close the focus goes back to
// what opened it, never to the page body. The trap itself is focus-trap's
// (nested dialogs pause the one below); this hook ties it to a component's
// life: the dialog is open while the component that calls it is mounted.
import { createFocusTrap, type FocusTrap } from 'focus-trap';
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export interface DialogOptions {
  /** The dialog's cancel. Escape runs it; without one (a download under way) Escape does nothing. */
  onCancel?: () => void;
  /** The control that takes the focus on opening; else the first control, else the dialog itself. */
  initialFocus?: RefObject<HTMLElement | null>;
  /**
   * Where the focus goes on closing when the control that had it at opening
   * is gone or was none (a menu item that closed with its menu).
   */
  returnFocus?: () => HTMLElement | null;
}

function usable(el: Element | null): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && el !== document.body;
}

/**
 * Makes the element behind `ref` (the dialog box, with tabIndex -1 so that
 * it can hold the focus itself) a dialog for as long as the calling
 * component is mounted. ui thread (the page's only thread).
 */
export function useDialog(ref: RefObject<HTMLElement | null>, options: DialogOptions = {}): void {
  const opts = useRef(options);
  opts.current = options;
  const trap = useRef<FocusTrap | null>(null);

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const t = createFocusTrap(box, {
      initialFocus: () => opts.current.initialFocus?.current ?? undefined,
      fallbackFocus: box,
      escapeDeactivates: (e: KeyboardEvent) => {
        const cancel = opts.current.onCancel;
        if (cancel) {
          e.preventDefault();
          cancel();
        }
        // The owner closes the dialog; its unmount ends the trap.
        return false;
      },
      // Presses outside reach their own handlers (a backdrop that closes the
      // dialog); the focus they take is pulled back inside.
      allowOutsideClick: true,
      // Focus at once: a key pressed right after opening must not reach the page.
      delayInitialFocus: false,
      setReturnFocus: (before) => (usable(before) ? before : (opts.current.returnFocus?.() ?? false)),
    });
    trap.current = t;
    t.activate();
    return () => {
      trap.current = null;
      t.deactivate();
    };
  }, []);

  // A control that had the focus can vanish with a change of the dialog's
  // content (the update's "Install update" when the download starts): the
  // focus would drop to the page body, where no focus event tells the trap.
  useEffect(() => {
    const box = ref.current;
    const t = trap.current;
    if (!box || !t || !t.active || t.paused) return;
    if (box.contains(document.activeElement)) return;
    const first = opts.current.initialFocus?.current ?? box.querySelector<HTMLElement>('button:not(:disabled), [href], input:not(:disabled), textarea:not(:disabled), select:not(:disabled)');
    (first ?? box).focus();
  });
}
