// @vitest-environment happy-dom
// Dragging the edge of a copilot column when the release never reaches the
// page (the button let go outside the window): the drag must end there, not
// go on resizing with every later move and keep its listeners and cursor.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.restoreAllMocks();
});

const mouse = (type: string, clientX: number, buttons: number) =>
  act(() => {
    window.dispatchEvent(new MouseEvent(type, { clientX, buttons, bubbles: true }));
  });

describe('column resize', () => {
  it.each([
    ['a move without the button held', () => mouse('mousemove', 260, 0)],
    ['the window losing focus', () => act(() => void window.dispatchEvent(new Event('blur')))],
  ])('a drag whose release was missed ends at %s', async (_name, missedRelease) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.resetModules();
    const { CopilotWindowApp } = await import('../../src/copilot/CopilotWindowApp');
    const { CopilotStore } = await import('../../src/copilot/store');
    const widths: unknown[] = [];
    const set = CopilotStore.prototype.set;
    vi.spyOn(CopilotStore.prototype, 'set').mockImplementation(function (this: InstanceType<typeof CopilotStore>, patch) {
      if ('transcriptWidth' in patch) widths.push(patch.transcriptWidth);
      return set.call(this, patch);
    });
    await act(() => render(<CopilotWindowApp />, root));
    const handle = root.querySelector('[data-resize="left"]') as HTMLElement;
    const panel = () => widths.at(-1);
    const start = panel();

    await act(() => {
      handle.dispatchEvent(new MouseEvent('mousedown', { clientX: 100, buttons: 1, bubbles: true, cancelable: true }));
    });
    expect(document.body.style.cursor).toBe('col-resize');
    await mouse('mousemove', 140, 1);
    const dragged = panel();
    expect(dragged).not.toBe(start);

    await missedRelease();
    expect(document.body.style.cursor).toBe('');
    // Later moves, with the button up, resize nothing.
    await mouse('mousemove', 300, 0);
    await mouse('mousemove', 330, 1);
    expect(widths).toHaveLength(1);
    expect(panel()).toBe(dragged);
  });
});
