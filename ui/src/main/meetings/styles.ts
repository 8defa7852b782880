// Styles the meetings views share.
import { FONT_SANS, palette } from '../../theme';
import { pillButtonStyle, type Style } from '../../ui';

export const dotStyle = (color: string): Style => ({ width: 8, height: 8, borderRadius: 999, background: color, flexShrink: 0 });
export const pill30: Style = { ...pillButtonStyle, height: 30 };
export const fieldStyle: Style = {
  height: 38,
  width: '100%',
  boxSizing: 'border-box',
  padding: '0 14px',
  borderRadius: 12,
  border: `1px solid ${palette.control}`,
  background: palette.panel,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
};
export const workingDot: Style = { display: 'inline-block', width: 6, height: 6, borderRadius: 999, background: palette.limeink, marginRight: 8, verticalAlign: 'middle' };
