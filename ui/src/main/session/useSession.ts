// The signed-in user of the main window: restored at start from the tokens
// the native settings keep, saved again through `save_session` on every auth
// event, refreshed while someone is signed in (every SESSION_REFRESH_MS and
// on "interview-session-expired"), and signed out locally first. Also the
// credential storage failure the banner shows.
import type { Session, User } from '@supabase/supabase-js';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { command, errorText, isInShell, safeListen, type CommandResults } from '../../shell';
import { clearAccountCache, hostedClient, hostedPage } from '../../ui';
import { quietRefresh, SESSION_REFRESH_MS } from '../appState';

export const RESTORE_FAILED = 'Could not restore your sign-in. Please try again.';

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

  // --- start-up ---
  useEffect(() => {
    let alive = true;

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
          const { session } = await hostedPage.adoptSession(access, refresh);
          if (session) {
            if (alive) {
              setUser(session.user);
              setRestoring(false);
            }
            return;
          }
        }
        const { data } = await hostedClient.auth.getSession();
        const session = data.session;
        if (!alive) return;
        setUser(session?.user ?? null);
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
      if (!alive) return;
      setUser(session?.user ?? null);
      if ((event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED') && session) await saveSession(session);
      else if (event === 'SIGNED_OUT') await saveTokens('', '', '');
    });

    return () => {
      alive = false;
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

  // Local first: the saved tokens go and the sign-in screen shows before the
  // service hears of it, so an offline or failing service cannot leave the
  // user half signed in (workspace shown, tokens kept, dictation refused).
  const signOut = async () => {
    clearAccountCache();
    setUser(null);
    if (isInShell()) {
      try {
        await command('save_session', { accessToken: '', refreshToken: '', email: '' });
        setCredentialError('');
      } catch (e) {
        setCredentialError(errorText(e));
      }
    }
    try {
      await hostedPage.forgetSession();
    } catch (e) {
      console.warn('[auth] sign-out failed:', errorText(e));
    }
  };

  return { user, restoring, restoreEnded: restoreEnded.ended, credentialError, signedIn: setUser, signOut };
}
