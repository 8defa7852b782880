import './theme.css';
// Every page's styles give lengths as plain numbers (width: 18); the compat
// layer is what turns them into pixels, so each page loads it with the
// framework, also the pages that use nothing else of it.
import 'preact/compat';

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
export { installInputGuards, isBlockedKey, listenForKeyCapture } from './inputGuards';
