import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { themedRoles, withAlpha } from '../../src/theme/palette';
import { isBlockedKey } from '../../src/theme/inputGuards';
import { readInitialTheme, THEME_STORAGE_KEY } from '../../src/theme/themeStore';

describe('withAlpha', () => {
  it.each([
    ['#9abe1e', 0.5, 'rgba(154, 190, 30, 0.5)'],
    ['#fff', 0.2, 'rgba(255, 255, 255, 0.2)'],
    ['#FFF', 1, 'rgba(255, 255, 255, 1)'],
    ['#1D1D1F', 0, 'rgba(29, 29, 31, 0)'],
    ['var(--c-ink)', 0.35, 'color-mix(in srgb, var(--c-ink) 35%, transparent)'],
    ['var(--c-ink)', 0.333, 'color-mix(in srgb, var(--c-ink) 33%, transparent)'],
    ['#12345', 0.5, '#12345'],
    ['#ggg', 0.5, '#ggg'],
    ['#12345678', 0.5, '#12345678'],
  ])('%s at %s gives %s', (color, alpha, want) => {
    expect(withAlpha(color, alpha)).toBe(want);
  });
});

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) {
    return this.items.has(k) ? this.items.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
}

function withStorage(stored: string | null | 'throws') {
  if (stored === 'throws') {
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('SecurityError');
      },
    });
    return;
  }
  const s = new MemoryStorage();
  if (stored !== null) s.setItem(THEME_STORAGE_KEY, stored);
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, value: s });
}

describe('readInitialTheme', () => {
  afterEach(() => {
    Reflect.deleteProperty(globalThis, 'localStorage');
  });

  it.each([
    { query: '', stored: null, want: 'dark' },
    { query: '', stored: 'light', want: 'light' },
    { query: '', stored: 'dark', want: 'dark' },
    { query: '', stored: 'LIGHT', want: 'dark' },
    { query: '', stored: 'sepia', want: 'dark' },
    { query: '?theme=light', stored: 'dark', want: 'light' },
    { query: '?theme=dark', stored: 'light', want: 'dark' },
    { query: '?theme=blue', stored: 'light', want: 'light' },
    { query: '?oauth-hint=1&theme=light', stored: null, want: 'light' },
    { query: '', stored: 'throws', want: 'dark' },
    { query: '?theme=light', stored: 'throws', want: 'light' },
  ] as const)('query "$query", stored $stored -> $want', ({ query, stored, want }) => {
    withStorage(stored);
    expect(readInitialTheme(query)).toBe(want);
  });
});

describe('input guard keys', () => {
  it.each([
    [{ key: 'i', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'j', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'c', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', metaKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'U', metaKey: true }, true],
    [{ key: 'u', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'F12' }, true],
    [{ key: 'f12', shiftKey: true }, true],
    [{ key: 'k', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'i', shiftKey: true }, false],
    [{ key: 'u' }, false],
    [{ key: 'a' }, false],
    [{ key: 'F11' }, false],
  ])('%o blocked=%s', (key, want) => {
    expect(isBlockedKey(key)).toBe(want);
  });
});

describe('muted text contrast', () => {
  // WCAG 2 relative luminance and contrast ratio of two "#rrggbb" colours.
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // Every role a screen paints behind text: pages, cards, panels, the sidebar,
  // hovered and selected rows and tabs, the live-meeting band.
  const BACKGROUNDS = ['paper', 'panel', 'panel2', 'side', 'hover', 'active', 'live'] as const;
  const css = readFileSync(path.join(import.meta.dirname, '../../src/theme/theme.css'), 'utf8');
  const block = (theme: 'dark' | 'light') => css.slice(css.indexOf(theme === 'dark' ? ':root,' : ':root[data-theme="light"]'));
  const declared = (theme: 'dark' | 'light', prop: string) => new RegExp(`${prop}:\\s*(#[0-9a-f]{6})`, 'i').exec(block(theme))![1].toLowerCase();

  it.each(['dark', 'light'] as const)('%s: the tertiary ink reads at 4.5:1 or more on every background', (theme) => {
    const ink = themedRoles.ink3[theme];
    const low = BACKGROUNDS.map((bg) => [bg, Number(contrast(ink, themedRoles[bg][theme]).toFixed(2))] as const).filter(([, r]) => r < 4.5);
    expect(low).toEqual([]);
    // The sheet paints what the palette says.
    for (const role of ['ink3', ...BACKGROUNDS] as const) expect(declared(theme, themedRoles[role].prop), role).toBe(themedRoles[role][theme]);
  });
});
