// @vitest-environment happy-dom
// The shell module reads the bridge once when it loads, so each case sets
// window.__QBK_INTERNALS__ first and imports the modules afresh.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeInternals } from './fakeInternals';

async function load(internals?: unknown) {
  vi.resetModules();
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = internals;
  const shell = await import('../../src/shell');
  const caps = await import('../../src/ui/capabilities');
  return { shell, caps };
}

afterEach(() => {
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
  vi.restoreAllMocks();
});

describe('outside the shell', () => {
  it('every operation is safe and does nothing', async () => {
    const { shell } = await load(undefined);
    expect(shell.isInShell()).toBe(false);
    expect(shell.currentWindow()).toBeNull();
    expect(await shell.appVersion('dev')).toBe('dev');
    expect(await shell.checkForUpdate()).toBeNull();
    await expect(shell.relaunchApp()).resolves.toBeUndefined();
    const stop = shell.safeListen('theme-changed', () => {});
    expect(() => stop()).not.toThrow();
    await expect(shell.invoke('load_config')).rejects.toBe(shell.NOT_IN_SHELL);
  });
});

describe('inside the shell', () => {
  it('safeListen delivers events until its stop function runs', async () => {
    const fake = fakeInternals({});
    const { shell } = await load(fake.internals);
    const got: unknown[] = [];
    const stop = shell.safeListen<string>('overlay-state', (e) => got.push(e.payload));
    fake.internals.dispatch('overlay-state', 'recording');
    stop();
    stop();
    fake.internals.dispatch('overlay-state', 'done');
    expect(got).toEqual(['recording']);
    expect(fake.listeners.size).toBe(0);
  });

  it('appVersion answers the version, or the fallback when the query fails', async () => {
    const ok = await load(fakeInternals({ 'plugin:app|version': () => '2.7.1' }).internals);
    expect(await ok.shell.appVersion()).toBe('2.7.1');
    const failing = await load(fakeInternals({}).internals);
    expect(await failing.shell.appVersion('?')).toBe('?');
  });

  it('checkForUpdate: none offered is null; an update downloads with progress and installs after download only', async () => {
    const none = await load(fakeInternals({ 'plugin:updater|check': () => null }).internals);
    expect(await none.shell.checkForUpdate()).toBeNull();

    const fake = fakeInternals({
      'plugin:updater|check': () => ({ available: true, current_version: '2.7.1', version: '2.8.0', date: '2026-12-01', body: 'Notes' }),
      'plugin:updater|download': () => {
        fake.internals.dispatch('updater-download-progress', { event: 'Started', data: { contentLength: 10 } });
        fake.internals.dispatch('updater-download-progress', { event: 'Progress', data: { chunkLength: 10 } });
        fake.internals.dispatch('updater-download-progress', { event: 'Finished' });
        return null;
      },
      'plugin:updater|install': () => null,
    });
    const { shell } = await load(fake.internals);
    const update = (await shell.checkForUpdate())!;
    expect(update).toMatchObject({ available: true, currentVersion: '2.7.1', version: '2.8.0', date: '2026-12-01', body: 'Notes' });
    await expect(update.install()).rejects.toThrow('Update.install called before Update.download');
    const events: string[] = [];
    await update.download((e) => events.push(e.event));
    expect(events).toEqual(['Started', 'Progress', 'Finished']);
    await update.install();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download', 'plugin:updater|install']);
    expect(fake.listeners.size).toBe(0);
  });

  it('bringToFront runs show, focus and unminimize, going on past a refusal', async () => {
    const fake = fakeInternals({
      'plugin:window|show': () => null,
      'plugin:window|unminimize': () => null,
    });
    const { shell } = await load(fake.internals);
    await shell.bringToFront();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:window|show', 'plugin:window|set_focus', 'plugin:window|unminimize']);
  });

  it('the typed command helper passes name and arguments through', async () => {
    const fake = fakeInternals({ frontend_log: () => null });
    const { shell } = await load(fake.internals);
    shell.frontendLog('[theme] hello');
    await Promise.resolve();
    expect(fake.calls).toEqual([{ cmd: 'frontend_log', args: { message: '[theme] hello' } }]);
  });
});

describe('endpoint settings', () => {
  it('the user-picture host comes from the shell, the same setting the page policy is built from', async () => {
    const fake = fakeInternals({});
    const internals = { ...fake.internals, endpoints: { picture_host: 'https://*.pictures.example' } };
    await load(internals);
    const { profileFromUser } = await import('../../src/main/frame/profile');
    const picture = (url: string) => profileFromUser({ email: 'a@b.c', user_metadata: { avatar_url: url } }).avatarUrl;
    expect(picture('https://cdn.pictures.example/u/1')).toBe('https://cdn.pictures.example/u/1');
    expect(picture('https://lh3.googleusercontent.com/a/pic')).toBeNull();
  });

  it('without a shell setting the pictures follow the native default', async () => {
    await load(fakeInternals({}).internals);
    const { profileFromUser } = await import('../../src/main/frame/profile');
    const picture = (url: string) => profileFromUser({ email: 'a@b.c', user_metadata: { avatar_url: url } }).avatarUrl;
    expect(picture('https://lh3.googleusercontent.com/a/pic')).toBe('https://lh3.googleusercontent.com/a/pic');
  });
});

describe('usePlatformCapabilities', () => {
  async function renderCaps(internals: unknown) {
    const { caps } = await load(internals);
    const { render } = await import('preact');
    const { act } = await import('preact/test-utils');
    const seen: Record<string, unknown>[] = [];
    function Probe() {
      seen.push({ ...caps.usePlatformCapabilities() });
      return null;
    }
    const root = document.createElement('div');
    await act(() => render(<Probe />, root));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    render(null, root);
    return { seen, caps };
  }

  it('starts from the defaults and takes the native answer whole', async () => {
    const linux = { os: 'linux', system_audio: true, stealth_mode: false, capture_exclusion: false, default_dictation_hotkey: 'F8', answer_hotkey: 'Alt+H' };
    const { seen, caps } = await renderCaps(fakeInternals({ get_platform_capabilities: () => linux }).internals);
    expect(seen[0]).toMatchObject({ os: 'windows', stealth_mode: true, default_dictation_hotkey: 'F8' });
    expect(seen.at(-1)).toEqual(linux);
    expect(caps.platformName(seen.at(-1) as { os: string })).toBe('Linux');
    expect(caps.canExcludeFromCapture(seen.at(-1) as never)).toBe(false);
  });

  it('a failed query keeps the defaults', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { seen } = await renderCaps(fakeInternals({}).internals);
    expect(seen.at(-1)).toMatchObject({ os: 'windows', stealth_mode: true, default_dictation_hotkey: 'F8' });
  });

  it('requireCapturePermissions passes at once', async () => {
    const { caps } = await load(undefined);
    await expect(caps.requireCapturePermissions()).resolves.toBeUndefined();
    await expect(caps.requireCapturePermissions(false)).resolves.toBeUndefined();
  });
});
