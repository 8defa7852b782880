// A Google sign-in from the sign-in screen: the flight (under the screen's
// request gate), its progress, and the buttons shown while the browser is
// out: open the page again, copy its link, cancel. A signed-in flight saves
// the session with the native side before it hands over the user.
import type { User } from '@supabase/supabase-js';
import { useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../../shell';
import { hostedClient } from '../../ui';
import { GoogleSignInCancelled, GoogleSignInTimeout, type SignInProgress } from '../googleSignIn';
import { failureText } from './auth';
import type { RequestGate } from './useRequestGate';

export type GoogleFlight = (onProgress?: (p: SignInProgress) => void) => Promise<User>;

export interface GoogleSignInState {
  progress: SignInProgress | null;
  /** "Open Google sign-in" is asking the native side to open the browser. */
  opening: boolean;
  linkCopied: boolean;
  start: () => Promise<void>;
  openAgain: () => Promise<void>;
  copyLink: () => Promise<void>;
  cancel: () => Promise<void>;
}

export function useGoogleSignIn(
  googleSignIn: GoogleFlight,
  gate: RequestGate,
  setMessage: (text: string) => void,
  onAuthenticated: (user: User) => void,
): GoogleSignInState {
  const [progress, setProgress] = useState<SignInProgress | null>(null);
  const [opening, setOpening] = useState(false);
  const [linkCopied, setLinkCopied] = useState(false);
  const mounted = gate.mounted;

  const start = async () => {
    if (!gate.enter()) return;
    setMessage('');
    setProgress(null);
    setLinkCopied(false);
    try {
      const user = await googleSignIn((p) => mounted.current && setProgress(p));
      const { data } = await hostedClient.auth.getSession();
      const session = data?.session;
      if (session && isInShell()) {
        await command('save_session', {
          accessToken: session.access_token,
          refreshToken: session.refresh_token ?? '',
          email: session.user?.email ?? '',
        }).catch((e) => console.warn('[supabase] save_session failed:', errorText(e)));
      }
      onAuthenticated(user);
    } catch (e) {
      if (!mounted.current) return;
      if (e instanceof GoogleSignInCancelled) setMessage('Google sign-in cancelled. You can try again.');
      else if (e instanceof GoogleSignInTimeout) {
        setMessage('Google sign-in timed out. Try again and finish signing in in your browser.');
      } else setMessage(`Google sign-in failed: ${failureText(e)}`);
    } finally {
      gate.leave();
      if (mounted.current) setProgress(null);
    }
  };

  const openAgain = async () => {
    if (opening || progress?.stage !== 'browser') return;
    setOpening(true);
    setMessage('');
    try {
      await command('open_oauth_authorize_url', { url: progress.url });
    } catch {
      if (mounted.current) setMessage('Your browser could not open. Copy the sign-in link and paste it into your browser.');
    } finally {
      if (mounted.current) setOpening(false);
    }
  };

  const copyLink = async () => {
    if (progress?.stage !== 'browser') return;
    try {
      await navigator.clipboard.writeText(progress.url);
      if (mounted.current) setLinkCopied(true);
    } catch {
      if (mounted.current) {
        setMessage('The sign-in link could not be copied. Choose Open Google sign-in to try your browser again.');
      }
    }
  };

  const cancel = async () => {
    try {
      await command('cancel_oauth_loopback');
    } catch {
      if (mounted.current) setMessage('Could not cancel sign-in. Please try again.');
    }
  };

  return { progress, opening, linkCopied, start, openAgain, copyLink, cancel };
}
