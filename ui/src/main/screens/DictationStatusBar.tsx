// The status pill under the dictation view: what the program is doing with
// the user's voice, with live level bars and the elapsed time while audio is
// taken, and "Stop recording" during a meeting recording.
import { useEffect, useState } from 'preact/hooks';
import { safeListen } from '../../shell';
import { FONT_SANS, palette } from '../../theme';
import { mutedTextStyle, pillButtonStyle, primaryPillStyle } from '../../ui';
import { Icon, iconPaths, KeyCaps } from '../frame/shared';
import type { PipelineState } from '../dictation/pipeline';
import type { DictationStatusBarProps } from './props';

/** The meeting capture as the meeting recorder reports it. */
export type CaptureState = 'idle' | 'capturing' | 'transcribing';

export interface MeetingCapture {
  state: CaptureState;
  /** When the state became "capturing" (ms since the epoch). */
  startedAt: number | null;
  onStop: () => void;
}

export const IDLE_CAPTURE: MeetingCapture = { state: 'idle', startedAt: null, onStop: () => {} };

export type BarState = 'dictating' | 'recording' | 'writing' | 'recap' | 'idle';

/** First match wins: a dictation shows before a meeting recording. */
export function barState(pipeline: PipelineState, capture: CaptureState): BarState {
  if (pipeline === 'recording') return 'dictating';
  if (capture === 'capturing') return 'recording';
  if (pipeline === 'processing') return 'writing';
  if (capture !== 'idle') return 'recap';
  return 'idle';
}

/** The level event each bar state follows, if any. */
export function levelEvent(state: BarState): string | null {
  return state === 'dictating' ? 'overlay-volume' : state === 'recording' ? 'meeting-volume' : null;
}

/** "mm:ss", minutes not capped (6000 s → "100:00"). */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

const WEIGHTS = [0.45, 0.8, 1, 0.65, 0.4];

/** Bar heights in px for a level (clamped to 0..1). */
export function barHeights(level: number): number[] {
  const l = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  return WEIGHTS.map((w) => 6 + 18 * w * l);
}

export function LevelBars({ level }: { level: number }) {
  return (
    <span aria-hidden="true" data-part="level-bars" style={{ display: 'inline-flex', alignItems: 'center', gap: 3, height: 24 }}>
      {barHeights(level).map((h, i) => (
        <span key={i} style={{ width: 3, height: h, borderRadius: 2, background: palette.limeink, transition: 'height 90ms linear' }} />
      ))}
    </span>
  );
}

export function DictationStatusBar({ hotkey, pipelineState, dictationsToday, onOpenDictation, capture = IDLE_CAPTURE }: DictationStatusBarProps & { capture?: MeetingCapture }) {
  const state = barState(pipelineState, capture.state);
  const [dictationStart, setDictationStart] = useState<number | null>(null);
  const [clock, setClock] = useState(() => Date.now());
  const [level, setLevel] = useState(0);

  useEffect(() => {
    setDictationStart(pipelineState === 'recording' ? Date.now() : null);
  }, [pipelineState]);

  // One level subscription per bar state; the shell helper ends a late one at once.
  useEffect(() => {
    setLevel(0);
    const event = levelEvent(state);
    if (!event) return;
    return safeListen<unknown>(event, (e) => setLevel(typeof e.payload === 'number' ? e.payload : 0));
  }, [state]);

  const start = state === 'dictating' ? dictationStart : state === 'recording' ? capture.startedAt : null;
  useEffect(() => {
    if (start === null) return;
    setClock(Date.now());
    const t = setInterval(() => setClock(Date.now()), 1000);
    return () => clearInterval(t);
  }, [start]);
  const elapsed = start === null ? 0 : Math.max(0, Math.floor((clock - start) / 1000));
  const live = state === 'dictating' || state === 'recording';
  const count = dictationsToday.length;

  let content;
  switch (state) {
    case 'idle':
      content = (
        <>
          <span style={mutedTextStyle}>
            Hold <KeyCaps value={hotkey} /> in any app to dictate.
          </span>
          {count > 0 && (
            <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={onOpenDictation}>
              <Icon>{iconPaths.dictation}</Icon>
              {count === 1 ? '1 dictation today' : `${count} dictations today`}
            </button>
          )}
        </>
      );
      break;
    case 'dictating':
      content = (
        <>
          <LevelBars level={level} />
          <span style={{ fontWeight: 500 }}>Listening</span>
          <span data-part="elapsed" style={{ fontVariantNumeric: 'tabular-nums' }}>
            {formatElapsed(elapsed)}
          </span>
          <span style={{ ...mutedTextStyle, fontSize: 13 }}>
            Release <KeyCaps value={hotkey} /> to paste.
          </span>
        </>
      );
      break;
    case 'recording':
      content = (
        <>
          <LevelBars level={level} />
          <span style={{ fontWeight: 500 }}>Recording</span>
          <span data-part="elapsed" style={{ fontVariantNumeric: 'tabular-nums' }}>
            {formatElapsed(elapsed)}
          </span>
          <span style={{ ...mutedTextStyle, fontSize: 13 }}>No bot joins the call.</span>
          <button type="button" style={primaryPillStyle} onClick={capture.onStop}>
            Stop recording
          </button>
        </>
      );
      break;
    case 'writing':
      content = <span style={mutedTextStyle}>Writing out what you said…</span>;
      break;
    case 'recap':
      content = <span style={mutedTextStyle}>Writing the recap of your meeting…</span>;
      break;
  }

  return (
    <div style={{ flexShrink: 0, padding: '6px 20px 12px' }}>
      <div
        data-part="dictation-status-bar"
        data-state={state}
        style={{
          maxWidth: 920,
          margin: '0 auto',
          minHeight: 52,
          boxSizing: 'border-box',
          padding: '9px 9px 9px 20px',
          display: 'flex',
          alignItems: 'center',
          border: `1px solid ${live ? palette.liveEdge : palette.line2}`,
          borderRadius: 26,
          background: live ? palette.live : palette.panel,
          boxShadow: `0 10px 30px ${palette.shadow}`,
          fontFamily: FONT_SANS,
          fontSize: 14,
          lineHeight: 1.45,
          transition: 'border-color 300ms ease, background 300ms ease',
        }}
      >
        <div key={state} role="status" class="qbk-fade" style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 12, width: '100%' }}>
          {content}
        </div>
      </div>
    </div>
  );
}
