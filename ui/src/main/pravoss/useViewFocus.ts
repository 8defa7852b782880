// The control that was pressed goes with the view it belonged to: when the
// view changes, the focus moves to the new view's title instead of falling
// to the page body.
import { useEffect, useRef } from 'preact/hooks';
import type { SessionView } from './useInterviewSession';

export interface ViewTitles {
  setup: { current: HTMLHeadingElement | null };
  session: { current: HTMLHeadingElement | null };
  review: { current: HTMLHeadingElement | null };
}

export function useViewFocus(view: SessionView): ViewTitles {
  const setup = useRef<HTMLHeadingElement>(null);
  const session = useRef<HTMLHeadingElement>(null);
  const review = useRef<HTMLHeadingElement>(null);
  const shownView = useRef(view);
  useEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    const title = view === 'active-session' ? session : view === 'analyzing' ? review : setup;
    title.current?.focus();
  }, [view]);
  return { setup, session, review };
}
