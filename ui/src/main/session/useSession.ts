// The signed-in user of the main window: restored at start from the tokens
// the native settings keep, saved again through `save_session` on every auth
// event, refreshed while someone is signed in (every SESSION_REFRESH_MS and
// on "interview-session-expired"), and signed out locally first. Also the
// credential storage failure the banner shows.
//
// A start without the network (a login autostart before the Wi-Fi is up, a
// resume) keeps the saved session: the user is signed in from the tokens at
// once, and the service is asked again with backoff (and when the network
// comes back) until it answers. Only the service saying the session is over
// signs the user out.
//
// Every end of a session is one sign-out (endSession): the user's own, and
// the service's refusal of the session (a refresh token revoked or expired,
// found at start, by a confirmation or by a refresh). Each forgets the saved
// tokens and disconnects the calendar, whose connection is the account's.
import type { Session, User } from '@supabase/supabase-js';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText, isInShell, safeListen, type CommandResults } from '../../shell';
import { clearAccountCache, hostedClient, hostedPage, type RefreshResult } from '../../ui';
import { quietRefresh, SESSION_REFRESH_MS } from '../appState';

export const RESTORE_FAILED = 'Could not restore your sign-in. Please try again.';
export const CALENDAR_KEPT = 'Signed out, but Google Calendar could not be disconnected: ';

/** How long the start waits for the service to confirm the saved session before going on with it unconfirmed. */
export const RESTORE_WAIT_MS = 4_000;
/** The pauses between further confirmations of a saved session the service could not be asked about; the last repeats. */
export const CONFIRM_DELAYS_MS = [1_000, 2_000, 5_000, 10_000, 20_000, 30_000];

export interface ConfirmDeps {
  /** One confirmation (the page's confirmSavedSession). */
  confirm: () => Promise<RefreshResult>;
  /** A pause that may end early (the network came back). */
  pause: (ms: number) => Promise<void>;
  onConfirmed: (session: Session) => void;
  onRefused: (error: string) => void;
}

/**
 * Waits for the first confirmation of a saved session, then asks again after
 * each pause while the service cannot be reached, until it confirms or
 * refuses. Answers the function that stops it.
 */
export function keepConfirming(first: Promise<RefreshResult>, deps: ConfirmDeps, delays: readonly number[] = CONFIRM_DELAYS_MS): () => void {
  let stopped = false;
  void (async () => {
    let answer = await first;
    for (let i = 0; !stopped; i++) {
      if (!answer.unreachable) {
        if (answer.session) deps.onConfirmed(answer.session);
        else deps.onRefused(answer.error ?? 'no session');
        return;
      }
      await deps.pause(delays[Math.min(i, delays.length - 1)]);
      if (stopped) return;
      answer = await deps.confirm();
    }
  })();
  return () => {
    stopped = true;
  };
}

/** A pause that ends early when the page learns that the network is back. */
function pauseUntilOnline(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      window.removeEventListener('online', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    window.addEventListener('online', done);
  });
}

export interface MainSession {
  user: User | null;
  /** True until the start-up restore has ended. */
  restoring: boolean;
  /** Settles when the start-up restore has ended, whatever its outcome. */
  restoreEnded: Promise<void>;
  /** The credential storage failure, or "". */
  credentialError: string;
  /** The sign-in screen's success. */
  signedIn: (user: User) => void;
  /** Forgets the saved tokens, then tells the hosted service. */
  signOut: () => Promise<void>;
}

export function useSession(): MainSession {
  const [user, setUser] = useState<User | null>(null);
  const [restoring, setRestoring] = useState(true);
  const [credentialError, setCredentialError] = useState('');

  // A dictation released during the restore waits for it instead of being
  // told that nobody is signed in.
  const restoreEnded = useMemo(() => {
    let end!: () => void;
    const ended = new Promise<void>((resolve) => {
      end = resolve;
    });
    return { ended, end };
  }, []);

  // Local first: the saved tokens go and the sign-in screen shows before the
  // service hears of it, so an offline or failing service cannot leave the
  // user half signed in (workspace shown, tokens kept, dictation refused).
  // The calendar connection is the account's: it goes with it, or the next
  // account to sign in on this computer would see this one's events. The
  // announcements of one end share it (the client's SIGNED_OUT after the
  // user's sign-out); the next session's start clears it.
  const ending = useRef<Promise<void> | null>(null);
  const endSession = (): Promise<void> => {
    if (ending.current) return ending.current;
    ending.current = (async () => {
      clearAccountCache();
      setUser(null);
      if (!isInShell()) return;
      try {
        await command('save_session', { accessToken: '', refreshToken: '', email: '' });
        setCredentialError('');
      } catch (e) {
        setCredentialError(errorText(e));
      }
      try {
        await command('disconnect_calendar');
      } catch (e) {
        console.warn('[auth] the calendar stays connected:', errorText(e));
        setCredentialError(CALENDAR_KEPT + errorText(e));
      }
    })();
    return ending.current;
  };
  const sessionStarted = (next: User) => {
    ending.current = null;
    setUser(next);
  };

  // --- start-up ---
  useEffect(() => {
    let alive = true;
    let stopConfirming = () => {};

    const saveTokens = async (accessToken: string, refreshToken: string, email: string) => {
      if (!isInShell()) return;
      try {
        await command('save_session', { accessToken, refreshToken, email });
        if (alive) setCredentialError('');
      } catch (e) {
        if (alive) setCredentialError(errorText(e));
      }
    };
    const saveSession = (s: Session) => saveTokens(s.access_token, s.refresh_token ?? '', s.user?.email ?? '');

    const restore = async () => {
      try {
        let cfg: CommandResults['load_config'] | null = null;
        try {
          const raw = await command('load_config');
          cfg = raw && typeof raw === 'object' ? raw : null;
        } catch (e) {
          if (isInShell() && alive) setCredentialError(errorText(e));
        }
        const access = typeof cfg?.saved_access_token === 'string' ? cfg.saved_access_token : '';
        const refresh = typeof cfg?.saved_refresh_token === 'string' ? cfg.saved_refresh_token : '';
        if (access && refresh) {
          const first = hostedPage.resumeSavedSession(access, refresh);
          const answer = await Promise.race([first, new Promise<null>((r) => setTimeout(() => r(null), RESTORE_WAIT_MS))]);
          if (answer?.session && !answer.unreachable) {
            if (alive) {
              sessionStarted(answer.session.user);
              setRestoring(false);
            }
            return;
          }
          const kept = hostedPage.currentSession();
          if ((answer === null || answer.unreachable) && kept) {
            console.warn('[auth] the sign-in service did not answer; signed in with the saved session, asking again');
            if (!alive) return;
            sessionStarted(kept.user);
            setRestoring(false);
            stopConfirming = keepConfirming(first, {
              confirm: () => hostedPage.confirmSavedSession(),
              pause: pauseUntilOnline,
              onConfirmed: (session) => {
                console.log('[auth] the saved session is confirmed');
                if (alive) setUser(session.user);
              },
              onRefused: (error) => {
                console.warn('[auth] the service ended the saved session:', error);
                if (alive) void endSession();
              },
            });
            return;
          }
          if (answer && !answer.unreachable) {
            // The service refused the saved session: it is over.
            console.warn('[auth] the service ended the saved session:', answer.error ?? 'no session');
            if (!alive) return;
            setRestoring(false);
            await endSession();
            return;
          }
        }
        const { data } = await hostedClient.auth.getSession();
        const session = data.session;
        if (!alive) return;
        if (session) sessionStarted(session.user);
        else setUser(null);
        setRestoring(false);
        if (session) await saveSession(session);
      } catch (e) {
        console.warn('[auth] session restore failed:', errorText(e));
        if (!alive) return;
        setCredentialError(RESTORE_FAILED);
        setUser(null);
        setRestoring(false);
      } finally {
        restoreEnded.end();
      }
    };
    void restore();

    // The hosted client waits for this callback before its sign-in call
    // returns, so the tokens are stored by the time the sign-in screen
    // writes the rest of the settings record.
    const { data: sub } = hostedClient.auth.onAuthStateChange(async (event, session) => {
      // The start state is the restore's to decide: the client's own first
      // report knows nothing of the saved tokens (it keeps no session).
      if (!alive || event === 'INITIAL_SESSION') return;
      // The client signs out by itself when the service refuses a refresh
      // (the refresh token was revoked or has expired): the same end as the
      // user's own sign-out.
      if (event === 'SIGNED_OUT') {
        await endSession();
        return;
      }
      if (session) sessionStarted(session.user);
      else setUser(null);
      if ((event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED') && session) await saveSession(session);
    });

    return () => {
      alive = false;
      stopConfirming();
      sub.subscription.unsubscribe();
    };
  }, []);

  const userId = user?.id ?? null;

  // --- while signed in ---
  useEffect(() => {
    if (!userId) return;
    const periodic = setInterval(async () => {
      try {
        const { error } = await hostedPage.refreshSession();
        if (error) console.warn('[auth] periodic refresh failed:', error);
        else console.log('[auth] periodic refresh OK');
      } catch (e) {
        console.warn('[auth] periodic refresh error:', errorText(e));
      }
    }, SESSION_REFRESH_MS);
    const reactive = quietRefresh(async () => {
      try {
        const { error } = await hostedPage.refreshSession();
        if (error) console.warn('[auth] reactive refresh failed:', error);
      } catch (e) {
        console.warn('[auth] reactive refresh error:', errorText(e));
      }
    });
    const stopExpired = safeListen('interview-session-expired', () => {
      if (reactive.trigger()) console.log('[auth] interview-session-expired → forcing Supabase refresh');
    });
    return () => {
      clearInterval(periodic);
      reactive.dispose();
      stopExpired();
    };
  }, [userId]);

  // The user's sign-out: the session ends here first, then the service is told.
  const signOut = async () => {
    await endSession();
    try {
      await hostedPage.forgetSession();
    } catch (e) {
      console.warn('[auth] sign-out failed:', errorText(e));
    }
  };

  return { user, restoring, restoreEnded: restoreEnded.ended, credentialError, signedIn: sessionStarted, signOut };
}
