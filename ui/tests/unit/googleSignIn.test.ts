// One Google sign-in flight against a scripted shell and hosted client: the
// events, the address check, the single flight, the time limit, and the
// clean-up after every outcome.
import { describe, expect, it } from 'vitest';
import {
  createGoogleSignIn,
  GoogleSignInCancelled,
  GoogleSignInTimeout,
  isExpectedAuthorizeUrl,
  UNEXPECTED_ADDRESS,
  type GoogleSignInDeps,
  type SignInProgress,
} from '../../src/main/googleSignIn';
import type { ShellEvent } from '../../src/shell';

const HOSTED = 'https://project.hosted.test';
const GOOD_URL = `${HOSTED}/auth/v1/authorize?provider=google&redirect_to=x`;

function harness(over: Partial<GoogleSignInDeps> = {}, opts: { openFails?: boolean; url?: string } = {}) {
  const calls: { name: string; args?: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  const fetches: { url: string; init?: RequestInit }[] = [];
  const redirects: string[] = [];
  const deps: GoogleSignInDeps = {
    async command(name, args) {
      calls.push({ name, args });
      if (name === 'start_oauth_loopback') return { port: 5123, state: 'st/1' };
      if (name === 'open_oauth_authorize_url' && opts.openFails) throw 'opener failed: no handler';
      return null;
    },
    listen(event, handler) {
      handlers.set(event, handler as (e: ShellEvent<unknown>) => void);
      return () => handlers.delete(event);
    },
    async authorizeUrl(redirectTo) {
      redirects.push(redirectTo);
      return { url: opts.url ?? GOOD_URL, error: null };
    },
    async exchangeCode(code) {
      return {
        session: { access_token: `access-for-${code}` } as never,
        user: { id: 'u1', email: 'g@example.test' } as never,
        error: null,
      };
    },
    hostedUrl: HOSTED,
    backendUrl: 'https://api.test',
    fetch: (async (url: string, init?: RequestInit) => {
      fetches.push({ url, init });
      return new Response(null);
    }) as never,
    timeLimitMs: 5000,
    ...over,
  };
  const fire = (event: string, payload: unknown = null) => handlers.get(event)?.({ event, payload } as ShellEvent<unknown>);
  const until = async (cond: () => boolean) => {
    for (let i = 0; i < 200 && !cond(); i += 1) await new Promise((r) => setTimeout(r, 5));
    expect(cond()).toBe(true);
  };
  const opened = () => calls.some((c) => c.name === 'open_oauth_authorize_url');
  const endedWithCleanUp = () => {
    const names = calls.map((c) => c.name);
    expect(names.slice(-2).sort()).toEqual(['cancel_oauth_loopback', 'hide_oauth_hint_window']);
    expect(handlers.size).toBe(0);
  };
  return { deps, calls, fire, until, opened, endedWithCleanUp, fetches, redirects, handlers };
}

describe('google sign-in', () => {
  it('delivers the user once for two callers, exchanges the code and consolidates', async () => {
    const h = harness();
    const signIn = createGoogleSignIn(h.deps);
    const progress: SignInProgress[] = [];
    const a = signIn((p) => progress.push(p));
    const b = signIn(() => progress.push({ stage: 'exchanging' }));
    await h.until(h.opened);
    expect(h.redirects).toEqual(['http://127.0.0.1:5123/cb?state=st%2F1']);
    expect(h.calls.filter((c) => c.name === 'open_oauth_authorize_url')[0].args).toEqual({ url: GOOD_URL });
    h.fire('oauth-callback', { code: 'c1' });
    const [ua, ub] = await Promise.all([a, b]);
    expect(ua).toBe(ub);
    expect(ua.email).toBe('g@example.test');
    expect(progress).toEqual([{ stage: 'browser', url: GOOD_URL }, { stage: 'exchanging' }]);
    expect(h.calls.filter((c) => c.name === 'start_oauth_loopback')).toHaveLength(1);
    h.endedWithCleanUp();
    expect(h.fetches).toHaveLength(1);
    expect(h.fetches[0].url).toBe('https://api.test/api/auth/consolidate-google');
    expect(h.fetches[0].init?.method).toBe('POST');
    expect(h.fetches[0].init?.headers).toEqual({ 'Content-Type': 'application/json', 'X-Access-Token': 'access-for-c1' });
    expect(h.fetches[0].init?.body).toBeUndefined();
  });

  it.each([
    ['cancel', 'oauth-cancelled', null, GoogleSignInCancelled],
    ['native time-out', 'oauth-timeout', null, GoogleSignInTimeout],
    ['browser error', 'oauth-error', { message: 'Google sign-in was declined. You can try again.' }, Error],
  ])('%s ends the flight with its failure', async (_, event, payload, kind) => {
    const h = harness();
    const flight = createGoogleSignIn(h.deps)();
    await h.until(h.opened);
    h.fire(event, payload);
    const e = await flight.catch((x) => x);
    expect(e).toBeInstanceOf(kind);
    if (payload) expect(e.message).toBe('Google sign-in was declined. You can try again.');
    h.endedWithCleanUp();
  });

  it('times out on its own clock even when the receiver says nothing', async () => {
    const h = harness({ timeLimitMs: 30 });
    const e = await createGoogleSignIn(h.deps)().catch((x) => x);
    expect(e).toBeInstanceOf(GoogleSignInTimeout);
    h.endedWithCleanUp();
  });

  it('keeps waiting when the browser cannot be opened', async () => {
    const h = harness({}, { openFails: true });
    const progress: SignInProgress[] = [];
    const flight = createGoogleSignIn(h.deps)((p) => progress.push(p));
    await h.until(() => progress.length === 2);
    expect(progress[1]).toEqual({ stage: 'browser', url: GOOD_URL, openFailed: true });
    h.fire('oauth-callback', { code: 'late' });
    expect((await flight).id).toBe('u1');
  });

  it.each([
    `https://evil.test/auth/v1/authorize?provider=google`,
    `https://user:pw@project.hosted.test/auth/v1/authorize?provider=google`,
    `${HOSTED}/auth/v1/authorize?provider=github`,
    `${HOSTED}/auth/v1/authorize/?provider=google`,
  ])('refuses the unexpected address %s', async (url) => {
    const h = harness({}, { url });
    const e = await createGoogleSignIn(h.deps)().catch((x) => x);
    expect(e.message).toBe(UNEXPECTED_ADDRESS);
    expect(h.opened()).toBe(false);
    h.endedWithCleanUp();
  });

  it('a failed exchange or start gives its own text; a cancel during the exchange changes nothing', async () => {
    let release!: () => void;
    const h = harness({
      exchangeCode: () =>
        new Promise((r) => (release = () => r({ session: null, user: null, error: null }))),
    });
    const flight = createGoogleSignIn(h.deps)();
    await h.until(h.opened);
    h.fire('oauth-callback', { code: 'c' });
    await h.until(() => release !== undefined);
    h.fire('oauth-cancelled');
    release();
    expect((await flight.catch((x) => x)).message).toBe('Could not finish Google sign-in');

    const refused = harness({
      command: async (name) => {
        if (name === 'start_oauth_loopback') throw 'bind failed: address in use';
        return null;
      },
    });
    expect(await createGoogleSignIn(refused.deps)().catch((x) => x)).toBe('bind failed: address in use');
  });

  it('checks the address as the hosted project names it', () => {
    expect(isExpectedAuthorizeUrl(GOOD_URL, HOSTED)).toBe(true);
    expect(isExpectedAuthorizeUrl('http://127.0.0.1:9/auth/v1/authorize?provider=google', 'http://127.0.0.1:9')).toBe(true);
    expect(isExpectedAuthorizeUrl('not a url', HOSTED)).toBe(false);
  });
});
