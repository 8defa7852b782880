// The look of the sign-in screen: the centred card and what its views share.
import { FONT_SERIF, palette } from '../../theme';
import type { Style } from '../../ui';

export const screenStyle: Style = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  padding: '32px 20px',
};
export const cardStyle: Style = {
  position: 'relative',
  width: '100%',
  maxWidth: 460,
  margin: 'auto 0',
  padding: '48px 44px 40px',
  border: `1px solid ${palette.line2}`,
  borderRadius: 24,
  background: palette.panel,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 14,
  textAlign: 'center',
};
export const headingStyle = (welcome: boolean): Style => ({
  fontFamily: FONT_SERIF,
  fontSize: welcome ? 26 : 22,
  fontWeight: 500,
  margin: 0,
  color: palette.ink,
});
export const ledeStyle: Style = { fontSize: 14, color: palette.ink2, margin: 0 };
export const badgeStyle: Style = {
  width: 56,
  height: 56,
  borderRadius: '50%',
  background: palette.active,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};
const fullButton: Style = {
  width: '100%',
  height: 44,
  borderRadius: 999,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 10,
  fontSize: 14,
  cursor: 'pointer',
};
export const outlineButton: Style = { ...fullButton, border: `1px solid ${palette.control}`, background: 'transparent', color: palette.ink };
export const primaryButton: Style = { ...fullButton, border: 'none', background: palette.ink, color: palette.paper, fontWeight: 600 };
export const formStyle: Style = { width: '100%', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 14 };
export const fieldWrap: Style = { width: '100%', display: 'flex', flexDirection: 'column', gap: 6, textAlign: 'left' };
export const labelStyle: Style = { fontSize: 13, color: palette.ink2 };
export const inputStyle: Style = {
  height: 40,
  padding: '0 12px',
  borderRadius: 12,
  border: `1px solid ${palette.control}`,
  background: palette.paper,
  color: palette.ink,
  fontSize: 14,
  fontFamily: 'inherit',
};
export const messageStyle: Style = {
  width: '100%',
  padding: '8px 12px',
  border: `1px solid ${palette.dangerInk}`,
  borderRadius: 12,
  color: palette.dangerInk,
  fontSize: 13,
  textAlign: 'left',
  overflowWrap: 'anywhere',
};
export const linkButton: Style = {
  border: 'none',
  background: 'transparent',
  color: palette.ink2,
  fontSize: 13,
  textDecoration: 'underline',
  cursor: 'pointer',
  padding: 0,
};
export const backStyle: Style = { ...linkButton, position: 'absolute', top: 16, left: 18, textDecoration: 'none' };

export function disabledLook(disabled: boolean): Style {
  return disabled ? { opacity: 0.5, cursor: 'not-allowed' } : {};
}
