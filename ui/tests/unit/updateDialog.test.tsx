// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeInternals } from './fakeInternals';

type Answer = (args: unknown) => unknown;
const RELEASE = { available: true, current_version: '1.0.0', version: '1.2.0', date: null, body: 'Faster start.\nFixes.' };
const NO_INSTALLER = 'the release manifest has no `linux-x86_64` entry in its response `platforms` object';
const NO_KEY = 'This build has no update signing key, so it cannot install updates.';
const CANNOT_INSTALL = { available: false, unavailable: NO_KEY };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let root: HTMLElement;

/** Mounts the dialog inside a shell whose commands answer from `answers`. */
async function mount(answers: Record<string, Answer>) {
  vi.resetModules();
  const fake = fakeInternals({
    set_tray_update_status: () => null,
    frontend_log: () => null,
    get_capture_activity: () => false,
    begin_update_install: () => null,
    end_update_install: () => null,
    'plugin:updater|check': () => null,
    'plugin:updater|download': () => null,
    'plugin:updater|install': () => null,
    'plugin:process|restart': () => null,
    ...answers,
  });
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  const { UpdateDialog } = await import('../../src/main/screens/UpdateDialog');
  await act(() => render(<UpdateDialog />, root));
  const dialog = () => root.querySelector('[data-part="update-dialog"]') as HTMLElement | null;
  const h = {
    fake,
    dialog,
    status: () => dialog()?.dataset.status ?? 'idle',
    title: () => root.querySelector('[data-part="update-title"]')?.textContent ?? '',
    text: () => root.querySelector('[data-part="update-text"]')?.textContent ?? '',
    buttons: () => [...(dialog()?.querySelectorAll('button') ?? [])].map((b) => b.getAttribute('aria-label') ?? b.textContent),
    tray: () => fake.calls.filter((c) => c.cmd === 'set_tray_update_status').map((c) => (c.args as { status: string }).status),
    count: (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).length,
    cmds: () => fake.calls.map((c) => c.cmd).filter((c) => c !== 'frontend_log' && c !== 'set_tray_update_status'),
    logs: () => fake.calls.filter((c) => c.cmd === 'frontend_log').map((c) => (c.args as { message: string }).message),
    fill: () => (root.querySelector('[data-part="update-progress-fill"]') as HTMLElement | null)?.style.width ?? '',
    async wait(ms: number) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    },
    async click(label: string) {
      const b = [...(dialog()?.querySelectorAll('button') ?? [])].find((x) => (x.getAttribute('aria-label') ?? x.textContent) === label);
      if (!b) throw new Error(`no button ${label} in ${h.buttons().join(', ')}`);
      await act(async () => {
        b.click();
        await vi.advanceTimersByTimeAsync(0);
      });
    },
    async trayCheck() {
      await act(async () => {
        fake.internals.dispatch('tray-check-updates', null);
        await vi.advanceTimersByTimeAsync(0);
      });
    },
  };
  return h;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  root = document.createElement('div');
  document.body.appendChild(root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('UpdateDialog schedule', () => {
  it('checks 10 s after mounting and every 4 hours, drawing nothing while nothing is new', async () => {
    const h = await mount({});
    await h.wait(9_999);
    expect(h.count('plugin:updater|check')).toBe(0);
    await h.wait(1);
    expect(h.count('plugin:updater|check')).toBe(1);
    expect(h.dialog()).toBeNull();
    expect(h.tray()).toEqual(['checking', 'up_to_date']);
    expect(h.logs()).toEqual(['[updater] check started (manual=false)']);
    // The 4-hour interval counts from the mount, not from the first check.
    await h.wait(14_400_000 - 10_000 - 1);
    expect(h.count('plugin:updater|check')).toBe(1);
    await h.wait(1);
    expect(h.count('plugin:updater|check')).toBe(2);
  });

  it('unmounting ends the timers and the tray subscription', async () => {
    const h = await mount({});
    expect([...h.fake.listeners.values()].map((l) => l.event)).toEqual(['tray-check-updates']);
    await act(() => render(null, root));
    expect(h.fake.listeners.size).toBe(0);
    await h.wait(14_400_000 * 2);
    expect(h.count('plugin:updater|check')).toBe(0);
  });

  it('outside the shell it never checks and never draws', async () => {
    vi.resetModules();
    const { UpdateDialog } = await import('../../src/main/screens/UpdateDialog');
    await act(() => render(<UpdateDialog />, root));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(root.innerHTML).toBe('');
  });
});

describe('UpdateDialog check', () => {
  // [case, check answer, manual, status after, tray after, text shown]
  const cases: [string, Answer, boolean, string, string[], string][] = [
    ['background finds a release', () => RELEASE, false, 'available', ['checking', 'available'], 'Download it now and restart when you are ready.'],
    ['manual finds a release', () => RELEASE, true, 'available', ['checking', 'available'], 'Download it now and restart when you are ready.'],
    ['manual finds nothing', () => null, true, 'up_to_date', ['checking', 'up_to_date'], 'This is the latest version of Quillbrook.'],
    ['background finds nothing', () => null, false, 'idle', ['checking', 'up_to_date'], ''],
    ['manual, no installer for this platform', () => { throw NO_INSTALLER; }, true, 'unavailable', ['checking', 'unavailable'],
      'The update service has no compatible installer. You can keep using this build and check again later.'],
    ['background, no installer for this platform', () => { throw NO_INSTALLER; }, false, 'idle', ['checking', 'unavailable'], ''],
    ['manual, this build cannot install updates', () => CANNOT_INSTALL, true, 'unavailable', ['checking', 'unavailable'], NO_KEY],
    ['background, this build cannot install updates', () => CANNOT_INSTALL, false, 'idle', ['checking', 'unavailable'], ''],
    ['manual, service failure', () => { throw 'The update service answered with status 500.'; }, true, 'error', ['checking', 'error'],
      'The update service answered with status 500.'],
    ['background, service failure', () => { throw 'The update service answered with status 500.'; }, false, 'error', ['checking', 'error'],
      'The update service answered with status 500.'],
  ];
  it.each(cases)('%s', async (_name, answer, manual, status, tray, text) => {
    const h = await mount({ 'plugin:updater|check': answer });
    if (manual) await h.trayCheck();
    else await h.wait(10_000);
    expect(h.status()).toBe(status);
    expect(h.tray()).toEqual(tray);
    expect(h.text()).toBe(text);
    expect(h.logs()[0]).toBe(`[updater] check started (manual=${manual})`);
    if (status === 'error') expect(h.logs()[1]).toBe(`[updater] check failed: ${text}`);
  });

  it('shows the release with its notes and the buttons of the notice', async () => {
    const h = await mount({ 'plugin:updater|check': () => RELEASE });
    await h.trayCheck();
    expect(h.title()).toBe('Quillbrook 1.2.0 is ready to install');
    expect(root.querySelector('[data-part="update-notes"]')?.textContent).toBe('What is newFaster start.\nFixes.');
    expect(h.buttons()).toEqual(['Dismiss update notice', 'Install update', 'Later']);
    expect(h.dialog()?.getAttribute('aria-label')).toBe('Software update');
  });

  it('a build that cannot install updates says so and never offers "Install update"', async () => {
    const h = await mount({ 'plugin:updater|check': () => CANNOT_INSTALL });
    await h.trayCheck();
    expect(h.title()).toBe('Updates cannot be installed here');
    expect(h.buttons()).toEqual(['Dismiss update notice', 'Close']);
    await h.click('Close');
    await h.trayCheck();
    expect(h.status()).toBe('unavailable');
    expect(h.count('plugin:updater|download')).toBe(0);
  });

  it('a manual check shows "Checking for updates" while it runs', async () => {
    const pending = deferred<unknown>();
    const h = await mount({ 'plugin:updater|check': () => pending.promise });
    await h.trayCheck();
    expect(h.title()).toBe('Checking for updates');
    expect(h.text()).toBe('Comparing your version with the latest release.');
    expect(h.buttons()).toEqual(['Dismiss update notice']);
    pending.resolve(null);
    await h.wait(0);
    expect(h.title()).toBe('You are up to date');
  });

  it('"up to date" after a manual check hides itself after 3.2 s', async () => {
    const h = await mount({});
    await h.trayCheck();
    await h.wait(3_199);
    expect(h.status()).toBe('up_to_date');
    await h.wait(1);
    expect(h.dialog()).toBeNull();
  });

  it('an error from a background check hides itself after 10 s; one from a manual check stays', async () => {
    const h = await mount({ 'plugin:updater|check': () => { throw 'offline'; } });
    await h.wait(10_000);
    expect(h.title()).toBe('The update check did not finish');
    await h.wait(9_999);
    expect(h.status()).toBe('error');
    await h.wait(1);
    expect(h.status()).toBe('idle');
    await h.trayCheck();
    expect(h.status()).toBe('error');
    await h.wait(60_000);
    expect(h.status()).toBe('error');
    expect(h.buttons()).toEqual(['Dismiss update notice', 'Try again', 'Dismiss']);
  });

  it('a tray request while a background check runs is dropped, not queued', async () => {
    const pending = deferred<unknown>();
    const h = await mount({ 'plugin:updater|check': () => pending.promise });
    await h.wait(10_000);
    await h.trayCheck();
    expect(h.status()).toBe('idle');
    pending.resolve(null);
    await h.wait(0);
    await h.trayCheck();
    expect(h.count('plugin:updater|check')).toBe(2);
  });

  it('"Try again" runs a manual check and dismissing keeps the tray line', async () => {
    let fail = true;
    const h = await mount({ 'plugin:updater|check': () => { if (fail) throw 'offline'; return RELEASE; } });
    await h.trayCheck();
    fail = false;
    await h.click('Try again');
    expect(h.status()).toBe('available');
    const trayBefore = h.tray();
    await h.click('Dismiss update notice');
    expect(h.dialog()).toBeNull();
    expect(h.tray()).toEqual(trayBefore);
  });
});

describe('UpdateDialog install and restart', () => {
  /** A download that reports `events` while it runs. */
  function downloading(h: () => ReturnType<typeof fakeInternals> | undefined, events: unknown[], gate?: Promise<unknown>): Answer {
    return async () => {
      for (const e of events) h()?.internals.dispatch('updater-download-progress', e);
      if (gate) await gate;
      return null;
    };
  }

  async function offered(extra: Record<string, Answer> = {}) {
    const h = await mount({ 'plugin:updater|check': () => RELEASE, ...extra });
    await h.trayCheck();
    expect(h.status()).toBe('available');
    return h;
  }

  it('downloads with progress, installs inside the install mark and offers the restart', async () => {
    const gate = deferred<unknown>();
    let fake: ReturnType<typeof fakeInternals> | undefined;
    const h = await offered({
      'plugin:updater|download': downloading(() => fake, [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 250 } },
      ], gate.promise),
    });
    fake = h.fake;
    await h.click('Install update');
    expect(h.title()).toBe('Downloading the update');
    expect(h.text()).toBe('25% downloaded.');
    expect(h.fill()).toBe('25%');
    expect(h.buttons()).toEqual([]);
    const bar = root.querySelector('[role="progressbar"]');
    expect(bar?.getAttribute('aria-label')).toBe('Update download');
    expect(bar?.getAttribute('aria-valuenow')).toBe('25');
    gate.resolve(null);
    await h.wait(0);
    expect(h.title()).toBe('Restart to finish updating to 1.2.0');
    expect(h.text()).toBe('The update is downloaded and installs when Quillbrook restarts.');
    expect(h.cmds()).toEqual([
      'plugin:updater|check',
      'get_capture_activity',
      'plugin:updater|check',
      'plugin:updater|download',
      'begin_update_install',
      'plugin:updater|install',
      'end_update_install',
    ]);
    expect(h.tray()).toEqual(['checking', 'available', 'downloading', 'ready']);
  });

  // [case, events, text while downloading, bar width]
  const bars: [string, unknown[], string, string][] = [
    ['size not announced: a 6 % sliver', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 5000 } }], 'Starting the download…', '6%'],
    ['more bytes than announced: 100 %', [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 80 } }, { event: 'Progress', data: { chunkLength: 80 } }], '100% downloaded.', '100%'],
    ['rounded to whole per cent', [{ event: 'Started', data: { contentLength: 3 } }, { event: 'Progress', data: { chunkLength: 2 } }], '67% downloaded.', '67%'],
    ['a small start still shows the sliver', [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 20 } }], '2% downloaded.', '6%'],
  ];
  it.each(bars)('progress: %s', async (_name, events, text, width) => {
    const gate = deferred<unknown>();
    let fake: ReturnType<typeof fakeInternals> | undefined;
    const h = await offered({ 'plugin:updater|download': downloading(() => fake, events, gate.promise) });
    fake = h.fake;
    await h.click('Install update');
    expect(h.text()).toBe(text);
    expect(h.fill()).toBe(width);
    gate.resolve(null);
    await h.wait(0);
    expect(h.status()).toBe('ready');
  });

  // [case, answers, error text, commands after get_capture_activity]
  const failures: [string, Record<string, Answer>, string, string[]][] = [
    ['a capture runs', { get_capture_activity: () => true }, 'Finish your recording, interview, or meeting processing before installing this update.', []],
    ['the download fails', { 'plugin:updater|download': () => { throw 'The update download answered with status 500.'; } },
      'The update download answered with status 500.', ['plugin:updater|check', 'plugin:updater|download']],
    ['a capture started before the install', { begin_update_install: () => { throw 'Finish recording, interview, or meeting processing before installing or restarting.'; } },
      'Finish recording, interview, or meeting processing before installing or restarting.', ['plugin:updater|check', 'plugin:updater|download', 'begin_update_install']],
    ['the install fails', { 'plugin:updater|install': () => { throw 'The update could not replace /opt/q: Permission denied'; } },
      'The update could not replace /opt/q: Permission denied', ['plugin:updater|check', 'plugin:updater|download', 'begin_update_install', 'plugin:updater|install', 'end_update_install']],
    ['a failure without text', { 'plugin:updater|install': () => { throw ''; } },
      'Unable to install the update.', ['plugin:updater|check', 'plugin:updater|download', 'begin_update_install', 'plugin:updater|install', 'end_update_install']],
  ];
  it.each(failures)('install fails when %s', async (_name, answers, text, after) => {
    const h = await offered(answers);
    await h.click('Install update');
    expect(h.status()).toBe('error');
    expect(h.title()).toBe('The update check did not finish');
    expect(h.text()).toBe(text);
    expect(h.cmds().slice(2)).toEqual(after);
    expect(h.tray().at(-1)).toBe('error');
    // An install failure is not dismissed by itself.
    await h.wait(9_000);
    expect(h.status()).toBe('error');
  });

  it('a release gone by the time of "Install update" ends in "up to date", hidden after 3.2 s', async () => {
    let offer: unknown = RELEASE;
    const h = await mount({ 'plugin:updater|check': () => offer });
    await h.trayCheck();
    offer = null;
    await h.click('Install update');
    expect(h.title()).toBe('You are up to date');
    expect(h.count('plugin:updater|download')).toBe(0);
    expect(h.tray().slice(-2)).toEqual(['downloading', 'up_to_date']);
    await h.wait(3_200);
    expect(h.dialog()).toBeNull();
  });

  it('after the install "Later" hides the prompt, a tray check brings it back without asking the service', async () => {
    const h = await offered();
    await h.click('Install update');
    await h.click('Later');
    expect(h.dialog()).toBeNull();
    const checks = h.count('plugin:updater|check');
    await h.trayCheck();
    expect(h.title()).toBe('Restart to finish updating to 1.2.0');
    await h.click('Later');
    await h.wait(14_400_000);
    expect(h.count('plugin:updater|check')).toBe(checks);
    expect(h.dialog()).toBeNull();
  });

  it('"Restart now" marks the install and restarts', async () => {
    const h = await offered();
    await h.click('Install update');
    await h.click('Restart now');
    expect(h.cmds().slice(-2)).toEqual(['begin_update_install', 'plugin:process|restart']);
    await h.click('Restart now');
    expect(h.count('plugin:process|restart')).toBe(1);
  });

  // [case, answers, error text, end_update_install calls after the restart]
  const restarts: [string, Record<string, Answer>, string, number][] = [
    ['the restart fails', { 'plugin:process|restart': () => { throw 'Permission denied'; } }, 'Permission denied', 1],
    ['a capture refuses the mark', { begin_update_install: (() => { let n = 0; return () => { if (++n > 1) throw 'Finish recording, interview, or meeting processing before installing or restarting.'; return null; }; })() },
      'Finish recording, interview, or meeting processing before installing or restarting.', 0],
  ];
  it.each(restarts)('restart: %s shows the error and lets recording go on', async (_name, answers, text, ends) => {
    const h = await offered(answers);
    await h.click('Install update');
    const endsBefore = h.count('end_update_install');
    await h.click('Restart now');
    expect(h.status()).toBe('error');
    expect(h.text()).toBe(text);
    expect(h.count('end_update_install') - endsBefore).toBe(ends);
  });
});
