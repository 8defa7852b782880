// The row under the sign-in screen: help, password reset, support, close,
// and the version.
import { currentWindow, errorText } from '../../shell';
import { palette } from '../../theme';
import type { Style } from '../../ui';
import { siteSettings } from '../../config/site';
import { openExternal, siteUrl } from '../external';

export interface SignInFooterProps {
  appVersion: string;
  onResetPassword: () => void;
}

const pill: Style = {
  height: 26,
  padding: '0 10px',
  border: 'none',
  borderRadius: 999,
  fontSize: 12.5,
  color: palette.ink2,
  cursor: 'pointer',
};

function open(target: string) {
  openExternal(target).catch((e) => console.warn('[signin] could not open', target, errorText(e)));
}

export function SignInFooter({ appVersion, onResetPassword }: SignInFooterProps) {
  return (
    <footer
      data-part="sign-in-footer"
      style={{ flexShrink: 0, display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 4, padding: '8px 14px 10px' }}
    >
      <button type="button" class="qbk-pill" style={pill} onClick={() => open(siteUrl('/'))}>
        Help
      </button>
      <button type="button" class="qbk-pill" style={pill} data-action="reset-password" onClick={onResetPassword}>
        Reset password
      </button>
      <button type="button" class="qbk-pill" style={pill} onClick={() => open(`mailto:${siteSettings().supportEmail}`)}>
        Support
      </button>
      <button
        type="button"
        class="qbk-pill"
        style={pill}
        onClick={() => void currentWindow()?.hide().catch((e) => console.warn('[signin] hide failed:', errorText(e)))}
      >
        Close window
      </button>
      <span data-part="version" style={{ marginLeft: 'auto', fontSize: 12.5, color: palette.ink3 }}>
        {appVersion ? `Version ${appVersion}` : 'Preview'}
      </span>
    </footer>
  );
}
