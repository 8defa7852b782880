// The hosted auth service as the sign-in screen uses it (e-mail and password:
// sign in, create an account, reset link, confirmation resend), and the text
// a failed request leaves in the screen's message box.
import type { AuthError, User } from '@supabase/supabase-js';
import { errorText } from '../../shell';
import { hostedClient } from '../../ui';

export const SIGN_IN_FALLBACK_ERROR = 'An error occurred';

/** What the screen needs of the hosted auth service (the page's client by default). */
export interface SignInAuth {
  signInWithPassword(email: string, password: string): Promise<{ user: User | null; error: string | null }>;
  signUp(email: string, password: string): Promise<{ error: string | null }>;
  resetPassword(email: string): Promise<{ error: string | null }>;
  resendSignup(email: string): Promise<{ error: string | null }>;
}

// A refusal without text still has to say something.
function authErrorText(error: AuthError | null | undefined): string | null {
  if (!error) return null;
  return error.message || SIGN_IN_FALLBACK_ERROR;
}

export const hostedSignInAuth: SignInAuth = {
  async signInWithPassword(email, password) {
    const { data, error } = await hostedClient.auth.signInWithPassword({ email, password });
    return { user: data?.user ?? null, error: authErrorText(error) };
  },
  async signUp(email, password) {
    const { error } = await hostedClient.auth.signUp({ email, password });
    return { error: authErrorText(error) };
  },
  async resetPassword(email) {
    const { error } = await hostedClient.auth.resetPasswordForEmail(email);
    return { error: authErrorText(error) };
  },
  async resendSignup(email) {
    const { error } = await hostedClient.auth.resend({ type: 'signup', email });
    return { error: authErrorText(error) };
  },
};

/** The text a failed request leaves in the message box. */
export function failureText(e: unknown): string {
  const t = e === undefined || e === null ? '' : errorText(e);
  return t && t !== '{}' ? t : SIGN_IN_FALLBACK_ERROR;
}
