// The views of the interview practice screen while a session runs and while
// its recap is written.
import type { Ref } from 'preact';
import { palette } from '../../theme';
import { canExcludeFromCapture, columnStyle, errorBannerStyle, focusTargetStyle, pageTitleStyle, platformName, primaryPillStyle, screenStyle, type PlatformCapabilities } from '../../ui';
import { KeyCaps } from '../frame/shared';

export function ActiveSessionView({ titleRef, caps, ending, onEnd }: { titleRef: Ref<HTMLHeadingElement>; caps: PlatformCapabilities; ending: boolean; onEnd: () => void }) {
  return (
    <div style={screenStyle}>
      <div class="qbk-stagger" style={columnStyle}>
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12, flexWrap: 'wrap' }}>
          <h1 ref={titleRef} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
            Interview session in progress
          </h1>
          <button type="button" style={primaryPillStyle} disabled={ending} onClick={onEnd}>
            End session
          </button>
        </div>
        <p style={{ margin: 0, display: 'flex', alignItems: 'baseline', gap: 8, color: palette.ink2 }}>
          <span aria-hidden="true" style={{ width: 8, height: 8, borderRadius: '50%', background: palette.lime, flexShrink: 0, display: 'inline-block' }} />
          <span>
            Listening. The coach window is open on top of your other windows.
            {canExcludeFromCapture(caps) ? ` It is left out of ${platformName(caps)} screen capture.` : ''}
          </span>
        </p>
        <p style={{ margin: 0, color: palette.ink2 }}>
          Press <KeyCaps value={caps.answer_hotkey} /> whenever you want an answer straight away. When the interview is over, end the session to get your recap.
        </p>
      </div>
    </div>
  );
}

export function ReviewingView({ titleRef, recapError }: { titleRef: Ref<HTMLHeadingElement>; recapError: string }) {
  return (
    <div style={screenStyle}>
      <div class="qbk-stagger" style={columnStyle}>
        <h1 ref={titleRef} tabIndex={-1} style={{ ...pageTitleStyle, ...focusTargetStyle }}>
          Reviewing your interview
        </h1>
        <p role="status" style={{ margin: 0, display: 'flex', alignItems: 'center', gap: 8, color: palette.ink2 }}>
          <span class="qbk-working" aria-hidden="true" style={{ width: 6, height: 6, borderRadius: '50%', background: palette.ink2, flexShrink: 0, display: 'inline-block' }} />
          Transcribing both sides and writing your recap. This can take a minute or two.
        </p>
        {recapError && (
          <div role="alert" style={errorBannerStyle}>
            {recapError}
          </div>
        )}
      </div>
    </div>
  );
}
