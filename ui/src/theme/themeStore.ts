// The page's theme ("dark" or "light"), shared by all windows: the window
// whose user changes it calls setTheme, which relays "theme-changed"; the
// other windows apply the payload with applyTheme and do not send it on.
import { useEffect, useState } from 'preact/hooks';
import { currentWindow, emit, errorText, isInShell, safeListen, windowLabel } from '../shell';
import { themedRoles } from './palette';

export type Theme = 'dark' | 'light';

export const THEME_STORAGE_KEY = 'qbk_theme';
export const THEME_CHANGED_EVENT = 'theme-changed';

export function isTheme(value: unknown): value is Theme {
  return value === 'dark' || value === 'light';
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * The first theme of this page: the query flag "theme" when it is "dark" or
 * "light", else the stored choice ("light" means light, anything else dark),
 * else dark when the storage cannot be read.
 */
export function readInitialTheme(search: string = typeof location === 'undefined' ? '' : location.search): Theme {
  const fromQuery = new URLSearchParams(search).get('theme');
  if (isTheme(fromQuery)) return fromQuery;
  try {
    return storage()?.getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

let theme: Theme = readInitialTheme();
const subscribers = new Set<(t: Theme) => void>();

function setAttribute(t: Theme): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('data-theme', t);
}

// Only the main window may change its native frame (the other windows lack
// the grant); the background follows the paper colour so a resize never
// flashes the other theme.
function syncNativeWindow(t: Theme): void {
  if (!isInShell() || windowLabel() !== 'main') return;
  const win = currentWindow();
  if (!win) return;
  const paper =
    typeof document === 'undefined'
      ? ''
      : getComputedStyle(document.documentElement).getPropertyValue(themedRoles.paper.prop).trim();
  win.setTheme(t).catch((e) => console.warn('[theme] Could not update native appearance:', errorText(e)));
  if (paper) {
    win.setBackgroundColor(paper).catch((e) => console.warn('[theme] Could not update window background:', errorText(e)));
  }
}

export function currentTheme(): Theme {
  return theme;
}

/** Sets the document attribute and syncs the native window; every page calls it once before it renders. */
export function applyThemeAtStart(): void {
  setAttribute(theme);
  syncNativeWindow(theme);
}

/** Makes a theme current in this page only (stores it, repaints, tells subscribers). */
export function applyTheme(next: Theme): void {
  theme = next;
  try {
    storage()?.setItem(THEME_STORAGE_KEY, next);
  } catch {
    // A full or blocked storage only loses the choice for windows opened later.
  }
  setAttribute(next);
  syncNativeWindow(next);
  for (const fn of [...subscribers]) {
    try {
      fn(next);
    } catch (e) {
      console.warn('[theme] subscriber failed:', errorText(e));
    }
  }
}

/** applyTheme, then tells every other window. */
export function setTheme(next: Theme): void {
  applyTheme(next);
  try {
    emit(THEME_CHANGED_EVENT, next);
  } catch (e) {
    console.warn('[theme] could not relay theme change:', errorText(e));
  }
}

export function toggleTheme(): void {
  setTheme(theme === 'dark' ? 'light' : 'dark');
}

export function subscribeTheme(fn: (t: Theme) => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

/**
 * Applies "theme-changed" from other windows. The sender hears its own
 * relay too; an unchanged theme is skipped so that echo costs nothing.
 */
export function followThemeChanges(): () => void {
  return safeListen<unknown>(THEME_CHANGED_EVENT, (e) => {
    if (isTheme(e.payload) && e.payload !== theme) applyTheme(e.payload);
  });
}

export const ThemeStore = {
  readInitialTheme,
  applyThemeAtStart,
  currentTheme,
  applyTheme,
  setTheme,
  toggleTheme,
  subscribe: subscribeTheme,
  follow: followThemeChanges,
};

/** The current theme and its toggle; re-renders on every change in this page. */
export function useTheme(): { theme: Theme; toggleTheme: () => void } {
  const [t, setT] = useState<Theme>(theme);
  useEffect(() => {
    setT(theme);
    return subscribeTheme(setT);
  }, []);
  return { theme: t, toggleTheme };
}
