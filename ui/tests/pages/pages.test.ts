import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { start as startStandin, type Standin } from '../unit/standin';
import { calls, dispatchEvent, installRelay, openWindow, refuse, violations } from './fakeBridge';
import { servePages, type PageServer } from './server';

const dist = path.resolve(import.meta.dirname, '../../dist');
const CHROMIUM = process.env.QBK_CHROMIUM ?? '/usr/bin/chromium';

let browser: Browser;
let server: PageServer;
let standin: Standin;
let context: BrowserContext;
let pageErrors: string[];
let failedRequests: string[];

beforeAll(async () => {
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error(`no build in ${dist}: run npm run build first`);
  standin = await startStandin();
  server = await servePages(dist, [standin.url]);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await standin?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  pageErrors = [];
  failedRequests = [];
  context.on('page', (p) => {
    p.on('pageerror', (e) => pageErrors.push(`${p.url()}: ${e.message}`));
    p.on('console', (m) => {
      if (/Content.Security.Policy|Refused to/i.test(m.text())) pageErrors.push(`${p.url()}: ${m.text()}`);
    });
    p.on('response', (r) => {
      if (r.status() >= 400) failedRequests.push(`${r.status()} ${r.url()}`);
    });
    p.on('requestfailed', (r) => failedRequests.push(`failed ${r.url()}`));
  });
  await installRelay(context);
  server.requests.length = 0;
  server.nonces.length = 0;
});

afterEach(async () => {
  await context?.close();
});

const endpoints = () => ({ auth_url: standin.url, auth_anon_key: standin.anonKey, backend_url: 'http://127.0.0.1:9' });

const open = (file: string, label: string, answers?: Record<string, unknown>) =>
  openWindow(context, `${server.url}/${file}`, { label, answers, endpoints: endpoints() });

/** The main window of a user whose sign-in the native settings kept: it opens on the workspace. */
let signedInCount = 0;
async function openSignedIn(email = `pages-${++signedInCount}@example.test`, answers: Record<string, unknown> = {}): Promise<Page> {
  const s = standin.mintSession(email);
  standin.insertRows('accounts', { user_id: s.user.id, created_at: '2025-03-14T09:00:00Z' });
  // The settings page reads the coach profile; a user without the row gets a 406.
  standin.insertRows('tolvaring_accounts', { user_id: s.user.id });
  const p = await open('index.html', 'main', {
    load_config: { saved_access_token: s.access_token, saved_refresh_token: s.refresh_token, last_email: email },
    ...answers,
  });
  await p.waitForSelector('[data-screen="workspace"]');
  return p;
}

const dataTheme = (p: Page) => p.evaluate(() => document.documentElement.getAttribute('data-theme'));

async function expectClean(p: Page) {
  expect(await violations(p)).toEqual([]);
  expect(pageErrors).toEqual([]);
  expect(failedRequests).toEqual([]);
}

describe('the three pages under the shell policy', () => {
  it.each([
    { file: 'index.html', label: 'main', selector: '[data-screen="sign-in"] [data-page="sign-in"]' },
    { file: 'index.html?oauth-hint=1', label: 'oauth_hint', selector: '[data-page="oauth-hint"]' },
    { file: 'overlay.html', label: 'overlay', selector: '#root' },
    { file: 'copilot.html', label: 'copilot', selector: '[data-page="copilot"]' },
  ])('$file renders in $label with no policy violation', async ({ file, label, selector }) => {
    const p = await open(file, label);
    await p.waitForSelector(selector);
    await p.evaluate(() => document.fonts.ready);
    // The styling reached the page: the palette applies and the body font is ours.
    const paper = await p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-paper').trim());
    expect(paper).toBe('#2a2a28');
    await expectClean(p);
  });

  it('two responses of a page carry different nonces, each matching its own header', async () => {
    const a = await open('index.html', 'main');
    const b = await open('index.html', 'main');
    const html = server.nonces.filter((n) => n.path === '/index.html');
    expect(html.length).toBe(2);
    expect(html[0].nonce).not.toBe(html[1].nonce);
    for (const [i, p] of [a, b].entries()) {
      const nonce = await p.evaluate(() => (document.querySelector('style') as HTMLStyleElement).nonce);
      expect(nonce).toBe(html[i].nonce);
      expect(html[i].header).toContain(`'nonce-${nonce}'`);
    }
  });

  it('the policy is enforced: a style attribute in inserted markup is refused (and seen)', async () => {
    const p = await open('index.html', 'main');
    await p.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<div id="probe" style="color: red">x</div>'));
    await p.waitForFunction(() => (window as unknown as { __qbkViolations: string[] }).__qbkViolations.length > 0);
    expect((await violations(p)).join('\n')).toMatch(/style-src/);
  });

  it('a path fallback serves the page: /overlay is overlay.html, an unknown path is index.html', async () => {
    const overlay = await open('overlay', 'overlay');
    expect(await overlay.title()).toBe('Quillbrook Overlay');
    const unknown = await open('no/such/page', 'main');
    await unknown.waitForSelector('[data-screen="sign-in"]');
    expect(pageErrors).toEqual([]);
  });
});

describe('theme across windows', () => {
  it('a change in main repaints overlay and copilot; only main changes its native frame', async () => {
    const main = await openSignedIn();
    const overlay = await open('overlay.html', 'overlay');
    const copilot = await open('copilot.html', 'copilot');
    for (const p of [main, overlay, copilot]) expect(await dataTheme(p)).toBe('dark');

    await main.click('nav ~ div [data-view="settings"]');
    await main.click('[data-theme-option="light"]');
    for (const p of [overlay, copilot]) await p.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
    expect(await dataTheme(main)).toBe('light');
    const overlayPaper = await overlay.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--c-paper').trim());
    expect(overlayPaper).toBe('#fafaf6');

    const native = (await calls(main)).filter((c) => c.cmd.startsWith('plugin:window|set_'));
    expect(native).toEqual([
      { cmd: 'plugin:window|set_theme', args: { theme: 'dark' } },
      { cmd: 'plugin:window|set_background_color', args: { color: '#2a2a28' } },
      { cmd: 'plugin:window|set_theme', args: { theme: 'light' } },
      { cmd: 'plugin:window|set_background_color', args: { color: '#fafaf6' } },
    ]);
    for (const p of [overlay, copilot]) {
      expect((await calls(p)).filter((c) => c.cmd.startsWith('plugin:window|set_'))).toEqual([]);
    }
    // The choice is stored for windows opened later.
    const later = await open('copilot.html', 'copilot-2');
    expect(await dataTheme(later)).toBe('light');
    await expectClean(main);
  });

  it('hidden windows (no animation frames) still announce ready and follow the theme', async () => {
    const main = await open('index.html', 'main');
    const hidden = await Promise.all(
      ['overlay.html', 'copilot.html'].map((file) =>
        openWindow(context, `${server.url}/${file}`, { label: file.replace('.html', ''), hidden: true }),
      ),
    );
    const want = (await dataTheme(main)) === 'dark' ? 'light' : 'dark';
    await main.evaluate((t) => (window as unknown as { __QBK_INTERNALS__: { emit(e: string, p: unknown): void } }).__QBK_INTERNALS__.emit('theme-changed', t), want);
    for (const p of hidden) {
      await p.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, want, { polling: 50 });
    }
  });

  it('?theme=light wins over a stored dark', async () => {
    const main = await open('index.html', 'main');
    await main.evaluate(() => localStorage.setItem('qbk_theme', 'dark'));
    const light = await open('copilot.html?theme=light', 'copilot-3');
    expect(await dataTheme(light)).toBe('light');
  });
});

describe('lazy screens', () => {
  it('each screen chunk is fetched once, and no file is requested twice', async () => {
    const main = await openSignedIn();
    const order = ['quorvel', 'nolt', 'gryft', 'pravoss', 'nolt', 'quorvel'];
    const titles: Record<string, string> = {
      nolt: 'Dictation',
      quorvel: 'Meetings',
      pravoss: 'Interviews',
      gryft: 'Insights',
    };
    for (const id of order) {
      await main.click(`nav [data-view="${id}"]`);
      await main.locator('[data-active="true"]').getByRole('heading', { name: titles[id], exact: true }).waitFor();
    }
    const counts = new Map<string, number>();
    for (const r of server.requests) counts.set(r, (counts.get(r) ?? 0) + 1);
    const twice = [...counts].filter(([, n]) => n > 1);
    expect(twice).toEqual([]);
    for (const chunk of ['Dictation', 'MeetingsTab', 'Insights', 'PravossModule']) {
      expect(server.requests.filter((r) => new RegExp(`^/assets/${chunk}-[\\w-]{8}\\.js$`).test(r))).toHaveLength(1);
    }
    await expectClean(main);
  });
});

describe('meeting recap', () => {
  it('server-written sections render as styled, sanitised markup under the policy', async () => {
    const email = 'recap-pages@example.test';
    const user = standin.mintSession(email).user;
    const [row] = standin.insertRows('meetings', {
      user_id: user.id,
      title: 'Roadmap',
      source_local_id: 'local-md',
      processing_status: 'completed',
      captured_at: '2026-03-11T09:00:00.000Z',
      duration_seconds: 75,
    });
    standin.insertRows('meeting_outputs', [
      {
        meeting_id: row.id,
        mode: 'detailed_notes',
        result: '## Plan\n**Ship** it <img src=x onerror="window.__pwned=1">\n[docs](javascript:window.__pwned=2)\n| Who | What |\n|---|---|\n| Ana | memo |\n- [x] agreed',
      },
    ]);
    const entry = { meeting_id: 'local-md', title: 'Roadmap', timestamp: '2026-03-11T09:00:00Z', display_time: 'Mar 11, 9:00 AM', duration_secs: 75, speaker_count: 2, language: 'pt-BR' };
    const p = await openSignedIn(email, {
      get_meetings: [entry],
      get_meeting: { ...entry, summary: 'We planned.', transcript: 'x', utterances: [], speaker_names: {} },
    });
    await p.click('nav [data-view="quorvel"]');
    await p.click('[data-meeting-row="local-md"]');
    await p.waitForSelector('[data-section="notes"] .qbk-md table');
    const facts = await p.evaluate(() => {
      const md = document.querySelector('[data-section="notes"] .qbk-md') as HTMLElement;
      const td = md.querySelector('td') as HTMLElement;
      const h3 = md.querySelector('h3') as HTMLElement;
      return {
        unsafe: md.querySelectorAll('img, script, a, [style], [onerror]').length,
        text: md.textContent,
        tdPadding: getComputedStyle(td).padding,
        h3Weight: getComputedStyle(h3).fontWeight,
        items: [...md.querySelectorAll('li')].map((li) => li.textContent),
        pwned: (window as unknown as { __pwned?: number }).__pwned ?? 0,
        coaching: document.querySelector('[data-section="coaching"]')?.textContent,
        chips: document.querySelector('[data-recap-chips]')?.textContent,
      };
    });
    expect(facts).toMatchObject({ unsafe: 0, tdPadding: '6px 10px', h3Weight: '600', items: ['agreed'], pwned: 0 });
    expect(facts.text).toContain('<img src=x onerror="window.__pwned=1">');
    expect(facts.text).toContain('[docs](javascript:window.__pwned=2)');
    expect(facts.coaching).toContain('Nothing to add for this meeting.');
    expect(facts.chips).toContain('2 speakers');
    expect(facts.chips).toContain('Portuguese');
    await expectClean(p);
  });
});

describe('input guards', () => {
  type Key = { key: string; ctrlKey?: boolean; shiftKey?: boolean };
  const press = (p: Page, init: Key): Promise<boolean> =>
    p.evaluate((i: Key) => {
      const e = new KeyboardEvent('keydown', { ...i, bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, init);

  it('main stops the inspector keys and the context menu; the overlay guards nothing', async () => {
    const main = await open('index.html', 'main');
    expect(await press(main, { key: 'I', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(await press(main, { key: 'F12' })).toBe(true);
    expect(await press(main, { key: 'u', ctrlKey: true })).toBe(true);
    expect(await press(main, { key: 'K', ctrlKey: true, shiftKey: true })).toBe(false);
    expect(await press(main, { key: 'a' })).toBe(false);
    const menu = await main.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(menu).toBe(true);
    const overlay = await open('overlay.html', 'overlay');
    expect(await press(overlay, { key: 'F12' })).toBe(false);
  });
});

describe('hosted session in the copilot window', () => {
  it('takes the saved sign-in from the native side and never refreshes it', async () => {
    const minted = standin.mintSession('copilot@example.test', { expiresIn: 30 });
    const before = standin.requests().length;
    const copilot = await open('copilot.html', 'copilot', {
      load_config: { saved_access_token: minted.access_token, saved_refresh_token: minted.refresh_token, last_email: 'copilot@example.test' },
    });
    await copilot.waitForSelector('[data-page="copilot"][data-signed-in="true"]');
    expect(standin.requests().slice(before).filter((r) => r.path.startsWith('/auth/'))).toEqual([]);
    expect((await calls(copilot)).map((c) => c.cmd)).toContain('load_config');
    await expectClean(copilot);
  });

  it('a clone, refused load_config, stays signed out', async () => {
    const clone = await open('copilot.html', 'copilot-2', { load_config: refuse('This action is not available from this window.') });
    await clone.waitForSelector('[data-page="copilot"][data-signed-in="false"]');
  });
});

describe('main window against the hosted stand-in', () => {
  const callsOf = async (p: Page, cmd: string) => (await calls(p)).filter((c) => c.cmd === cmd).map((c) => c.args);

  async function toEmailForm(p: Page) {
    await p.waitForSelector('[data-page="sign-in"][data-mode="welcome"]');
    expect(await p.isDisabled('[data-action="continue-email"]')).toBe(true);
    expect(await p.isDisabled('[data-action="google"]')).toBe(true);
    await p.click('label[for="agree-terms"] .qbk-check-box');
    await p.click('[data-action="continue-email"]');
    await p.waitForSelector('[data-mode="email-signin"]');
  }

  it('Google sign-in through the loopback receiver lands in the workspace and cleans up', async () => {
    const p = await open('index.html', 'main', {
      start_oauth_loopback: { port: 5999, state: 'st-1' },
      open_oauth_authorize_url: null,
      cancel_oauth_loopback: null,
      hide_oauth_hint_window: null,
      save_session: null,
    });
    await p.waitForSelector('[data-page="sign-in"][data-mode="welcome"]');
    await p.click('label[for="agree-terms"] .qbk-check-box');
    await p.click('[data-action="google"]');
    await p.waitForSelector('[data-action="google-cancel"]');
    await p.getByText('In your browser, choose your Google account and select Continue.', { exact: false }).waitFor();
    const [{ url }] = (await callsOf(p, 'open_oauth_authorize_url')) as { url: string }[];
    expect(new URL(url).searchParams.get('prompt')).toBe('select_account');
    // The browser's trip: the hosted service sends it back to the receiver with the code.
    const res = await fetch(url, { redirect: 'manual' });
    const back = new URL(res.headers.get('location')!);
    expect(back.origin + back.pathname).toBe('http://127.0.0.1:5999/cb');
    expect(back.searchParams.get('state')).toBe('st-1');
    await dispatchEvent(p, 'oauth-callback', { code: back.searchParams.get('code') });
    await p.waitForSelector('[data-screen="workspace"]');
    expect((await callsOf(p, 'save_session')).at(-1)).toMatchObject({ email: 'google-user@example.test' });
    expect(await callsOf(p, 'cancel_oauth_loopback')).toHaveLength(1);
    expect(await callsOf(p, 'hide_oauth_hint_window')).toHaveLength(1);
  });

  it('a cancelled Google sign-in says so and offers both ways in again', async () => {
    const p = await open('index.html', 'main', {
      start_oauth_loopback: { port: 5999, state: 'st-1' },
      open_oauth_authorize_url: null,
      cancel_oauth_loopback: null,
      hide_oauth_hint_window: null,
    });
    await p.waitForSelector('[data-page="sign-in"][data-mode="welcome"]');
    await p.click('label[for="agree-terms"] .qbk-check-box');
    await p.click('[data-action="google"]');
    await p.click('[data-action="google-cancel"]');
    await dispatchEvent(p, 'oauth-cancelled', null);
    await p.getByText('Google sign-in cancelled. You can try again.').waitFor();
    expect(await p.isEnabled('[data-action="google"]')).toBe(true);
    await expectClean(p);
  });

  it('the hint page cancels, then shows the callback as signed in', async () => {
    const p = await open('index.html?oauth-hint=1', 'oauth_hint', { cancel_oauth_loopback: null, hide_oauth_hint_window: null });
    await p.getByText('Waiting for you to sign in…').waitFor();
    await p.click('[data-action="cancel-sign-in"]');
    await p.waitForSelector('[data-action="cancel-sign-in"]:has-text("Cancelling…")');
    expect((await calls(p)).map((c) => c.cmd)).toEqual(['cancel_oauth_loopback', 'hide_oauth_hint_window']);
    await dispatchEvent(p, 'oauth-callback', { code: 'x' });
    await p.getByText('Signed in.').waitFor();
    expect(await p.textContent('[data-action="cancel-sign-in"]')).toBe('Continue');
    expect(await p.isDisabled('[data-action="cancel-sign-in"]')).toBe(true);
    await expectClean(p);
  });

  it('home shows the next four calendar events, the feed, and disconnects', async () => {
    const soon = (mins: number) => new Date(Date.now() + mins * 60000).toISOString();
    const events = [0, 1, 2, 3, 4].map((i) => ({
      id: `ev${i}`,
      title: `Event ${i}`,
      start: soon(90 + i * 60),
      end: soon(120 + i * 60),
      all_day: false,
      hangout_link: null,
      location: null,
    }));
    const p = await openSignedIn(undefined, {
      calendar_connection_status: { connected: true },
      fetch_calendar_events: events,
      disconnect_calendar: null,
      get_meetings: [
        { meeting_id: 'm1', title: 'Weekly sync', timestamp: new Date().toISOString(), duration_secs: 1800, speaker_count: 3 },
      ],
    });
    await p.waitForSelector('[data-screen="home"] [data-calendar="events"]');
    expect(await p.locator('[data-event]').count()).toBe(4);
    expect(await p.locator('[data-action="record-event"]').count()).toBe(1);
    expect(await callsOf(p, 'fetch_calendar_events')).toEqual([{ maxResults: 10 }]);
    await p.getByText('Weekly sync').waitFor();
    await p.getByText('30 minutes, 3 speakers').waitFor();
    await p.click('[data-action="disconnect-calendar"]');
    await p.getByText('No calendar connected').waitFor();
    await expectClean(p);
  });

  it('home turns a refused refresh into the reconnect offer, and an empty feed into the hint', async () => {
    const p = await openSignedIn(undefined, {
      calendar_connection_status: { connected: true },
      fetch_calendar_events: refuse('calendar reconnect required'),
      get_meetings: [],
    });
    await p.getByText('Google ended the previous connection. Connect again to see your meetings.').waitFor();
    expect(await p.isEnabled('[data-action="connect-calendar"]')).toBe(true);
    await p.waitForSelector('[data-feed="empty"]');
    expect(await p.textContent('[data-feed="empty"]')).toContain('in any app to dictate, or record a meeting');
    await expectClean(p);
  });

  it('a password sign-in lands in the workspace and stores the session and the address', async () => {
    const ada = standin.addUser('ada@example.test', 'correct horse');
    standin.insertRows('accounts', { user_id: ada.id });
    const p = await open('index.html', 'main');
    await toEmailForm(p);
    await p.fill('#signin-email', 'ada@example.test');
    await p.fill('#signin-password', 'correct horse');
    await p.click('[data-action="sign-in"]');
    await p.waitForSelector('[data-screen="workspace"]');
    expect(await p.textContent('.qbk-profile-name')).toBe('ada');
    expect(await p.getAttribute('nav [data-view="home"]', 'aria-current')).toBe('page');

    const sessions = (await callsOf(p, 'save_session')) as { accessToken: string; refreshToken: string; email: string }[];
    expect(sessions.length).toBeGreaterThan(0);
    expect(sessions[0].email).toBe('ada@example.test');
    expect(sessions[0].accessToken.split('.')).toHaveLength(3);
    expect(sessions[0].refreshToken).not.toBe('');
    const saved = (await callsOf(p, 'save_config')) as { config: Record<string, unknown> }[];
    expect(saved.at(-1)?.config).toMatchObject({ last_email: 'ada@example.test' });
    expect(saved.at(-1)?.config).not.toHaveProperty('remember_me');
    await expectClean(p);
  });

  it('a wrong password shows the service\'s text and keeps the form', async () => {
    standin.addUser('bob@example.test', 'right one');
    const p = await open('index.html', 'main');
    await toEmailForm(p);
    await p.fill('#signin-email', 'bob@example.test');
    await p.fill('#signin-password', 'wrong one');
    await p.press('#signin-password', 'Enter');
    await p.waitForSelector('#signin-message');
    expect(await p.textContent('#signin-message')).toBe('Invalid login credentials');
    expect(await p.getAttribute('#signin-password', 'aria-invalid')).toBe('true');
    expect(await p.inputValue('#signin-email')).toBe('bob@example.test');
    expect(await p.getAttribute('[data-page="sign-in"]', 'data-mode')).toBe('email-signin');
    expect(await callsOf(p, 'save_session')).toEqual([]);
    // "Back" returns to the welcome card and takes the message away.
    await p.getByRole('button', { name: 'Back', exact: true }).click();
    await p.waitForSelector('[data-page="sign-in"][data-mode="welcome"]');
    expect(await p.$('#signin-message')).toBeNull();
    // The refusal is an answer of the service, not a broken request.
    failedRequests.length = 0;
    await expectClean(p);
  });

  it('create account, resend the confirmation, and ask for a reset link', async () => {
    const mail = async () => (await (await fetch(`${standin.url}/__standin/mail`)).json()) as { kind: string; email: string }[];
    const before = (await mail()).length;
    // A service that asks new users to confirm their address (the stand-in signs them in at once by default).
    const auth = (standin as unknown as { auth: { autoconfirm: boolean } }).auth;
    auth.autoconfirm = false;
    onTestFinished(() => {
      auth.autoconfirm = true;
    });
    const p = await open('index.html', 'main');
    await toEmailForm(p);
    await p.getByRole('button', { name: 'Create account' }).click();
    await p.waitForSelector('[data-mode="email-register"]');
    await p.fill('#signin-email', 'hal@example.test');
    await p.fill('#signin-password', 'short');
    await p.click('[data-action="create-account"]');
    await p.getByText('Password should be at least 6 characters.').waitFor();
    await p.fill('#signin-password', 'long enough');
    await p.press('#signin-email', 'Enter');
    await p.waitForSelector('[data-mode="verify-pending"]');
    expect(await p.textContent('[data-mode="verify-pending"] strong')).toBe('hal@example.test');
    await p.click('[data-action="resend"]');
    await p.waitForFunction(() => !(document.querySelector('[data-action="resend"]') as HTMLButtonElement).disabled);
    expect((await mail()).slice(before)).toEqual([
      { kind: 'signup', email: 'hal@example.test' },
      { kind: 'signup', email: 'hal@example.test' },
    ]);
    // The footer's "Reset password" reaches the reset form from any mode; the address is kept.
    await p.click('[data-action="reset-password"]');
    await p.waitForSelector('[data-mode="reset"]');
    expect(await p.inputValue('#signin-email')).toBe('hal@example.test');
    await p.click('[data-action="send-reset"]');
    await p.waitForSelector('[data-mode="reset-sent"]');
    expect((await mail()).slice(before).map((m) => m.kind)).toEqual(['signup', 'signup', 'recovery']);
    failedRequests.length = 0; // the refused short password
    await expectClean(p);
  });

  it('the address is prefilled from the settings, and cleared there after a sign-in without "remember me"', async () => {
    const ivy = standin.addUser('ivy@example.test', 'correct horse');
    standin.insertRows('accounts', { user_id: ivy.id });
    const p = await open('index.html', 'main', { load_config: { saved_access_token: '', saved_refresh_token: '', last_email: 'ivy@example.test' } });
    await toEmailForm(p);
    expect(await p.inputValue('#signin-email')).toBe('ivy@example.test');
    await p.click('label[for="remember-me"] .qbk-check-box');
    expect(await p.isChecked('#remember-me')).toBe(false);
    await p.fill('#signin-password', 'correct horse');
    await p.press('#signin-password', 'Enter');
    await p.waitForSelector('[data-screen="workspace"]');
    const saved = (await callsOf(p, 'save_config')) as { config: Record<string, unknown> }[];
    expect(saved.at(-1)?.config).toMatchObject({ last_email: '' });
    expect(saved.at(-1)?.config).not.toHaveProperty('remember_me');
  });

  it.each([
    ['the service ends the session', null],
    ['the service answers 503', 503],
    ['the service answers 500', 500],
  ])('signing out from the account screen returns to sign-in and clears the stored tokens: %s', async (_name, logoutStatus) => {
    const email = `carol-${logoutStatus ?? 'ok'}@example.test`;
    const p = await openSignedIn(email, { abort_recording: null, notify_overlay: null, start_recording: null });
    await p.click('.qbk-profile-trigger');
    await p.waitForSelector('#qbk-profile-menu');
    // Focus starts on the current-account entry; Arrow Up wraps to "Settings".
    expect(await p.evaluate(() => (document.activeElement as HTMLElement).dataset.item)).toBe('current');
    await p.keyboard.press('ArrowUp');
    expect(await p.evaluate(() => (document.activeElement as HTMLElement).dataset.item)).toBe('settings');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    await p.waitForSelector('[data-screen-view="account"]');
    expect(await p.textContent('[data-account-email]')).toBe(email);
    await p.getByText('Member since March 2025').waitFor();
    if (logoutStatus !== null) standin.failNext('/auth/v1/logout', logoutStatus, { message: 'scripted failure' }, 1, 'POST');
    const logouts = () => standin.requests().filter((r) => r.path === '/auth/v1/logout' && r.method === 'POST').length;
    const logoutsBefore = logouts();
    await p.click('[data-action="sign-out"]');
    await p.waitForSelector('[data-screen="sign-in"]');
    expect((await callsOf(p, 'save_session')).at(-1)).toEqual({ accessToken: '', refreshToken: '', email: '' });
    // The calendar connection goes with the account.
    await expect.poll(async () => (await callsOf(p, 'disconnect_calendar')).length).toBe(1);
    // The service was asked all the same.
    await expect.poll(logouts).toBe(logoutsBefore + 1);
    // Nothing signs the page in again: no later save brings tokens back.
    await new Promise((r) => setTimeout(r, 300));
    expect((await callsOf(p, 'save_session')).at(-1)).toEqual({ accessToken: '', refreshToken: '', email: '' });
    // A dictation now ends as a failure with the sign-in message on the sign-in screen.
    await dispatchEvent(p, 'recording-started', null);
    await dispatchEvent(p, 'recording-stopped', null);
    await p.locator('[data-screen="sign-in"] [data-part="dictation-message"]').getByText("🔒 You're not signed in. Please sign in to use Quillbrook.").waitFor();
    expect((await callsOf(p, 'notify_overlay')).at(-1)).toEqual({ state: 'error' });
    if (logoutStatus !== null) failedRequests.length = 0;
    await expectClean(p);
  });

  it('saved tokens that the service refuses lead to the sign-in screen', async () => {
    const p = await open('index.html', 'main', {
      load_config: { saved_access_token: 'not.a.token', saved_refresh_token: 'nope', last_email: 'x@example.test' },
    });
    await p.waitForSelector('[data-screen="sign-in"]');
    failedRequests.length = 0;
    expect(pageErrors).toEqual([]);
  });

  it('a failed start-up preferences read shows its text and nothing else', async () => {
    const p = await open('index.html', 'main', {
      load_startup_preferences: refuse('Could not read your saved preferences. Please try again.'),
    });
    await p.waitForSelector('[data-screen="preferences-error"]');
    expect(await p.textContent('[role="alert"]')).toBe('Could not read your saved preferences. Please try again.');
  });

  it('a credential storage failure shows the banner above the sign-in screen', async () => {
    const text = 'Your saved sign-in could not be read. Sign in again to continue.';
    const p = await open('index.html', 'main', { load_config: refuse(text) });
    await p.waitForSelector('[data-screen="sign-in"] [data-part="credential-banner"]');
    expect(await p.textContent('[data-part="credential-banner"] span')).toBe(text);
  });

  it('first run: the setup wizard takes a pressed key, stores the answers and opens the workspace', async () => {
    const s = standin.mintSession('dan@example.test');
    const p = await open('index.html', 'main', {
      load_config: { saved_access_token: s.access_token, saved_refresh_token: s.refresh_token, last_email: '', hotkey: 'F8' },
      load_startup_preferences: { onboarding_complete: false, onboarding_skipped: false },
      set_hotkey: null,
    });
    await p.click('[data-action="primary"]');
    await p.click('[data-role="recruiter"]');
    await p.click('[data-action="primary"]');
    await p.click('[data-action="primary"]');
    await p.waitForSelector('[data-page="onboarding"][data-step="4-nolt"] [data-listening="true"]');
    // Tab while listening is the key, and does not move the focus.
    await p.keyboard.press('Control+Shift+Tab');
    await p.waitForSelector('[data-part="dictation-key"][data-hotkey="Ctrl+Shift+Tab"][data-listening="false"]');
    for (const next of ['4-quorvel', '4-pravoss', '5']) {
      await p.click('[data-action="skip-step"]');
      await p.waitForSelector(`[data-page="onboarding"][data-step="${next}"]`);
    }
    await p.click('[data-action="primary"]');
    await p.waitForSelector('[data-screen="workspace"]');
    expect(await callsOf(p, 'set_hotkey')).toEqual([{ key: 'Ctrl+Shift+Tab' }]);
    const saved = (await callsOf(p, 'save_config')) as { config: Record<string, unknown> }[];
    expect(saved.at(-1)?.config).toMatchObject({
      onboarding_complete: true,
      onboarding_skipped: false,
      hotkey: 'Ctrl+Shift+Tab',
      onboarding_prefs: { role: 'recruiter', enabled_modules: ['nolt', 'quorvel', 'pravoss'] },
    });
  });

  it('tray and voice routes switch the view; the voice route brings the window forward', async () => {
    const p = await openSignedIn('erin@example.test');
    await dispatchEvent(p, 'tray-navigate', 'gryft');
    await dispatchEvent(p, 'tray-navigate', 'quorvel');
    await p.waitForSelector('[data-layer="Meeting notes"][data-active="true"]');
    expect(await p.$('[data-layer="Communication insights"]')).toBeNull();
    await p.evaluate(() => window.dispatchEvent(new CustomEvent('qbk-voice-route', { detail: 'settings' })));
    await p.waitForSelector('[data-layer="Workspace"][data-active="true"] [data-page="settings"]');
    // The meetings screen stays mounted, hidden and inert.
    expect(await p.getAttribute('[data-layer="Meeting notes"]', 'data-active')).toBe('false');
    expect(await p.evaluate(() => (document.querySelector('[data-layer="Meeting notes"]') as HTMLElement).inert)).toBe(true);
    const ops = (await calls(p)).map((c) => c.cmd).filter((c) => /\|(show|set_focus|unminimize)$/.test(c));
    expect(ops).toEqual(['plugin:window|show', 'plugin:window|set_focus', 'plugin:window|unminimize']);
  });

  it('the sidebar toggle collapses it, stores the flag and keeps it across a reload', async () => {
    const p = await openSignedIn('fay@example.test');
    expect(await p.getAttribute('#app-sidebar', 'data-collapsed')).toBe('false');
    await p.click('.qbk-sidebar-toggle');
    expect(await p.getAttribute('#app-sidebar', 'data-collapsed')).toBe('true');
    expect(await p.evaluate(() => localStorage.getItem('qbk_sidebar_collapsed'))).toBe('1');
    expect(await p.evaluate(() => (document.getElementById('app-sidebar') as HTMLElement).inert)).toBe(true);
    expect(await p.getAttribute('.qbk-sidebar-toggle', 'aria-label')).toBe('Expand sidebar');
    await p.reload();
    await p.waitForSelector('[data-screen="workspace"]');
    expect(await p.getAttribute('#app-sidebar', 'data-collapsed')).toBe('true');
  });

  it('an empty local vocabulary takes the account list once signed in, and stores it', async () => {
    const s = standin.mintSession('jo@example.test');
    standin.insertRows('accounts', { user_id: s.user.id, custom_vocabulary: ['Quillbrook', 'pgvector'] });
    const p = await open('index.html', 'main', {
      load_config: { saved_access_token: s.access_token, saved_refresh_token: s.refresh_token, last_email: '', hotkey: 'F8' },
    });
    await p.waitForSelector('[data-screen="workspace"]');
    await p.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'save_config'),
    );
    const saved = (await callsOf(p, 'save_config')) as { config: Record<string, unknown> }[];
    expect(saved).toHaveLength(1);
    expect(saved[0].config).toMatchObject({ hotkey: 'F8', custom_vocabulary: ['Quillbrook', 'pgvector'] });
    await expectClean(p);
  });

  it('title bar: drag, minimise, maximise with its fallback, close hides', async () => {
    const p = await openSignedIn(undefined, {
      'plugin:window|toggle_maximize': refuse('not granted'),
      'plugin:window|is_maximized': false,
      'plugin:window|maximize': null,
    });
    await p.click('[data-qbk-drag-region]');
    await p.click('[data-win="minimize"]');
    await p.click('[data-win="maximize"]');
    await p.click('[data-win="close"]');
    await p.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((c) => c.cmd === 'plugin:window|hide'),
    );
    const ops = (await calls(p)).map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|') && !c.startsWith('plugin:window|set_'));
    expect(ops).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|is_maximized',
      'plugin:window|maximize',
      'plugin:window|hide',
    ]);
  });

  it('external links go through the shell opener, only to the web site and support', async () => {
    const p = await open('index.html', 'main');
    await p.waitForSelector('[data-part="sign-in-footer"]');
    await p.getByRole('button', { name: 'Help' }).click();
    await p.getByRole('button', { name: 'Support' }).click();
    await p.click('a[href$="/terms"]');
    await p.waitForFunction(() =>
      (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.filter((c) => c.cmd === 'plugin:opener|open_url').length === 3,
    );
    expect(await callsOf(p, 'plugin:opener|open_url')).toEqual([
      { url: 'https://www.quillbrook.app/' },
      { url: 'mailto:support@quillbrook.app' },
      { url: 'https://www.quillbrook.app/terms' },
    ]);
    // The terms link did not tick the consent box.
    expect(await p.isChecked('#agree-terms')).toBe(false);
    expect(await p.textContent('[data-part="version"]')).toBe('Version 2.7.1');
    // F3 and the footer both reach the reset form.
    await p.keyboard.press('F3');
    await p.waitForSelector('[data-mode="reset"]');
  });
});

describe('dictation pipeline in the main window', () => {
  const dictationAnswers = (transcript: unknown) => ({
    start_recording: null,
    get_last_foreground_app: 'code',
    stop_and_transcribe: transcript,
    append_history: null,
    restore_foreground_window: null,
    paste_text: null,
    notify_overlay: null,
    abort_recording: null,
  });
  const hold = async (p: Page) => {
    await dispatchEvent(p, 'recording-started', null);
    await dispatchEvent(p, 'recording-stopped', null);
  };
  const callsOf = async (p: Page, cmd: string) => (await calls(p)).filter((c) => c.cmd === cmd).map((c) => c.args);
  const waitForCall = (p: Page, cmd: string) =>
    p.waitForFunction((c) => (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.some((x) => x.cmd === c), cmd);

  it('runs for the signed-in user: the session token goes to transcription, the text is pasted, the history reloads', async () => {
    const p = await openSignedIn('gus@example.test', dictationAnswers({ text: 'Hello from the page test', language: 'en', audio_path: null }));
    await waitForCall(p, 'get_history');
    await hold(p);
    await waitForCall(p, 'paste_text');
    const all = await calls(p);
    const stop = all.find((c) => c.cmd === 'stop_and_transcribe')?.args as Record<string, unknown>;
    expect(stop).toMatchObject({ email: 'gus@example.test', style: 'spoken', translateToEn: false, customVocabulary: [], keepAudio: false });
    expect(String(stop.token).split('.')).toHaveLength(3);
    expect(all.find((c) => c.cmd === 'paste_text')?.args).toEqual({ text: 'Hello from the page test' });
    await p.waitForFunction(
      () => (window as unknown as { __qbkCalls: { cmd: string }[] }).__qbkCalls.filter((c) => c.cmd === 'get_history').length >= 2,
    );
    await expectClean(p);
  });

  it('signed out: the release ends as a failure, and the window comes forward on its sign-in screen with the message', async () => {
    const p = await open('index.html', 'main', dictationAnswers(null));
    await p.waitForSelector('[data-screen="sign-in"]');
    await hold(p);
    const bar = p.locator('[data-screen="sign-in"] [data-part="dictation-message"]');
    await bar.getByText("🔒 You're not signed in. Please sign in to use Quillbrook.").waitFor();
    const names = (await calls(p)).map((c) => c.cmd);
    expect(names).toContain('abort_recording');
    expect(names).not.toContain('stop_and_transcribe');
    expect(names).toContain('plugin:window|show');
    expect((await callsOf(p, 'notify_overlay')).at(-1)).toEqual({ state: 'error' });
    // The next press clears the message.
    await dispatchEvent(p, 'recording-started', null);
    await bar.waitFor({ state: 'detached' });
    await expectClean(p);
  });

  it('a spoken route switches the view; a failure shows its message with a way to dismiss it', async () => {
    const routed = await openSignedIn(undefined, dictationAnswers({ text: 'Open settings.', language: 'en', audio_path: null }));
    await hold(routed);
    await routed.waitForSelector('[data-layer="Workspace"] [data-page="settings"]');
    await routed.getByText('▸ Voice command — opening settings').waitFor();
    expect((await calls(routed)).map((c) => c.cmd)).not.toContain('paste_text');

    const expired = await openSignedIn(undefined, { ...dictationAnswers(null), stop_and_transcribe: refuse('session-expired') });
    await hold(expired);
    const bar = expired.locator('[data-part="dictation-message"]');
    await bar.getByText('🔄 Your session expired — please sign in again.').waitFor();
    await expired.getByRole('button', { name: 'Dismiss dictation message' }).click();
    await bar.waitFor({ state: 'detached' });
  });
});

describe('insights screen', () => {
  // Pixels whose channels differ by more than 48 count as different; fonts
  // may antialias a little differently between Chromium builds.
  async function differingShare(p: Page, a: Buffer, b: Buffer): Promise<number> {
    return p.evaluate(
      async ([x, y]) => {
        const decode = async (b64: string) => {
          const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
          const c = new OffscreenCanvas(bmp.width, bmp.height);
          const g = c.getContext('2d')!;
          g.drawImage(bmp, 0, 0);
          return { w: bmp.width, h: bmp.height, d: g.getImageData(0, 0, bmp.width, bmp.height).data };
        };
        const [i, j] = [await decode(x), await decode(y)];
        if (i.w !== j.w || i.h !== j.h) return 1;
        let diff = 0;
        for (let k = 0; k < i.d.length; k += 4) {
          if ([0, 1, 2, 3].some((o) => Math.abs(i.d[k + o] - j.d[k + o]) > 48)) diff++;
        }
        return diff / (i.w * i.h);
      },
      [a.toString('base64'), b.toString('base64')] as const,
    );
  }

  it('draws the eight-week filler trend from the native history and the stand-in meeting rows', async () => {
    await context.clock.setFixedTime(new Date('2026-03-04T12:00:00Z'));
    const email = 'insights@example.test';
    const { user } = standin.mintSession(email);
    const meeting = (occurred_at: string, rate: number) => ({
      user_id: user.id,
      module: 'quorvel',
      event_type: 'meeting',
      occurred_at,
      duration_sec: 1800,
      metrics: { owner_word_count: 900, talk_time_ratio: 0.4, speech_intelligence: { filler_words: { total: 20, rate_per_100: rate } } },
      source_ref: `m-${occurred_at}`,
    });
    standin.insertRows('gryft_events', [
      meeting('2026-01-20T10:00:00Z', 3.1),
      meeting('2026-02-03T10:00:00Z', 2.4),
      meeting('2026-02-10T10:00:00Z', 2.9),
      meeting('2026-03-03T10:00:00Z', 1.8),
    ]);
    const mondays = ['2026-01-12', '2026-01-19', '2026-01-26', '2026-02-02', '2026-02-09', '2026-02-16', '2026-02-23', '2026-03-02'];
    const rates = [4.2, 3.6, null, 2.9, 3.3, 2.1, 2.5, 1.9];
    const week = (i: number) => ({
      week_start: mondays[i],
      metrics: {
        total_words: rates[i] === null ? 0 : 800,
        total_sessions: rates[i] === null ? 0 : 40,
        speech_intelligence: { filler_words: { total: 10, rate_per_100: rates[i] ?? 0, breakdown: { um: 6, like: 4 } }, vocabulary: { total_words: rates[i] === null ? 0 : 800 } },
      },
    });
    const p = await openSignedIn(email, {
      compute_gryft_snapshot: week(7),
      get_gryft_history: mondays.map((_, i) => week(i)),
    });
    await p.emulateMedia({ reducedMotion: 'reduce' });
    await p.click('nav [data-view="gryft"]');
    const chart = p.locator('[data-active="true"] [data-chart="trend"]');
    await chart.waitFor();
    await p.locator('[data-active="true"] [data-series="Meetings"] circle').nth(3).waitFor();
    expect(await p.locator('[data-active="true"] [data-series="Dictation"] circle').count()).toBe(7);
    expect(await p.locator('[data-active="true"] [data-series="Dictation"] polyline').count()).toBe(2);
    expect(await p.locator('[data-active="true"] [data-lead]').textContent()).toBe(
      'This week you spoke 1,700 words in 30 minutes of dictation and meetings.',
    );
    expect(await calls(p)).toContainEqual({ cmd: 'get_gryft_history', args: { weeks: 8 } });
    const shot = await chart.screenshot();
    const reference = path.join(import.meta.dirname, 'reference/insights-trend.png');
    if (process.env.QBK_UPDATE_REFERENCE || !existsSync(reference)) {
      mkdirSync(path.dirname(reference), { recursive: true });
      writeFileSync(reference, shot);
    }
    expect(await differingShare(p, shot, readFileSync(reference))).toBeLessThan(0.01);
    await expect
      .poll(() => standin.rows('gryft_snapshots').filter((r) => r.user_id === user.id))
      .toMatchObject([{ week_start: '2026-03-02', source: 'nolt', metrics: week(7).metrics }]);
    await expectClean(p);
  });
});
