// The hosted auth and database service, one client per page.
//
// Only the main window refreshes the session. A refresh rotates the refresh
// token, so two pages refreshing the same session would sign each other out;
// the copilot windows therefore never refresh: they read the tokens the main
// window keeps in the native settings (load_config), and read them again when
// the access token runs out. Their client sends that access token with every
// request and has no auth API of its own.
import { createClient, isAuthApiError, isAuthError, isAuthRetryableFetchError, type Session, type SupabaseClient, type User } from '@supabase/supabase-js';
import { command, errorText, isInShell, windowLabel } from '../shell';
import { endpoints } from '../config/endpoints';

/** How a page's client treats the session: "refresher" (main window, browser) or "reader" (every other window). */
export type SessionRole = 'refresher' | 'reader';

export interface HostedConfig {
  url: string;
  anonKey: string;
  role: SessionRole;
  /** Where a reader gets fresh tokens; defaults to the native settings. */
  readNativeTokens?: () => Promise<NativeTokens | null>;
}

export interface NativeTokens {
  accessToken: string;
  refreshToken: string;
}

export interface RefreshResult {
  session: Session | null;
  error: string | null;
  /**
   * The service could not be asked (no network, or it failed on its side):
   * the session may be good all the same, and `session` is the one held.
   */
  unreachable?: boolean;
}

/** One page's client together with the session it holds. */
export interface HostedPage {
  readonly client: SupabaseClient;
  readonly role: SessionRole;
  /** The session as this page holds it, without refreshing. */
  currentSession(): Session | null;
  /** Refresher: a token refresh. Reader: the native tokens read again. */
  refreshSession(): Promise<RefreshResult>;
  /** Takes a saved access and refresh token as this page's session. */
  adoptSession(accessToken: string, refreshToken: string): Promise<RefreshResult>;
  /**
   * The saved tokens at start. Refresher: held at once as a session read from
   * the access token, then confirmed with the service. Resolves with the
   * confirmed session; with `unreachable` when the service could not be
   * asked (the tokens stay held, unconfirmed, until confirmSavedSession gets
   * an answer); or with the service's refusal (nothing is held then).
   * Reader: as adoptSession.
   */
  resumeSavedSession(accessToken: string, refreshToken: string): Promise<RefreshResult>;
  /**
   * Asks the service again about the held unconfirmed tokens (one request at
   * a time; callers share it). Without unconfirmed tokens: the held session.
   */
  confirmSavedSession(): Promise<RefreshResult>;
  /**
   * Signs this page out, local first: the page and its client drop the
   * session at once (the client announces SIGNED_OUT), then the service is
   * asked to end the session, best effort: offline or a failing service
   * leaves the page signed out all the same. Resolves after that call.
   */
  forgetSession(): Promise<void>;
}

// --- JWT claims (unverified: the service checks the signature on every call) ---

export interface AccessClaims {
  sub?: string;
  exp?: number;
  email?: string;
  [key: string]: unknown;
}

export function decodeJwtClaims(token: string): AccessClaims | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = b64 + '='.repeat((4 - (b64.length % 4)) % 4);
    const bin = atob(padded);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder().decode(bytes));
    return claims && typeof claims === 'object' ? (claims as AccessClaims) : null;
  } catch {
    return null;
  }
}

/** Seconds of validity the access token has left (whole seconds), or null when it cannot be read. */
export function secondsLeft(accessToken: string, nowMs: number = Date.now()): number | null {
  const exp = decodeJwtClaims(accessToken)?.exp;
  if (typeof exp !== 'number' || !Number.isFinite(exp)) return null;
  return exp - Math.floor(nowMs / 1000);
}

function sessionFromTokens(accessToken: string, refreshToken: string): Session | null {
  const claims = decodeJwtClaims(accessToken);
  if (!claims || typeof claims.sub !== 'string' || typeof claims.exp !== 'number') return null;
  const user = {
    id: claims.sub,
    email: typeof claims.email === 'string' ? claims.email : undefined,
    aud: typeof claims.aud === 'string' ? claims.aud : 'authenticated',
    role: typeof claims.role === 'string' ? claims.role : undefined,
    app_metadata: (claims.app_metadata as User['app_metadata']) ?? {},
    user_metadata: (claims.user_metadata as User['user_metadata']) ?? {},
    created_at: '',
  } as User;
  return {
    access_token: accessToken,
    refresh_token: refreshToken,
    token_type: 'bearer',
    expires_at: claims.exp,
    expires_in: Math.max(0, claims.exp - Math.floor(Date.now() / 1000)),
    user,
  };
}

/**
 * Whether a failed auth call leaves the session's fate open: the service was
 * not reached, timed out, was overloaded or failed on its side. Any other
 * answer (a refused refresh token, an unknown user, an unreadable token) is
 * the service saying the session is over.
 */
export function serviceUnreachable(error: unknown): boolean {
  if (!isAuthError(error)) return true;
  if (isAuthRetryableFetchError(error)) return true;
  if (isAuthApiError(error)) return error.status >= 500 || error.status === 408 || error.status === 429;
  // A reply that is not the service's JSON (a captive portal, a proxy's page).
  return error.name === 'AuthUnknownError';
}

// --- native tokens (copilot windows) ---

export async function readNativeTokens(): Promise<NativeTokens | null> {
  if (!isInShell()) return null;
  try {
    const cfg = await command('load_config');
    const accessToken = typeof cfg?.saved_access_token === 'string' ? cfg.saved_access_token : '';
    const refreshToken = typeof cfg?.saved_refresh_token === 'string' ? cfg.saved_refresh_token : '';
    return accessToken && refreshToken ? { accessToken, refreshToken } : null;
  } catch (e) {
    console.warn('[supabase] could not read the saved sign-in:', errorText(e));
    return null;
  }
}

// --- the two kinds of page ---

function refresherPage(cfg: HostedConfig): HostedPage {
  const client = createClient(cfg.url, cfg.anonKey, {
    auth: {
      autoRefreshToken: true,
      persistSession: false,
      detectSessionInUrl: false,
      flowType: 'pkce',
    },
  });
  let held: Session | null = null;
  // Saved tokens the service has not confirmed yet (it could not be reached):
  // `held` is then the session read from the access token, and the client
  // itself has none until a confirmation succeeds.
  let unconfirmed: NativeTokens | null = null;
  let confirming: Promise<RefreshResult> | null = null;
  // Tracking the session from the auth events (instead of auth.getSession)
  // keeps reads free of the client's own early refresh, so the 60 s rule of
  // getValidSession is the one that decides.
  client.auth.onAuthStateChange((_event, session) => {
    held = session;
  });

  const confirm = (): Promise<RefreshResult> => {
    if (!unconfirmed) return Promise.resolve({ session: held, error: held ? null : 'no session' });
    if (confirming) return confirming;
    const tokens = unconfirmed;
    const attempt = (async (): Promise<RefreshResult> => {
      try {
        const { data, error } = await client.auth.setSession({ access_token: tokens.accessToken, refresh_token: tokens.refreshToken });
        // A sign-out (or a new sign-in) while the call ran decides instead.
        if (unconfirmed !== tokens) return { session: held, error: held ? null : 'no session' };
        if (error && serviceUnreachable(error)) return { session: held, error: error.message, unreachable: true };
        unconfirmed = null;
        if (error || !data.session) {
          held = null;
          return { session: null, error: error?.message ?? 'no session' };
        }
        held = data.session;
        return { session: data.session, error: null };
      } catch (e) {
        return { session: held, error: errorText(e), unreachable: true };
      }
    })();
    confirming = attempt;
    void attempt.finally(() => {
      if (confirming === attempt) confirming = null;
    });
    return attempt;
  };

  return {
    client,
    role: 'refresher',
    currentSession: () => held,
    async refreshSession() {
      if (unconfirmed) return confirm();
      const { data, error } = await client.auth.refreshSession();
      if (error) return serviceUnreachable(error) ? { session: null, error: error.message, unreachable: true } : { session: null, error: error.message };
      if (data.session) held = data.session;
      return { session: data.session, error: data.session ? null : 'no session' };
    },
    resumeSavedSession(accessToken, refreshToken) {
      unconfirmed = { accessToken, refreshToken };
      confirming = null;
      held = sessionFromTokens(accessToken, refreshToken);
      return confirm();
    },
    confirmSavedSession: confirm,
    async adoptSession(accessToken, refreshToken) {
      const { data, error } = await client.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
      if (error) return { session: null, error: error.message };
      if (data.session) held = data.session;
      return { session: data.session, error: data.session ? null : 'no session' };
    },
    async forgetSession() {
      const accessToken = held?.access_token ?? null;
      held = null;
      unconfirmed = null;
      await dropClientSession(client);
      if (!accessToken) return;
      try {
        const { error } = await client.auth.admin.signOut(accessToken, 'local');
        if (error) console.warn('[auth] the service did not end the session:', error.message);
      } catch (e) {
        console.warn('[auth] the service did not end the session:', errorText(e));
      }
    },
  };
}

// The client's own signOut asks the service first and keeps the session when
// that call fails (offline, 5xx), so a failed sign-out would leave the client
// refreshing a session the user gave up. Its session removal is the same step
// signOut takes after a successful call, without the call.
async function dropClientSession(client: SupabaseClient): Promise<void> {
  const auth = client.auth as unknown as { _removeSession?: () => Promise<void> };
  if (typeof auth._removeSession === 'function') {
    await auth._removeSession();
    return;
  }
  const { error } = await client.auth.signOut({ scope: 'local' });
  if (error) console.warn('[auth] sign-out failed:', error.message);
}

function readerPage(cfg: HostedConfig): HostedPage {
  let held: Session | null = null;
  const readTokens = cfg.readNativeTokens ?? readNativeTokens;
  const client = createClient(cfg.url, cfg.anonKey, {
    // Requests carry whatever token this page holds; the client never
    // refreshes it (the main window does, and saves the result natively).
    accessToken: async () => held?.access_token ?? null,
  });
  const adopt = (accessToken: string, refreshToken: string): RefreshResult => {
    const session = sessionFromTokens(accessToken, refreshToken);
    if (!session) return { session: null, error: 'The saved access token could not be read' };
    held = session;
    return { session, error: null };
  };
  return {
    client,
    role: 'reader',
    currentSession: () => held,
    async refreshSession() {
      const tokens = await readTokens();
      if (!tokens) {
        // Signed out in the main window: what this page held is over too.
        held = null;
        return { session: null, error: 'No saved sign-in' };
      }
      const result = adopt(tokens.accessToken, tokens.refreshToken);
      if (!result.session) return result;
      const left = secondsLeft(tokens.accessToken);
      if (left === null || left <= 0) return { session: null, error: 'The saved sign-in has expired' };
      return result;
    },
    async adoptSession(accessToken, refreshToken) {
      return adopt(accessToken, refreshToken);
    },
    async resumeSavedSession(accessToken, refreshToken) {
      return adopt(accessToken, refreshToken);
    },
    async confirmSavedSession() {
      return { session: held, error: held ? null : 'no session' };
    },
    async forgetSession() {
      held = null;
    },
  };
}

export function createHostedPage(cfg: HostedConfig): HostedPage {
  return cfg.role === 'refresher' ? refresherPage(cfg) : readerPage(cfg);
}

/** The role of this page: the main window (or a plain browser) refreshes, every other window reads. */
export function pageSessionRole(): SessionRole {
  return !isInShell() || windowLabel() === 'main' ? 'refresher' : 'reader';
}

// The page's own client, made when this chunk loads.
const ep = endpoints();
export const hostedPage: HostedPage = createHostedPage({ url: ep.hostedUrl, anonKey: ep.hostedAnonKey, role: pageSessionRole() });
export const hostedClient: SupabaseClient = hostedPage.client;

/**
 * The current session, refreshed first when its access token has 60 s or
 * less left (or cannot be read); null when signed out or when the service
 * refused the refresh. When the service cannot be reached the session is kept
 * and answered as it is: the caller's own request then says what is wrong
 * (no connection) instead of the user being told to sign in again.
 *
 * A reader (a copilot window) answers the main window's saved sign-in as it
 * is now: the page lives on from one interview to the next, and what it read
 * at its start (nobody yet, or an account signed out since) is not who is
 * signed in at the time of the call.
 */
export async function getValidSession(page: HostedPage = hostedPage, nowMs: () => number = Date.now): Promise<Session | null> {
  if (page.role === 'reader') {
    try {
      const { session, error } = await page.refreshSession();
      if (!session) console.warn('[supabase] no saved sign-in to read:', error ?? 'no session');
      return session;
    } catch (e) {
      console.warn('[supabase] the saved sign-in could not be read:', errorText(e));
      return null;
    }
  }
  const session = page.currentSession();
  if (!session) return null;
  const left = secondsLeft(session.access_token, nowMs());
  if (left !== null && left > 60) return session;
  console.log('[supabase] access token expired or expiring soon, refreshing...');
  try {
    const { session: fresh, error, unreachable } = await page.refreshSession();
    if (unreachable) {
      console.warn('[supabase] session refresh could not reach the service:', error ?? 'no answer');
      return page.currentSession();
    }
    if (error || !fresh) {
      console.warn('[supabase] session refresh failed:', error ?? 'no session');
      return null;
    }
    console.log('[supabase] session refreshed successfully');
    return fresh;
  } catch (e) {
    console.warn('[supabase] session refresh failed:', errorText(e));
    return null;
  }
}

/**
 * Copilot windows: takes the saved sign-in of the main window as this page's
 * session, once, when the page has none yet. Failures are logged only.
 */
export async function hydrateSessionFromNative(page: HostedPage = hostedPage): Promise<Session | null> {
  if (page.currentSession()) return page.currentSession();
  try {
    const tokens = await readNativeTokens();
    if (!tokens) return null;
    const { session, error } = await page.adoptSession(tokens.accessToken, tokens.refreshToken);
    if (error) console.warn('[copilot] supabase session hydration failed:', error);
    return session;
  } catch (e) {
    console.warn('[copilot] supabase session hydration failed:', errorText(e));
    return null;
  }
}
