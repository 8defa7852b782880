// A new view takes focus at its heading or its main control, never left on
// the page body: the capture view at "Stop recording", a recap at its title
// (or its name field), the list at its heading.
import { useEffect, useRef } from 'preact/hooks';

export type MeetingsView = 'capture' | 'recap' | 'list';

const targets: Record<MeetingsView, string> = {
  capture: '[data-action="stop-meeting"]',
  recap: '[data-recap-title], [data-field="meeting-name"]',
  list: '[data-meetings-heading]',
};

/** The ref goes on the screen's root, inside which the target is looked for. */
export function useMeetingsViewFocus(view: MeetingsView): { current: HTMLDivElement | null } {
  const screenRef = useRef<HTMLDivElement>(null);
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    screenRef.current?.querySelector<HTMLElement>(targets[view])?.focus();
  }, [view]);
  return screenRef;
}
