// Colours by role. Roles that follow the theme are CSS custom properties set
// on the document element (theme.css), so a theme change repaints without a
// re-render; the fixed colours are the same in both themes.

/** Custom property of each themed role, with its dark and light values (theme.css holds the same table). */
export const themedRoles = {
  paper: { prop: '--c-paper', dark: '#2a2a28', light: '#fafaf6' },
  panel: { prop: '--c-panel', dark: '#323230', light: '#ffffff' },
  panel2: { prop: '--c-panel2', dark: '#3a3a37', light: '#f4f4ee' },
  side: { prop: '--c-side', dark: '#222220', light: '#f1f1ea' },
  hover: { prop: '--c-hover', dark: '#30302e', light: '#e9e9e0' },
  active: { prop: '--c-active', dark: '#363634', light: '#e2e2d8' },
  ink: { prop: '--c-ink', dark: '#efefea', light: '#1e1f1a' },
  ink2: { prop: '--c-ink2', dark: '#c2c2bb', light: '#474941' },
  ink3: { prop: '--c-ink3', dark: '#a4a49d', light: '#63655b' },
  line: { prop: '--c-line', dark: '#3a3a37', light: '#e2e2d8' },
  line2: { prop: '--c-line2', dark: '#464643', light: '#d2d2c6' },
  control: { prop: '--c-control', dark: '#5a5a56', light: '#c9c9be' },
  limeink: { prop: '--c-limeink', dark: '#b6d24a', light: '#54730f' },
  dangerInk: { prop: '--c-danger-ink', dark: '#f2857b', light: '#b42318' },
  logo: { prop: '--c-logo', dark: '#f5f2e8', light: '#20231b' },
  live: { prop: '--c-live', dark: '#2e3320', light: '#edf3d6' },
  liveEdge: { prop: '--c-live-edge', dark: '#7f9a2a', light: '#b9cf6e' },
  shadow: { prop: '--c-shadow', dark: 'rgba(0, 0, 0, .35)', light: 'rgba(30, 31, 26, .12)' },
  skBorder: { prop: '--c-sk-border', dark: '#464643', light: '#d2d2c6' },
} as const;

const v = (role: keyof typeof themedRoles) => `var(${themedRoles[role].prop})`;

export const palette = {
  paper: v('paper'),
  bg: v('paper'),
  panel: v('panel'),
  surface: v('panel'),
  panel2: v('panel2'),
  side: v('side'),
  active: v('active'),
  ink: v('ink'),
  ink2: v('ink2'),
  ink3: v('ink3'),
  line: v('line'),
  line2: v('line2'),
  control: v('control'),
  limeink: v('limeink'),
  dangerInk: v('dangerInk'),
  logo: v('logo'),
  live: v('live'),
  liveEdge: v('liveEdge'),
  shadow: v('shadow'),
  skBorder: v('skBorder'),
  lime: '#9abe1e',
  inkOnLime: '#1d1d1f',
  ok: '#4a8a2a',
  danger: '#b91c1c',
} as const;

export const FONT_SANS = "'IBM Plex Sans', system-ui, -apple-system, sans-serif";
export const FONT_SERIF = "'IBM Plex Serif', Georgia, serif";
export const FONT_MONO = "'IBM Plex Mono', monospace";

/**
 * A colour at an opacity. Custom-property references become a color-mix
 * (the value is only known to the engine); "#rgb" and "#rrggbb" become
 * rgba(); any other "#" text comes back unchanged.
 */
export function withAlpha(color: string, alpha: number): string {
  if (!color.startsWith('#')) {
    return `color-mix(in srgb, ${color} ${Math.round(alpha * 100)}%, transparent)`;
  }
  let hex = color.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(hex)) {
    hex = hex
      .split('')
      .map((c) => c + c)
      .join('');
  } else if (!/^[0-9a-fA-F]{6}$/.test(hex)) {
    return color;
  }
  const r = parseInt(hex.slice(0, 2), 16);
  const g = parseInt(hex.slice(2, 4), 16);
  const b = parseInt(hex.slice(4, 6), 16);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}
