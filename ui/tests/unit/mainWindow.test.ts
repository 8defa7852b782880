import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Session } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { siteSettingsFrom } from '../../src/config/site';
import {
  chooseScreen,
  debouncedPush,
  navigateFromSidebar,
  navigateFromTray,
  navigateFromVoice,
  navigateToDictationKey,
  quietRefresh,
  historyList,
  readStartupPreferences,
  reconcileVocabulary,
  sidebarCollapsedState,
  type Navigation,
  type ScreenInputs,
} from '../../src/main/appState';
import { checkExternalTarget, openExternal, siteUrl } from '../../src/main/external';
import { memberSince, profileFromUser } from '../../src/main/frame/profile';
import { menuPlacement, nextEnabled } from '../../src/main/frame/Sidebar';
import { failureText } from '../../src/main/signin/auth';
import { syncVocabulary } from '../../src/main/vocabularySync';

const GOOGLE_PICTURES = 'https://*.googleusercontent.com';
const site = siteSettingsFrom('https://www.quillbrook.app', 'Support@Quillbrook.app');

describe('openExternal rules', () => {
  it.each([
    ['https://www.quillbrook.app/account/support', 'https://www.quillbrook.app/account/support'],
    ['  https://QUILLBROOK.app/terms  ', 'https://quillbrook.app/terms'],
    ['mailto:support@quillbrook.app', 'mailto:support@quillbrook.app'],
    ['MAILTO: SUPPORT@QUILLBROOK.APP ?subject=Help me', 'MAILTO: SUPPORT@QUILLBROOK.APP ?subject=Help me'],
  ])('%j opens as %j', (target, opened) => {
    expect(checkExternalTarget(target, site)).toBe(opened);
  });

  it.each([
    ['', 'Missing external target.'],
    ['   ', 'Missing external target.'],
    ['mailto:someone@else.example?subject=support@quillbrook.app', 'Blocked untrusted mail recipient.'],
    ['mailto:', 'Blocked untrusted mail recipient.'],
    ['http://www.quillbrook.app/', 'Blocked unsupported external protocol: http:'],
    ['javascript:alert(1)', 'Blocked unsupported external protocol: javascript:'],
    ['file:///etc/passwd', 'Blocked unsupported external protocol: file:'],
    ['https://evil.example/www.quillbrook.app', 'Blocked untrusted external host: evil.example'],
    ['https://quillbrook.app.evil.example/', 'Blocked untrusted external host: quillbrook.app.evil.example'],
    ['https://www.quillbrook.app@evil.example/', 'Blocked untrusted external host: evil.example'],
  ])('%j is refused with %j', (target, message) => {
    expect(() => checkExternalTarget(target, site)).toThrow(message);
  });

  it('a text that is no URL fails with the parser error', () => {
    expect(() => checkExternalTarget('not a url', site)).toThrow(TypeError);
  });

  it('inside the shell it hands the URL to the opener; outside it opens a browser window or reports the refusal', async () => {
    const opened: string[] = [];
    await openExternal('https://www.quillbrook.app/x', { inShell: true, site, openUrl: async (u) => void opened.push(u), openWindow: () => false });
    expect(opened).toEqual(['https://www.quillbrook.app/x']);
    await expect(
      openExternal('https://www.quillbrook.app/', { inShell: true, site, openUrl: async () => Promise.reject('Opener refused'), openWindow: () => true }),
    ).rejects.toThrow('Opener refused');
    await expect(openExternal('https://www.quillbrook.app/', { inShell: false, site, openUrl: async () => {}, openWindow: () => false })).rejects.toThrow(
      'The browser blocked the external window.',
    );
    await expect(openExternal('https://other.example/', { inShell: true, site, openUrl: async (u) => void opened.push(u), openWindow: () => true })).rejects.toThrow(
      'Blocked untrusted external host: other.example',
    );
    expect(opened).toHaveLength(1);
  });

  it('site settings: the www form for links, both hosts allowed, defaults when unset', () => {
    expect(siteUrl('/account/support', site)).toBe('https://www.quillbrook.app/account/support');
    expect(siteSettingsFrom('https://example.org', '').siteHosts).toEqual(['example.org', 'www.example.org']);
    expect(siteSettingsFrom('https://example.org', '').siteUrl).toBe('https://www.example.org');
    const unset = siteSettingsFrom('', '');
    expect(unset).toMatchObject({ siteUrl: 'https://www.quillbrook.app', supportEmail: 'support@quillbrook.app' });
  });
});

describe('view switching', () => {
  const at = (view: Navigation['view'], currentTab: Navigation['currentTab'] = 'nolt'): Navigation => ({ view, currentTab });
  it.each([
    ['sidebar to settings resets the section', navigateFromSidebar(at('home'), 'settings'), at('settings', 'bundle')],
    ['sidebar elsewhere keeps the section', navigateFromSidebar(at('home'), 'gryft'), at('gryft', 'nolt')],
    ['tray settings resets the section', navigateFromTray(at('nolt'), 'settings'), at('settings', 'bundle')],
    ['tray quorvel', navigateFromTray(at('home'), 'quorvel'), at('quorvel', 'nolt')],
    ['tray gryft is ignored', navigateFromTray(at('home'), 'gryft'), null],
    ['tray home is ignored', navigateFromTray(at('nolt'), 'home'), null],
    ['tray junk is ignored', navigateFromTray(at('nolt'), { view: 'nolt' }), null],
    ['voice to settings keeps the section', navigateFromVoice(at('home'), 'settings'), at('settings', 'nolt')],
    ['voice to account', navigateFromVoice(at('home', 'bundle'), 'account'), at('account', 'bundle')],
    ['voice to an unknown view is ignored', navigateFromVoice(at('home'), 'admin'), null],
    ['change key', navigateToDictationKey(), at('settings', 'nolt')],
  ])('%s', (_name, got, want) => {
    expect(got).toEqual(want);
  });
});

describe('screen choice', () => {
  const base: ScreenInputs = { preferencesError: '', onboardingDone: true, restoring: false, signedIn: true };
  it.each([
    ['preferences error wins over everything', { preferencesError: 'x', onboardingDone: null, restoring: true }, 'preferences-error'],
    ['onboarding state unknown', { onboardingDone: null }, 'spinner'],
    ['restoring', { restoring: true, signedIn: false }, 'spinner'],
    ['no user', { signedIn: false, onboardingDone: false }, 'sign-in'],
    ['user, onboarding not done', { onboardingDone: false }, 'onboarding'],
    ['user, onboarding done', {}, 'workspace'],
  ] as [string, Partial<ScreenInputs>, string][])('%s', (_name, patch, screen) => {
    expect(chooseScreen({ ...base, ...patch })).toBe(screen);
  });

  it.each([
    [{ onboarding_complete: true }, true, {}],
    [{ onboarding_skipped: true, keep_audio: true }, true, { keepAudio: true }],
    [
      { onboarding_complete: false, translate_to_en: true, processing_enabled: 'yes', custom_vocabulary: ['Quillbrook', 3, 'pgvector'] },
      false,
      { translateToEn: true, customVocabulary: ['Quillbrook', 'pgvector'] },
    ],
    [{ custom_vocabulary: 'a,b', voice_commands_enabled: false }, false, { voiceCommandsEnabled: false }],
    [null, false, {}],
  ])('start-up preferences %j', (raw, done, settings) => {
    expect(readStartupPreferences(raw)).toEqual({ onboardingDone: done, settings });
  });
});

describe('vocabulary at sign-in', () => {
  it.each([
    ['an empty local list takes the account texts', [], ['Quillbrook', 7, null, 'pgvector'], { kind: 'adopt', terms: ['Quillbrook', 'pgvector'] }],
    ['a local list goes to the account, whatever the account holds', ['kubectl'], ['Quillbrook'], { kind: 'push', terms: ['kubectl'] }],
    ['a local list goes to an account without one', ['kubectl'], null, { kind: 'push', terms: ['kubectl'] }],
    ['both empty: nothing', [], [], { kind: 'none' }],
    ['an account value that is no list is not adopted', [], 'Quillbrook,pgvector', { kind: 'none' }],
    ['a row without the column', [], undefined, { kind: 'none' }],
  ] as [string, string[], unknown, ReturnType<typeof reconcileVocabulary>][])('%s', (_name, local, remote, step) => {
    expect(reconcileVocabulary(local, remote)).toEqual(step);
  });
});

describe('dictation history for the screens', () => {
  const entry = (time: string, text: unknown) => ({ time, display_time: time, text });

  it.each([
    // get_history answers newest first; the screens show that order unchanged.
    ['newest first stays newest first', [entry('2025-03-03', 'third'), entry('2025-03-02', 'second'), entry('2025-03-01', 'first')],
      ['third', 'second', 'first']],
    ['entries without a text are left out', [entry('2025-03-03', 'third'), entry('2025-03-02', 42), null, 'x', entry('2025-03-01', 'first')],
      ['third', 'first']],
    ['not a list', { history: [] }, []],
  ])('%s', (_name, raw, texts) => {
    expect(historyList(raw).map((e) => e.text)).toEqual(texts);
  });
});

describe('timed rules', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('interview-session-expired: one refresh per burst, another once 5 s have passed after it finished', async () => {
    let release: () => void = () => {};
    const refresh = vi.fn(() => new Promise<void>((r) => (release = r)));
    const gate = quietRefresh(refresh, 5000);
    expect(gate.trigger()).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(gate.trigger()).toBe(false); // still refreshing
    await vi.advanceTimersByTimeAsync(2000);
    release();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(gate.trigger()).toBe(false); // 1 s after the refresh finished
    await vi.advanceTimersByTimeAsync(3999);
    expect(gate.trigger()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(gate.trigger()).toBe(true); // 5 s after it finished
    release();
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('a failed reactive refresh still starts the quiet time; dispose stops further refreshes', async () => {
    const refresh = vi.fn(async () => {
      throw new Error('offline');
    });
    const gate = quietRefresh(refresh, 5000);
    gate.trigger();
    await vi.advanceTimersByTimeAsync(4000);
    expect(gate.trigger()).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    gate.dispose();
    expect(gate.trigger()).toBe(false);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('vocabulary: three edits within 2 s push once with the last list; cancel drops the push', async () => {
    const pushed: string[][] = [];
    const push = debouncedPush<string[]>((t) => pushed.push(t), 2000);
    push.schedule(['a']);
    await vi.advanceTimersByTimeAsync(900);
    push.schedule(['a', 'b']);
    await vi.advanceTimersByTimeAsync(900);
    push.schedule(['a', 'b', 'c']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(pushed).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(pushed).toEqual([['a', 'b', 'c']]);
    push.schedule(['d']);
    await vi.advanceTimersByTimeAsync(1000);
    push.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(pushed).toEqual([['a', 'b', 'c']]);
  });
});

describe('workspace frame pieces', () => {
  it.each([
    [{ email: 'ada.lovelace@example.test', user_metadata: { full_name: '  Ada  King Lovelace ' } }, 'Ada  King Lovelace', 'AL'],
    [{ email: 'ada@example.test', user_metadata: { full_name: '   ', name: 'ada' } }, 'ada', 'A'],
    [{ email: 'grace@example.test', user_metadata: { full_name: 42 } }, 'grace', 'G'],
    [{ email: '', user_metadata: {} }, 'Account', 'A'],
    [null, 'Account', 'A'],
  ])('profile of %j is %j / %j', (user, name, initials) => {
    const p = profileFromUser(user, GOOGLE_PICTURES);
    expect(p.name).toBe(name);
    expect(p.initials).toBe(initials);
  });

  it.each([
    ['https://lh3.googleusercontent.com/a/pic', GOOGLE_PICTURES, 'https://lh3.googleusercontent.com/a/pic'],
    ['https://LH3.GoogleUserContent.com/a/pic', GOOGLE_PICTURES, 'https://lh3.googleusercontent.com/a/pic'],
    // "*." names subdomains only, as in the page policy, which would block the bare host.
    ['https://googleusercontent.com/a/pic', GOOGLE_PICTURES, null],
    ['https://lh3.googleusercontent.com:8443/a', GOOGLE_PICTURES, null],
    ['http://lh3.googleusercontent.com/a/pic', GOOGLE_PICTURES, null],
    ['https://user:pw@lh3.googleusercontent.com/a', GOOGLE_PICTURES, null],
    ['https://evil.example/googleusercontent.com', GOOGLE_PICTURES, null],
    ['https://googleusercontent.com.evil.example/a', GOOGLE_PICTURES, null],
    ['javascript:alert(1)', GOOGLE_PICTURES, null],
    // Another deployment's setting: its host is allowed and Google's is not.
    ['https://cdn.pictures.example/u/1', 'https://*.pictures.example', 'https://cdn.pictures.example/u/1'],
    ['https://lh3.googleusercontent.com/a/pic', 'https://*.pictures.example', null],
    ['https://pics.example/u/1', 'https://pics.example', 'https://pics.example/u/1'],
    ['https://a.pics.example/u/1', 'https://pics.example', null],
    ['http://127.0.0.1:4100/u/1', 'http://127.0.0.1:4100', 'http://127.0.0.1:4100/u/1'],
    ['http://127.0.0.1:4101/u/1', 'http://127.0.0.1:4100', null],
  ])('avatar %j under %j -> %j', (url, pictureHost, want) => {
    expect(profileFromUser({ email: 'a@b.c', user_metadata: { avatar_url: url } }, pictureHost).avatarUrl).toBe(want);
  });

  it('the picture falls back to metadata.picture when avatar_url is refused', () => {
    const p = profileFromUser({ user_metadata: { avatar_url: 'http://x/y', picture: 'https://lh3.googleusercontent.com/p' } }, GOOGLE_PICTURES);
    expect(p.avatarUrl).toBe('https://lh3.googleusercontent.com/p');
  });

  it('member since: full month and year', () => {
    expect(memberSince('2025-03-14T09:00:00Z')).toBe('March 2025');
    expect(memberSince('yesterday')).toBe('');
  });

  it.each([
    [{ left: 12, top: 600 }, 1000, 700, { left: 12, bottom: 106, maxHeight: 586 }],
    [{ left: 900, top: 600 }, 1000, 700, { left: 728, bottom: 106, maxHeight: 586 }],
    [{ left: 0, top: 300 }, 200, 700, { left: 8, bottom: 406, maxHeight: 286 }],
  ])('menu placement for trigger %j', (trigger, w, h, want) => {
    expect(menuPlacement(trigger, w, h)).toEqual(want);
  });

  // The account menu's items in order: invite (soon), current, add workspace (soon),
  // templates (soon), mobile (soon), help, settings.
  const enabled = [false, true, false, false, false, true, true];
  it.each([
    [1, 'ArrowUp', 6],
    [6, 'ArrowDown', 1],
    [1, 'ArrowDown', 5],
    [5, 'Home', 1],
    [1, 'End', 6],
    [-1, 'ArrowDown', 1],
  ] as const)('from %i, %s focuses %i', (from, key, to) => {
    expect(nextEnabled(enabled, from, key)).toBe(to);
  });

  it('sidebar flag: "1" is collapsed, anything else expanded; writes 1/0; a broken storage is expanded', () => {
    const map = new Map<string, string>();
    const store = {
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => void map.set(k, v),
    } as unknown as Storage;
    expect(sidebarCollapsedState.read(store)).toBe(false);
    sidebarCollapsedState.write(true, store);
    expect(map.get('qbk_sidebar_collapsed')).toBe('1');
    expect(sidebarCollapsedState.read(store)).toBe(true);
    map.set('qbk_sidebar_collapsed', 'true');
    expect(sidebarCollapsedState.read(store)).toBe(false);
    sidebarCollapsedState.write(false, store);
    expect(map.get('qbk_sidebar_collapsed')).toBe('0');
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(sidebarCollapsedState.read(broken)).toBe(false);
    expect(() => sidebarCollapsedState.write(true, broken)).not.toThrow();
  });

  it.each([
    ['Invalid login credentials', 'Invalid login credentials'],
    [new Error('Email rate limit exceeded'), 'Email rate limit exceeded'],
    [new Error(''), 'An error occurred'],
    [{}, 'An error occurred'],
    [undefined, 'An error occurred'],
  ])('sign-in failure %j reads %j', (e, text) => {
    expect(failureText(e)).toBe(text);
  });
});

describe('syncVocabulary against a local backend', () => {
  let server: http.Server;
  let url = '';
  const seen: { headers: http.IncomingHttpHeaders; body: string }[] = [];
  let status = 200;
  beforeAll(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ headers: req.headers, body });
        res.writeHead(status, { 'content-type': 'text/plain' });
        res.end(status === 200 ? '{}' : 'token expired');
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  const session = { access_token: 'tok', user: { email: 'ada@example.test' } } as unknown as Session;

  it('posts the terms with the e-mail and token; a refusal carries status and body; no session fails first', async () => {
    status = 200;
    await syncVocabulary(['Quillbrook', 'pgvector'], { getSession: async () => session, backendUrl: url });
    expect(seen[0].headers['x-email']).toBe('ada@example.test');
    expect(seen[0].headers['x-token']).toBe('tok');
    expect(JSON.parse(seen[0].body)).toEqual({ terms: ['Quillbrook', 'pgvector'] });
    status = 401;
    await expect(syncVocabulary(['a'], { getSession: async () => session, backendUrl: url })).rejects.toThrow(
      'syncVocabulary: request failed (401): token expired',
    );
    await expect(syncVocabulary(['a'], { getSession: async () => null, backendUrl: url })).rejects.toThrow('syncVocabulary: no active session');
    expect(seen).toHaveLength(2);
  });
});
