// The workspace view "account": who is signed in, since when, sign-out, and
// the account pages of the web site.
import { palette } from '../../theme';
import { columnStyle, ellipsisStyle, mutedTextStyle, pageTitleStyle, pillButtonStyle, screenStyle, type Style } from '../../ui';
import { siteSettings } from '../../config/site';
import { openExternal, siteUrl } from '../external';
import { memberSince, type UserLike } from './profile';
import { LinkRow } from './shared';

export interface AccountScreenProps {
  user: UserLike | null;
  /** The account record's creation time (falls back to the user's). */
  createdAt?: string | null;
  onSignOut: () => void;
}

const tileStyle: Style = {
  width: 40,
  height: 40,
  borderRadius: 12,
  background: palette.active,
  color: palette.ink,
  fontSize: 16,
  fontWeight: 600,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  flexShrink: 0,
};

function open(path: string) {
  openExternal(siteUrl(path)).catch((e) => console.warn('[account] could not open the web site:', e instanceof Error ? e.message : e));
}

export function AccountScreen({ user, createdAt, onSignOut }: AccountScreenProps) {
  const email = user?.email ?? '';
  const since = memberSince(createdAt || user?.created_at);
  const domain = siteSettings().siteHosts[0];
  const detail = `Opens ${domain} in your browser.`;
  return (
    <div style={screenStyle} data-screen-view="account">
      <div class="qbk-stagger" style={columnStyle}>
        <h1 style={{ ...pageTitleStyle, minHeight: 32, display: 'flex', alignItems: 'center' }}>Account</h1>
        <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 14 }}>
          <span aria-hidden="true" style={tileStyle}>
            {email ? Array.from(email)[0].toUpperCase() : '?'}
          </span>
          <div style={{ flex: '1 1 200px', minWidth: 0, display: 'flex', flexDirection: 'column' }}>
            <span data-account-email style={{ ...ellipsisStyle, fontSize: 15 }}>
              {email}
            </span>
            {since && <span style={mutedTextStyle}>Member since {since}</span>}
          </div>
          <button type="button" class="qbk-pill" data-action="sign-out" style={pillButtonStyle} onClick={onSignOut}>
            Sign out
          </button>
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <LinkRow label="Contact support" detail={detail} onClick={() => open('/account/support')} />
          <LinkRow label="Open your account on the web" detail={detail} onClick={() => open('/account/overview')} />
        </div>
      </div>
    </div>
  );
}
