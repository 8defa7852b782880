// @vitest-environment happy-dom
// The overlay pill against a fake shell bridge: the states it shows, its
// return to idle after "done" and "error", and what it ignores.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeInternals } from './fakeInternals';

let root: HTMLElement;
let dispatch: (event: string, payload: unknown) => void;
let listenerCount: () => number;
let unmount: () => void;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  const fake = fakeInternals({}, 'overlay');
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  listenerCount = () => fake.listeners.size;
  const { render } = await import('preact');
  const { act } = await import('preact/test-utils');
  const { OverlayPill } = await import('../../src/overlay/OverlayPill');
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<OverlayPill />, root));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  dispatch = fake.internals.dispatch;
  unmount = () => render(null, root);
});

afterEach(() => {
  unmount();
  root.remove();
  vi.useRealTimers();
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
  document.documentElement.removeAttribute('data-theme');
  localStorage.clear();
});

async function send(event: string, payload: unknown) {
  const { act } = await import('preact/test-utils');
  await act(() => dispatch(event, payload));
}

async function wait(ms: number) {
  const { act } = await import('preact/test-utils');
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const shown = () => root.querySelector('[data-overlay-state]')?.getAttribute('data-overlay-state') ?? 'idle';
const bars = () => [...root.querySelectorAll<HTMLElement>('.qbk-bar')].map((b) => b.style.height);

describe('overlay pill', () => {
  it.each([
    ['done', 400, 'Done'],
    ['error', 2000, 'Could not paste'],
  ])('"%s" shows %2$i ms less one, then returns to idle', async (state, ms, label) => {
    await send('overlay-state', state);
    expect(shown()).toBe(state);
    expect(root.textContent).toContain(label);
    await wait(ms - 1);
    expect(shown()).toBe(state);
    await wait(1);
    expect(shown()).toBe('idle');
    expect(root.innerHTML).toBe('');
  });

  it('"recording" soon after "done" stays, reads Listening and starts with flat bars', async () => {
    await send('overlay-state', 'recording');
    await send('overlay-volume', 0.8);
    await send('overlay-state', 'done');
    await wait(200);
    await send('overlay-state', 'recording');
    await wait(1000);
    expect(shown()).toBe('recording');
    expect(root.textContent).toContain('Listening');
    expect(bars()).toEqual(['4px', '4px', '4px', '4px', '4px']);
  });

  it('levels: 2.5 draws full bars, a non-number flat ones; unknown states and themes change nothing', async () => {
    await send('overlay-state', 'recording');
    await send('overlay-volume', 2.5);
    expect(bars()[2]).toBe('20px');
    await send('overlay-volume', 'loud');
    expect(bars()[2]).toBe('4px');
    await send('overlay-state', 'paused');
    expect(shown()).toBe('recording');

    const before = document.documentElement.getAttribute('data-theme');
    await send('theme-changed', 'blue');
    expect(document.documentElement.getAttribute('data-theme')).toBe(before);
    await send('theme-changed', 'light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('unmounting cancels the timer and removes the three subscriptions', async () => {
    expect(listenerCount()).toBe(3);
    await send('overlay-state', 'error');
    const { act } = await import('preact/test-utils');
    await act(() => unmount());
    expect(listenerCount()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
