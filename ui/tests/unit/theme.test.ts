import { afterEach, describe, expect, it } from 'vitest';
import { withAlpha } from '../../src/theme/palette';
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
