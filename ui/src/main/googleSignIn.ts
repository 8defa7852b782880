// One Google sign-in through the hosted auth service and the native loopback
// receiver: the native side listens on 127.0.0.1, opens the checked address
// in the browser and reports what comes back as events; this page drives the
// rest, the PKCE code exchange included (the hosted client keeps the verifier).
import type { Session, User } from '@supabase/supabase-js';
import { command, errorText, safeListen } from '../shell';
import type { ShellEvent } from '../shell';
import { endpoints, hostedClient } from '../ui';

export type SignInProgress =
  | { stage: 'browser'; url: string; openFailed?: boolean }
  | { stage: 'exchanging' };

export class GoogleSignInCancelled extends Error {
  constructor() {
    super('Google sign-in cancelled');
    this.name = 'GoogleSignInCancelled';
  }
}
export class GoogleSignInTimeout extends Error {
  constructor() {
    super('Google sign-in timed out');
    this.name = 'GoogleSignInTimeout';
  }
}

export const UNEXPECTED_ADDRESS = 'Google sign-in returned an unexpected address. Please try again.';
export const SIGN_IN_TIME_LIMIT_MS = 300_000;
const AUTHORIZE_PATH = '/auth/v1/authorize';

/** What one flight needs of the world; tests pass their own. */
export interface GoogleSignInDeps {
  command(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (e: ShellEvent<T>) => void): () => void;
  authorizeUrl(redirectTo: string): Promise<{ url: string | null; error: string | null }>;
  exchangeCode(code: string): Promise<{ session: Session | null; user: User | null; error: string | null }>;
  hostedUrl: string;
  backendUrl: string;
  fetch: typeof fetch;
  timeLimitMs: number;
}

/** pure. The address check of step 6: the hosted project's authorize path for Google, no credentials. */
export function isExpectedAuthorizeUrl(url: string, hostedUrl: string): boolean {
  let u: URL;
  let project: URL;
  try {
    u = new URL(url);
    project = new URL(hostedUrl);
  } catch {
    return false;
  }
  return (
    u.origin === project.origin &&
    u.pathname === AUTHORIZE_PATH &&
    u.username === '' &&
    u.password === '' &&
    u.searchParams.get('provider') === 'google'
  );
}

export function createGoogleSignIn(deps: GoogleSignInDeps) {
  let inFlight: Promise<User> | null = null;

  async function flight(onProgress?: (p: SignInProgress) => void): Promise<User> {
    let failure: Error | null = null;
    let failWaiters: Array<(e: Error) => void> = [];
    const recordFailure = (e: Error) => {
      const first = failure === null;
      failure = e;
      if (first) for (const w of failWaiters) w(e);
      failWaiters = [];
    };
    // Every wait races the failure slot: the first failure ends it at once.
    const race = <T>(p: Promise<T>): Promise<T> =>
      failure
        ? Promise.reject(failure)
        : new Promise<T>((resolve, reject) => {
            failWaiters.push(reject);
            p.then(resolve, reject);
          });

    let resolveCode!: (code: string) => void;
    const codePromise = new Promise<string>((r) => (resolveCode = r));
    let unsubs: Array<() => void> = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cleanUp = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      for (const u of unsubs) u();
      unsubs = [];
    };

    try {
      unsubs.push(deps.listen<{ code?: string }>('oauth-callback', (e) => resolveCode(String(e.payload?.code ?? ''))));
      unsubs.push(deps.listen('oauth-cancelled', () => recordFailure(new GoogleSignInCancelled())));
      unsubs.push(deps.listen('oauth-timeout', () => recordFailure(new GoogleSignInTimeout())));
      unsubs.push(
        deps.listen<{ message?: string }>('oauth-error', (e) => recordFailure(new Error(String(e.payload?.message ?? '')))),
      );

      const started = (await race(deps.command('start_oauth_loopback'))) as { port: number; state: string };
      timer = setTimeout(() => recordFailure(new GoogleSignInTimeout()), deps.timeLimitMs);

      // The receiver serves its page only to the redirect that carries its state.
      const redirectTo = `http://127.0.0.1:${started.port}/cb?state=${encodeURIComponent(started.state)}`;
      const { url, error } = await race(deps.authorizeUrl(redirectTo));
      if (error || !url) throw new Error(error || 'Could not start Google OAuth');
      if (!isExpectedAuthorizeUrl(url, deps.hostedUrl)) throw new Error(UNEXPECTED_ADDRESS);

      onProgress?.({ stage: 'browser', url });
      try {
        await race(deps.command('open_oauth_authorize_url', { url }));
      } catch (e) {
        if (failure) throw failure;
        void e;
        onProgress?.({ stage: 'browser', url, openFailed: true });
      }

      const code = await race(codePromise);
      cleanUp();
      onProgress?.({ stage: 'exchanging' });

      const exchanged = await deps.exchangeCode(code);
      if (exchanged.error || !exchanged.user) throw new Error(exchanged.error || 'Could not finish Google sign-in');
      const token = exchanged.session?.access_token;
      if (token) consolidate(token);
      return exchanged.user;
    } finally {
      cleanUp();
      await Promise.allSettled([deps.command('cancel_oauth_loopback'), deps.command('hide_oauth_hint_window')]);
    }
  }

  // Fire and forget: the backend links the Google identity to an existing
  // account; nothing waits for it and its failure is ignored.
  function consolidate(accessToken: string) {
    const abort = new AbortController();
    const stop = setTimeout(() => abort.abort(), 10_000);
    deps
      .fetch(`${deps.backendUrl}/api/auth/consolidate-google`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Access-Token': accessToken },
        signal: abort.signal,
      })
      .catch(() => {})
      .finally(() => clearTimeout(stop));
  }

  return function googleSignIn(onProgress?: (p: SignInProgress) => void): Promise<User> {
    if (inFlight) return inFlight;
    const p = flight(onProgress).finally(() => {
      if (inFlight === p) inFlight = null;
    });
    inFlight = p;
    return p;
  };
}

/** The main window's sign-in with the page's own shell, hosted client and endpoints. */
export const googleSignIn = createGoogleSignIn({
  command: (name, args) => command(name as never, args as never),
  listen: (event, handler) => safeListen(event, handler),
  async authorizeUrl(redirectTo) {
    try {
      const { data, error } = await hostedClient.auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo, skipBrowserRedirect: true, queryParams: { prompt: 'select_account' } },
      });
      return { url: data?.url ?? null, error: error ? error.message || 'Could not start Google OAuth' : null };
    } catch (e) {
      return { url: null, error: errorText(e) };
    }
  },
  async exchangeCode(code) {
    try {
      const { data, error } = await hostedClient.auth.exchangeCodeForSession(code);
      return { session: data?.session ?? null, user: data?.user ?? null, error: error ? error.message || null : null };
    } catch (e) {
      return { session: null, user: null, error: errorText(e) };
    }
  },
  get hostedUrl() {
    return endpoints().hostedUrl;
  },
  get backendUrl() {
    return endpoints().backendUrl;
  },
  fetch: (...a) => fetch(...a),
  timeLimitMs: SIGN_IN_TIME_LIMIT_MS,
});
