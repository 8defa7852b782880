// The page bridge as the shell installs it, for pages in plain Chromium:
// installed by an init script before any page script, answering a few
// commands from a table and relaying emitted events to every open page.
import type { BrowserContext, Page } from 'playwright-core';

export interface BridgeOptions {
  label: string;
  answers?: Record<string, unknown>;
  endpoints?: Record<string, string>;
  /** Like a hidden or parked window: animation frames never come. */
  hidden?: boolean;
}

// Runs inside the page (serialised by Playwright), so it uses only what it is given.
function installBridge({
  label,
  answers,
  endpoints,
  hidden,
}: {
  label: string;
  answers: Record<string, unknown>;
  endpoints: Record<string, string>;
  hidden: boolean;
}) {
  const w = window as unknown as Record<string, unknown>;
  if (hidden) window.requestAnimationFrame = () => 0;
  const calls: { cmd: string; args: unknown }[] = [];
  const violations: string[] = [];
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  let next = 1;
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample}`);
  });
  w.__qbkCalls = calls;
  w.__qbkViolations = violations;
  w.__QBK_INTERNALS__ = {
    label,
    endpoints: Object.freeze({ ...endpoints }),
    invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args: args ?? null });
      const answer = answers[cmd];
      if (answer && typeof answer === 'object' && '__reject' in answer) return Promise.reject((answer as { __reject: string }).__reject);
      if (answer !== undefined) return Promise.resolve(answer);
      return Promise.reject(`Unknown command ${cmd}`);
    },
    listen(event: string, handler: (e: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = next++;
      listeners.get(event)!.set(id, handler);
      return id;
    },
    unlisten(event: string, id: number) {
      listeners.get(event)?.delete(id);
    },
    emit(event: string, payload?: unknown) {
      (w.__qbkRelay as (m: unknown) => void)({ event, payload: payload ?? null });
    },
    ready() {
      w.__qbkReady = true;
    },
    // One hand-off: a list of events in order (a single event from the relay).
    dispatch(items: { event: string; payload: unknown } | { event: string; payload: unknown }[]) {
      for (const data of Array.isArray(items) ? items : [items]) {
        for (const h of [...(listeners.get(data.event)?.values() ?? [])]) h(data);
      }
    },
  };
}

export const LINUX_CAPABILITIES = {
  os: 'linux',
  system_audio: true,
  stealth_mode: false,
  capture_exclusion: false,
  default_dictation_hotkey: 'F8',
  answer_hotkey: 'Alt+H',
};

const DEFAULT_ANSWERS: Record<string, unknown> = {
  'plugin:app|version': '2.7.1',
  'plugin:window|set_theme': null,
  'plugin:window|set_background_color': null,
  get_platform_capabilities: LINUX_CAPABILITIES,
  load_config: { saved_access_token: '', saved_refresh_token: '', last_email: '' },
  load_startup_preferences: {
    onboarding_complete: true,
    onboarding_skipped: false,
    translate_to_en: false,
    processing_enabled: false,
    custom_vocabulary: [],
    voice_commands_enabled: false,
    keep_audio: false,
  },
  save_config: null,
  save_session: null,
  disconnect_calendar: null,
  get_hotkey: 'F8',
  get_history: [],
  retry_credential_storage: null,
  frontend_log: null,
  'plugin:window|show': null,
  'plugin:window|hide': null,
  'plugin:window|set_focus': null,
  'plugin:window|unminimize': null,
  'plugin:window|minimize': null,
  'plugin:window|toggle_maximize': null,
  'plugin:window|start_dragging': null,
  'plugin:opener|open_url': null,
};

/** An answer that makes the command fail with this sentence. */
export const refuse = (sentence: string) => ({ __reject: sentence });

/** Relays page emits to every page of the context, as the native side does. */
export async function installRelay(context: BrowserContext): Promise<void> {
  await context.exposeBinding('__qbkRelay', async (_source, message) => {
    await Promise.all(
      context.pages().map((p) =>
        p
          .evaluate((m) => {
            const internals = (window as unknown as { __QBK_INTERNALS__?: { dispatch(d: unknown): void } }).__QBK_INTERNALS__;
            internals?.dispatch(m);
          }, message)
          .catch(() => {}),
      ),
    );
  });
}

export async function openWindow(context: BrowserContext, url: string, opts: BridgeOptions): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(installBridge, {
    label: opts.label,
    answers: { ...DEFAULT_ANSWERS, ...(opts.answers ?? {}) },
    endpoints: opts.endpoints ?? {},
    hidden: opts.hidden ?? false,
  });
  await page.goto(url);
  // Playwright polls on animation frames by default, which a hidden page never has.
  await page.waitForFunction(() => (window as unknown as { __qbkReady?: boolean }).__qbkReady === true, undefined, {
    polling: 50,
  });
  return page;
}

export function calls(page: Page): Promise<{ cmd: string; args: unknown }[]> {
  return page.evaluate(() => (window as unknown as { __qbkCalls: { cmd: string; args: unknown }[] }).__qbkCalls);
}

/** Sends a native event to one page, as the shell does. */
export function dispatchEvent(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([e, p]) => (window as unknown as { __QBK_INTERNALS__: { dispatch(d: unknown): void } }).__QBK_INTERNALS__.dispatch({ event: e, payload: p }),
    [event, payload] as const,
  );
}

/** Sends native events to one page in one hand-off, as the shell does with what queued up since the last. */
export function handOff(page: Page, events: [string, unknown][]): Promise<void> {
  return page.evaluate(
    (list) =>
      (window as unknown as { __QBK_INTERNALS__: { dispatch(d: unknown): void } }).__QBK_INTERNALS__.dispatch(
        list.map(([event, payload]) => ({ event, payload })),
      ),
    events,
  );
}

export function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __qbkViolations: string[] }).__qbkViolations);
}
