import { existsSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { calls, installRelay, openWindow, refuse, violations } from './fakeBridge';
import { servePages, type PageServer } from './server';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

const dist = path.resolve(import.meta.dirname, '../../dist');
const CHROMIUM = process.env.QBK_CHROMIUM ?? '/usr/bin/chromium';

let browser: Browser;
let server: PageServer;
let standin: {
  url: string;
  anonKey: string;
  mintSession(email: string, o?: { expiresIn?: number }): { access_token: string; refresh_token: string };
  requests(): { path: string }[];
  close(): Promise<void>;
};
let context: BrowserContext;
let pageErrors: string[];
let failedRequests: string[];

beforeAll(async () => {
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error(`no build in ${dist}: run npm run build first`);
  standin = await startStandin({ port: 0 });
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

const open = (file: string, label: string, answers?: Record<string, unknown>) =>
  openWindow(context, `${server.url}/${file}`, {
    label,
    answers,
    endpoints: { auth_url: standin.url, auth_anon_key: standin.anonKey, backend_url: 'http://127.0.0.1:9' },
  });

const dataTheme = (p: Page) => p.evaluate(() => document.documentElement.getAttribute('data-theme'));

async function expectClean(p: Page) {
  expect(await violations(p)).toEqual([]);
  expect(pageErrors).toEqual([]);
  expect(failedRequests).toEqual([]);
}

describe('the three pages under the shell policy', () => {
  it.each([
    { file: 'index.html', label: 'main', selector: 'header nav [data-screen]' },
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
    await unknown.waitForSelector('header nav');
    expect(pageErrors).toEqual([]);
  });
});

describe('theme across windows', () => {
  it('a change in main repaints overlay and copilot; only main changes its native frame', async () => {
    const main = await open('index.html', 'main');
    const overlay = await open('overlay.html', 'overlay');
    const copilot = await open('copilot.html', 'copilot');
    for (const p of [main, overlay, copilot]) expect(await dataTheme(p)).toBe('dark');

    await main.click('[data-action="toggle-theme"]');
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
      expect((await calls(p)).filter((c) => c.cmd.startsWith('plugin:window|'))).toEqual([]);
    }
    // The choice is stored for windows opened later.
    const later = await open('copilot.html', 'copilot-2');
    expect(await dataTheme(later)).toBe('light');
    await expectClean(main);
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
    const main = await open('index.html', 'main');
    const order = ['quorvel', 'nolt', 'gryft', 'pravoss', 'nolt', 'quorvel'];
    const titles: Record<string, string> = {
      nolt: 'Dictation history',
      quorvel: 'Meetings',
      pravoss: 'Interview practice',
      gryft: 'Usage insights',
    };
    for (const id of order) {
      await main.click(`[data-screen="${id}"]`);
      await main.getByRole('heading', { name: titles[id], exact: true }).waitFor();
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
    await copilot.getByText('Signed in.').waitFor();
    expect(standin.requests().slice(before).filter((r) => r.path.startsWith('/auth/'))).toEqual([]);
    expect((await calls(copilot)).map((c) => c.cmd)).toContain('load_config');
    await expectClean(copilot);
  });

  it('a clone, refused load_config, stays signed out', async () => {
    const clone = await open('copilot.html', 'copilot-2', { load_config: refuse('This action is not available from this window.') });
    await clone.getByText('Not signed in.').waitFor();
  });
});
