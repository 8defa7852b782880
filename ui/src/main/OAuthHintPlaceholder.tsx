// Placeholder of the sign-in hint page (index.html?oauth-hint=1).
import { palette } from '../theme';
import { mutedTextStyle, type Style } from '../ui';
import { BrandLogo } from '../widgets/BrandLogo';

const pageStyle: Style = {
  height: '100%',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 12,
  background: palette.paper,
  color: palette.ink,
};

export function OAuthHintPlaceholder() {
  return (
    <div style={pageStyle} data-page="oauth-hint">
      <BrandLogo style={{ width: 16, height: 16 }} />
      <p style={mutedTextStyle}>Sign-in hint: not built yet.</p>
    </div>
  );
}
