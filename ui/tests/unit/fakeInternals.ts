// A stand-in for the shell's bridge object (window.__QBK_INTERNALS__): it
// answers commands from a table, records the calls, and lets a test deliver
// native events to the page's listeners.
import { render } from 'preact';
import { afterEach, beforeEach, vi } from 'vitest';

type Handler = (e: { event: string; payload: unknown }) => void;

export function fakeInternals(answers: Record<string, (args: unknown) => unknown>, label = 'main') {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<number, { event: string; handler: Handler }>();
  let next = 1;
  const internals = {
    label,
    invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.reject(`Unknown command ${cmd}`);
      try {
        return Promise.resolve(answer(args));
      } catch (e) {
        return Promise.reject(String(e instanceof Error ? e.message : e));
      }
    },
    listen(event: string, handler: Handler) {
      listeners.set(next, { event, handler });
      return next++;
    },
    unlisten(_event: string, id: number) {
      listeners.delete(id);
    },
    emit() {},
    ready() {},
    dispatch(event: string, payload: unknown) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
    },
  };
  return { internals, calls, listeners };
}


/**
 * Makes a fake the page's bridge object. The page's modules read it when they
 * load, so they are reset here and must be imported after this call.
 */
export function installInternals(answers: Record<string, (args: unknown) => unknown>, label = 'main') {
  vi.resetModules();
  const fake = fakeInternals(answers, label);
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  return fake;
}

/**
 * Called in a describe block: each of its tests gets a fresh element in the
 * document (host.el); after each test whatever was rendered into it is
 * unmounted, the element and the bridge object are removed and real timers
 * are back.
 */
export function screenRoot(): { el: HTMLElement } {
  const host = { el: undefined as unknown as HTMLElement };
  beforeEach(() => {
    host.el = document.createElement('div');
    document.body.appendChild(host.el);
  });
  afterEach(() => {
    render(null, host.el);
    host.el.remove();
    delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
    vi.useRealTimers();
  });
  return host;
}
