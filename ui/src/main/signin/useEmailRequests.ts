// The e-mail requests of the sign-in screen: sign in (and keep or forget the
// address), create an account, send a reset link, resend the confirmation.
// Each runs under the screen's one request gate; a refusal or a failure ends
// in the message box.
import type { User } from '@supabase/supabase-js';
import { failureText, type SignInAuth } from './auth';
import type { RequestGate } from './useRequestGate';
import { rememberEmail, type SignInFields } from './useSignInFields';
import type { SignInModeState } from './useSignInMode';

export interface EmailRequests {
  signIn: () => Promise<void>;
  register: () => Promise<void>;
  sendReset: () => Promise<void>;
  resend: () => Promise<void>;
}

export function useEmailRequests(
  auth: SignInAuth,
  fields: SignInFields,
  screen: SignInModeState,
  gate: RequestGate,
  onAuthenticated: (user: User) => void,
): EmailRequests {
  const { email, password, remember } = fields;
  const { go, setMessage } = screen;

  const run = async (clearMessage: boolean, work: () => Promise<void>) => {
    if (!gate.enter()) return;
    if (clearMessage) setMessage('');
    try {
      await work();
    } catch (e) {
      if (gate.mounted.current) setMessage(failureText(e));
    } finally {
      gate.leave();
    }
  };

  return {
    signIn: () =>
      run(true, async () => {
        const { user, error } = await auth.signInWithPassword(email, password);
        if (error) throw error;
        await rememberEmail(email, remember);
        if (user) onAuthenticated(user);
      }),
    register: () =>
      run(true, async () => {
        const { error } = await auth.signUp(email, password);
        if (error) throw error;
        if (gate.mounted.current) go('verify-pending');
      }),
    sendReset: () =>
      run(true, async () => {
        const { error } = await auth.resetPassword(email);
        if (error) throw error;
        if (gate.mounted.current) go('reset-sent');
      }),
    resend: () =>
      run(false, async () => {
        const { error } = await auth.resendSignup(email);
        if (error) throw error;
      }),
  };
}
