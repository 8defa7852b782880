// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { BRACKETS, BrandLogo, BrandWordmark, wordmarkHeight } from '../../src/widgets/BrandLogo';
import { Menu } from '../../src/widgets/Menu';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

describe('Menu', () => {
  const log: string[] = [];
  const items = [
    { label: 'Rename', onSelect: () => log.push('rename') },
    { label: 'Delete', onSelect: () => log.push(`delete open=${!!document.querySelector('[role="menu"]')}`), danger: true },
  ];
  const trigger = () => root.querySelector('button[aria-haspopup="menu"]') as HTMLButtonElement;
  const menu = () => root.querySelector('[role="menu"]');
  const item = (label: string) => [...root.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === label) as HTMLButtonElement;
  const mount = () => act(() => render(<Menu label="More actions" items={items} />, root));
  const click = (el: Element) => act(() => (el as HTMLElement).click());
  const press = (el: EventTarget, type: string, init: object = {}) =>
    act(() => {
      el.dispatchEvent(type === 'keydown' ? new KeyboardEvent(type, { bubbles: true, ...init }) : new MouseEvent(type, { bubbles: true }));
    });

  beforeEach(() => {
    log.length = 0;
  });

  it('starts closed; the trigger toggles it and announces its state', async () => {
    await mount();
    expect(menu()).toBeNull();
    expect(trigger().getAttribute('aria-label')).toBe('More actions');
    expect(trigger().getAttribute('title')).toBe('More actions');
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    await click(trigger());
    expect(menu()).not.toBeNull();
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    await click(trigger());
    expect(menu()).toBeNull();
  });

  it('a press inside stays open; a press outside or Escape closes', async () => {
    await mount();
    await click(trigger());
    await press(item('Rename'), 'mousedown');
    expect(menu()).not.toBeNull();
    await press(document.body, 'mousedown');
    expect(menu()).toBeNull();
    await click(trigger());
    await press(document, 'keydown', { key: 'Escape' });
    expect(menu()).toBeNull();
    await click(trigger());
    await press(document, 'keydown', { key: 'a' });
    expect(menu()).not.toBeNull();
  });

  it('choosing an item closes the menu and runs its action once', async () => {
    await mount();
    await click(trigger());
    await click(item('Delete'));
    expect(menu()).toBeNull();
    expect(log).toHaveLength(1);
    expect(log[0]).toMatch(/^delete/);
  });

  it('draws a danger item in dangerInk and the others in ink', async () => {
    await mount();
    await click(trigger());
    expect(item('Delete').style.color).toBe('var(--c-danger-ink)');
    expect(item('Rename').style.color).toBe('var(--c-ink)');
  });
});

describe('BrandLogo', () => {
  it('is an image labelled Quillbrook whose still mark ends top-right in lime', async () => {
    await act(() => render(<BrandLogo animated className="extra" />, root));
    const svg = root.querySelector('svg')!;
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-label')).toBe('Quillbrook');
    expect(svg.getAttribute('class')).toBe('qbk-brand is-animated extra');
    const d = (sel: string) => [...svg.querySelectorAll(sel)].map((p) => p.getAttribute('d'));
    expect(d('.qbk-brand-mark')).toEqual([BRACKETS.tl, BRACKETS.tr, BRACKETS.bl, BRACKETS.br]);
    expect(d('.qbk-brand-rest')).toEqual([BRACKETS.tr]);
    // The lap runs against the clock from the top-right corner.
    expect(d('.qbk-brand-lap')).toEqual([BRACKETS.tr, BRACKETS.tl, BRACKETS.bl, BRACKETS.br]);
  });

  it('a still logo carries no is-animated class', async () => {
    await act(() => render(<BrandLogo />, root));
    expect(root.querySelector('svg')!.getAttribute('class')).toBe('qbk-brand');
  });

  it('brackets are mirror images that stay inside 8..72', () => {
    for (const d of Object.values(BRACKETS)) {
      const coords = d.replace(/A\d+ \d+ 0 0 [01] /g, 'A ').match(/-?\d+(\.\d+)?/g)!.map(Number);
      for (const c of coords) expect(c >= 8 && c <= 72).toBe(true);
    }
    expect(BRACKETS.tl).toBe('M8 36 L8 28 A20 20 0 0 1 28 8 L36 8 L36 20 L28 20 A8 8 0 0 0 20 28 L20 36 Z');
    expect(BRACKETS.tr).toBe('M72 36 L72 28 A20 20 0 0 0 52 8 L44 8 L44 20 L52 20 A8 8 0 0 1 60 28 L60 36 Z');
  });
});

describe('BrandWordmark', () => {
  it.each([
    [200, 47],
    [140, 33],
    [343, 80],
  ])('at width %i is %i px high', async (width, height) => {
    expect(wordmarkHeight(width)).toBe(height);
    await act(() => render(<BrandWordmark width={width} />, root));
    const svg = root.querySelector('svg')!;
    expect(svg.getAttribute('height')).toBe(String(height));
    expect(svg.getAttribute('viewBox')).toBe('0 0 343 80');
  });
});
