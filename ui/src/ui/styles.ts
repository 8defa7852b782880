// Shared inline styles: one look for every screen. Backgrounds of buttons
// come from their class (qbk-pill, qbk-row, qbk-nav): an inline background
// would beat the class's hover rule. They are Preact style
// props (set through the CSSOM), which the page policy allows; markup with
// style="" attributes is refused by the policy and must never be built.
import type { CSSProperties } from 'preact';
import { FONT_MONO, FONT_SANS, FONT_SERIF, palette } from '../theme';

export type Style = CSSProperties;

export const screenStyle: Style = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  fontFamily: FONT_SANS,
  fontSize: 14,
  lineHeight: 1.45,
  color: palette.ink,
};

export const columnStyle: Style = {
  width: '100%',
  maxWidth: 960,
  margin: '0 auto',
  padding: '4px 20px 24px',
  display: 'flex',
  flexDirection: 'column',
  gap: 16,
};

export const pageTitleStyle: Style = {
  fontFamily: FONT_SERIF,
  fontWeight: 500,
  fontSize: 26,
  lineHeight: 1.2,
  color: palette.ink,
  margin: 0,
};

export const pillButtonStyle: Style = {
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  height: 32,
  padding: '0 14px',
  gap: 8,
  border: `1px solid ${palette.control}`,
  borderRadius: 999,
  fontFamily: FONT_SANS,
  fontSize: 13,
  fontWeight: 500,
  color: palette.ink,
  whiteSpace: 'nowrap',
  flexShrink: 0,
  cursor: 'pointer',
};

export const primaryPillStyle: Style = {
  ...pillButtonStyle,
  border: '1px solid transparent',
  background: palette.ink,
  color: palette.paper,
};

export const cardStyle: Style = {
  border: `1px solid ${palette.line2}`,
  borderRadius: 20,
  background: palette.panel,
};

export const sectionLabelStyle: Style = {
  fontFamily: FONT_SANS,
  fontSize: 12.5,
  fontWeight: 500,
  color: palette.ink3,
  marginBottom: 4,
};

export const rowButtonStyle: Style = {
  display: 'flex',
  alignItems: 'center',
  gap: 14,
  width: 'calc(100% + 20px)',
  margin: '0 -10px',
  padding: '6px 10px',
  border: 'none',
  borderRadius: 12,
  fontFamily: FONT_SANS,
  fontSize: 14,
  color: palette.ink,
  textAlign: 'left',
  cursor: 'pointer',
};

export const iconTileStyle: Style = {
  width: 30,
  height: 30,
  flexShrink: 0,
  border: `1px solid ${palette.line2}`,
  borderRadius: 10,
  background: palette.panel,
  color: palette.ink2,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};

export const mutedTextStyle: Style = { color: palette.ink3, fontSize: 13 };

export const ledeStyle: Style = { fontSize: 15, lineHeight: 1.6, color: palette.ink2, maxWidth: '34em' };

export const ellipsisStyle: Style = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' };

export const toolbarStyle: Style = {
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 12,
  padding: '7px 7px 7px 18px',
  border: `1px solid ${palette.line2}`,
  borderRadius: 999,
  background: palette.panel,
};

export const errorBannerStyle: Style = {
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 10,
  padding: '10px 10px 10px 16px',
  border: `1px solid ${palette.dangerInk}`,
  borderRadius: 14,
  color: palette.dangerInk,
  fontSize: 14,
  overflowWrap: 'anywhere',
};

export const tabButtonStyle: Style = {
  height: 28,
  padding: '0 12px',
  border: 'none',
  borderRadius: 999,
  color: palette.ink2,
  fontFamily: FONT_SANS,
  fontSize: 13,
  cursor: 'pointer',
};

export const chipStyle: Style = {
  display: 'inline-flex',
  alignItems: 'center',
  minHeight: 28,
  padding: '0 11px',
  gap: 6,
  border: `1px solid ${palette.line2}`,
  borderRadius: 999,
  color: palette.ink2,
  fontSize: 13,
};

export const stickyHeaderStyle: Style = {
  position: 'sticky',
  top: 0,
  zIndex: 2,
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  justifyContent: 'space-between',
  gap: 10,
  padding: '4px 16px 12px',
  background: palette.paper,
};

export const segmentTrackStyle: Style = {
  display: 'inline-flex',
  gap: 2,
  padding: 3,
  borderRadius: 999,
  background: palette.side,
};

export const segmentButtonStyle: Style = {
  height: 28,
  padding: '0 14px',
  border: 'none',
  borderRadius: 999,
  fontFamily: FONT_SANS,
  fontSize: 13,
  fontWeight: 500,
  cursor: 'pointer',
};

export const keyCapStyle: Style = {
  fontFamily: FONT_MONO,
  fontSize: 12,
  fontWeight: 500,
  padding: '1px 7px',
  border: `1px solid ${palette.control}`,
  borderBottomWidth: 2,
  borderRadius: 7,
  background: palette.paper,
  color: palette.ink,
};
