// What a screen says to screen-reader users when its view changes under
// them: a polite live region for the change ("Interview session started."),
// and the focus moved to the new view's heading, so that it does not fall
// to the page body when the control that had it goes away.
import type { Style } from './styles';

/** Read by screen readers, drawn nowhere. */
export const visuallyHiddenStyle: Style = {
  position: 'absolute',
  width: 1,
  height: 1,
  padding: 0,
  margin: -1,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
  border: 0,
};

/**
 * A polite live region. It is rendered (empty) before its first message:
 * screen readers only read changes to a region they already know.
 */
export function LiveMessage({ message }: { message: string }) {
  return (
    <div role="status" aria-live="polite" aria-atomic="true" data-part="live-message" style={visuallyHiddenStyle}>
      {message}
    </div>
  );
}

/** The style of a heading that takes the focus by script: no ring around a title. */
export const focusTargetStyle: Style = { outline: 'none' };
