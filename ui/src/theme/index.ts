import './theme.css';

export { FONT_MONO, FONT_SANS, FONT_SERIF, palette, themedRoles, withAlpha } from './palette';
export {
  THEME_CHANGED_EVENT,
  THEME_STORAGE_KEY,
  ThemeStore,
  applyTheme,
  applyThemeAtStart,
  currentTheme,
  followThemeChanges,
  isTheme,
  readInitialTheme,
  setTheme,
  subscribeTheme,
  toggleTheme,
  useTheme,
} from './themeStore';
export type { Theme } from './themeStore';
export { installInputGuards, isBlockedKey } from './inputGuards';
