// The floating pill of the overlay window. It only listens: the native
// hotkey handling sends "recording" and "processing", the dictation
// pipeline "done" and "error"; showing and hiding the window is native.
import { useEffect, useRef, useState } from 'preact/hooks';
import { safeListen } from '../shell';
import { applyTheme, FONT_SANS, isTheme, palette } from '../theme';
import { BrandLogo } from '../widgets/BrandLogo';
import {
  barHeights,
  OVERLAY_LABELS,
  parseLevel,
  parseOverlayState,
  RETURN_TO_IDLE_MS,
  type OverlayState,
} from './overlayState';

export function OverlayPill() {
  const [state, setState] = useState<OverlayState>('idle');
  const [level, setLevel] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const cancelTimer = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    const stops = [
      safeListen<unknown>('overlay-state', (e) => {
        const next = parseOverlayState(e.payload);
        if (!next) return;
        cancelTimer();
        setState(next);
        if (next === 'recording') setLevel(0);
        const after = RETURN_TO_IDLE_MS[next];
        if (after !== undefined) {
          timer.current = setTimeout(() => {
            timer.current = null;
            setState('idle');
          }, after);
        }
      }),
      safeListen<unknown>('overlay-volume', (e) => setLevel(parseLevel(e.payload))),
      // The main window sends the theme on; here it is only applied.
      safeListen<unknown>('theme-changed', (e) => {
        if (isTheme(e.payload)) applyTheme(e.payload);
      }),
    ];
    return () => {
      cancelTimer();
      stops.forEach((stop) => stop());
    };
  }, []);

  if (state === 'idle') return null;
  const recording = state === 'recording';
  return (
    <div class="qbk-overlay-stage">
      <div
        class="qbk-pill"
        role="status"
        aria-live="polite"
        data-overlay-state={state}
        style={{
          background: recording ? palette.live : palette.panel,
          borderColor: recording ? palette.liveEdge : palette.line2,
          color: state === 'error' ? palette.dangerInk : palette.ink,
          fontFamily: FONT_SANS,
        }}
      >
        <BrandLogo style={{ width: 18, height: 18, flexShrink: 0 }} />
        <span>{OVERLAY_LABELS[state]}</span>
        {recording && (
          <span class="qbk-bars" aria-hidden="true">
            {barHeights(level).map((h, i) => (
              <span key={i} class="qbk-bar" style={{ height: h, background: palette.limeink }} />
            ))}
          </span>
        )}
        {state === 'processing' && <span class="qbk-working-dot" style={{ background: palette.ink2 }} />}
        {state === 'done' && <span aria-hidden="true">✓</span>}
      </div>
    </div>
  );
}
