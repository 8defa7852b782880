// A stand-in for the shell's bridge object (window.__QBK_INTERNALS__): it
// answers commands from a table, records the calls, and lets a test deliver
// native events to the page's listeners.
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

