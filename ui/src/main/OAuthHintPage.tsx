// The sign-in hint window's page (index.html?oauth-hint=1): asks the user to
// finish in the browser and offers to cancel. The native side shows and
// parks the window; "oauth-callback" reaches this window too.
import { useEffect, useState } from 'preact/hooks';
import { command, safeListen } from '../shell';
import { FONT_SANS, palette } from '../theme';
import { pillButtonStyle, type Style } from '../ui';
import { BrandLogo } from '../widgets/BrandLogo';

const cardStyle: Style = {
  height: '100%',
  boxSizing: 'border-box',
  padding: 20,
  border: `1px solid ${palette.line2}`,
  borderRadius: 16,
  background: palette.panel,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
  display: 'flex',
  flexDirection: 'column',
  gap: 12,
};
const dotStyle: Style = { width: 6, height: 6, borderRadius: '50%', background: palette.limeink, flexShrink: 0 };

export function OAuthHintPage() {
  const [status, setStatus] = useState<'pending' | 'success'>('pending');
  const [cancelling, setCancelling] = useState(false);

  useEffect(() => safeListen('oauth-callback', () => setStatus('success')), []);

  const cancel = async () => {
    if (cancelling) return;
    setCancelling(true);
    await command('cancel_oauth_loopback').catch(() => {});
    await command('hide_oauth_hint_window').catch(() => {});
  };

  const disabled = cancelling || status === 'success';
  const label = status === 'success' ? 'Continue' : cancelling ? 'Cancelling…' : 'Cancel sign-in';
  return (
    <main style={cardStyle} data-page="oauth-hint">
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <BrandLogo style={{ width: 16, height: 16 }} />
        <span style={{ fontWeight: 600 }}>Quillbrook</span>
      </div>
      <h1 style={{ fontSize: 18, fontWeight: 600, margin: 0 }}>Approve the Google sign-in to continue</h1>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }} data-role="hint-status">
        {status === 'pending' ? (
          <>
            <span class="qbk-working" style={dotStyle} />
            Waiting for you to sign in…
          </>
        ) : (
          'Signed in.'
        )}
      </div>
      <p style={{ margin: 0, color: palette.ink2 }}>
        Google is open in your browser. Pick an account and choose Continue, and you are brought back here automatically.
      </p>
      <p style={{ margin: 0, color: palette.ink3, fontSize: 12.5 }}>
        Quillbrook uses your Google email address to identify your account. It does not read your inbox, contacts or
        calendar.
      </p>
      <div style={{ flex: '1 1 auto' }} />
      <button
        type="button"
        class="qbk-pill"
        data-action="cancel-sign-in"
        style={{
          ...pillButtonStyle,
          width: '100%',
          height: 36,
          background: 'transparent',
          ...(disabled ? { color: palette.ink3, cursor: 'default' } : {}),
        }}
        disabled={disabled}
        onClick={cancel}
      >
        {label}
      </button>
    </main>
  );
}
