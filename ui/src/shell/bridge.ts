// The only code that touches window.__QBK_INTERNALS__ (docs/bridge.md). Every
// other page module goes through ui/src/shell, so a page that runs in an
// ordinary browser (tests, the dev server) degrades instead of throwing.

import type { CommandArgs, CommandName, CommandResults, EventName, EventPayloads } from './commands.gen';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface QbkInternals {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): number;
  unlisten(event: string, id: number): void;
  emit(event: string, payload?: unknown): void;
  ready(): void;
  /** Endpoints of the outside services, when the shell hands them to pages (docs/endpoints.md). */
  endpoints?: Record<string, unknown>;
}

declare global {
  interface Window {
    __QBK_INTERNALS__?: QbkInternals;
  }
}

/** Failure text used when a shell-only call is made in an ordinary browser. */
export const NOT_IN_SHELL = 'Not running inside Quillbrook';

function findInternals(): QbkInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  const found = window.__QBK_INTERNALS__;
  return found && typeof found.invoke === 'function' ? found : undefined;
}

// Read once when the chunk loads: the shell installs the object at document
// start, before any page script, so a later appearance is not the shell.
const internals = findInternals();

export function bridge(): QbkInternals | undefined {
  return internals;
}

/** True when this page runs inside the application shell. */
export function isInShell(): boolean {
  return internals !== undefined;
}

/** The label of this window (`main`, `overlay`, `copilot`, `copilot-3`, `oauth_hint`), or '' outside the shell. */
export function windowLabel(): string {
  return internals?.label ?? '';
}

/**
 * Turns whatever a failed call rejected with into the one sentence the
 * native side gave. The bridge rejects with the sentence itself (a string);
 * page code may also throw Error objects.
 */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) {
    const m = (error as { message: unknown }).message;
    if (typeof m === 'string') return m;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Runs a product command or a shell operation ("plugin:window|show").
 * Resolves with the JSON result; rejects with the failure sentence (a
 * string). Outside the shell it rejects with NOT_IN_SHELL.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!internals) return Promise.reject(NOT_IN_SHELL);
  try {
    return internals.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

type ArgsOf<K extends CommandName> = CommandArgs[K] extends Record<string, never> ? [] | [CommandArgs[K]] : [CommandArgs[K]];

/**
 * A command of the native command table (a product command or a shell
 * operation such as "plugin:window|show"), with its argument and result
 * types from the table. Rejects with the failure sentence, like invoke.
 */
export function command<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<CommandResults[K]> {
  return invoke<CommandResults[K]>(name, args[0] as Record<string, unknown> | undefined);
}

/**
 * Subscribes to a named event. Returns the function that ends the
 * subscription. A name from the event catalogue types the payload. Throws outside the shell: pages that can run outside it use
 * safeListen.
 */
export function listen<E extends EventName>(event: E, handler: (e: ShellEvent<EventPayloads[E]>) => void): () => void;
export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void;
export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void {
  if (!internals) throw new Error(NOT_IN_SHELL);
  const shell = internals;
  const id = shell.listen(event, handler as (e: ShellEvent) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    shell.unlisten(event, id);
  };
}

/**
 * listen that never fails: outside the shell, or when the bridge refuses
 * the subscription, the returned function does nothing.
 */
export function safeListen<E extends EventName>(
  event: E,
  handler: (e: ShellEvent<EventPayloads[E]>) => void,
): () => void;
export function safeListen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void;
export function safeListen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): () => void {
  if (!internals) return () => {};
  try {
    return listen<T>(event, handler);
  } catch (e) {
    console.warn(`[shell] could not listen to ${event}:`, errorText(e));
    return () => {};
  }
}

/** Sends a page event to every window ("theme-changed", "copilot-*-sync"). Does nothing outside the shell. */
export function emit(event: string, payload?: unknown): void {
  if (!internals) return;
  internals.emit(event, payload ?? null);
}

let announced = false;

/**
 * Tells the native side that this page takes events now; events sent to
 * the window before are queued by the shell until this call. Call it once
 * the first render has registered its listeners.
 */
export function announceReady(): void {
  if (!internals || announced) return;
  announced = true;
  try {
    internals.ready();
  } catch (e) {
    console.warn('[shell] ready failed:', errorText(e));
  }
}
