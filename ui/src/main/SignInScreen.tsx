// What the main window shows while nobody is signed in: e-mail and password
// against the hosted auth service (sign in, create an account, reset link,
// confirmation resend), behind the consent to the terms.
import type { AuthError, User } from '@supabase/supabase-js';
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../shell';
import { FONT_SERIF, palette } from '../theme';
import { hostedClient, type Style } from '../ui';
import { BrandLogo, BrandWordmark } from '../widgets/BrandLogo';
import { openExternal, siteUrl } from './external';
import {
  googleSignIn as defaultGoogleSignIn,
  GoogleSignInCancelled,
  GoogleSignInTimeout,
  type SignInProgress,
} from './googleSignIn';
import { saveConfigKeys } from './settings/configSave';

export type SignInMode = 'welcome' | 'email-signin' | 'email-register' | 'reset' | 'verify-pending' | 'reset-sent';

export const SIGN_IN_FALLBACK_ERROR = 'An error occurred';
export const GOOGLE_BROWSER_HINT =
  'In your browser, choose your Google account and select Continue. This window will update when you finish.';
export const GOOGLE_OPEN_FAILED =
  'Your browser could not open. Copy the sign-in link and paste it into your browser to continue.';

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

export interface SignInHandle {
  setResetMode: () => void;
}

export interface SignInScreenProps {
  onAuthenticated: (user: User) => void;
  /** AppRoot keeps this handle for the footer's "Reset password". */
  handle?: { current: SignInHandle | null };
  auth?: SignInAuth;
  googleSignIn?: (onProgress?: (p: SignInProgress) => void) => Promise<User>;
}

// --- look ---

const screenStyle: Style = {
  flex: '1 1 auto',
  minHeight: 0,
  overflowY: 'auto',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  padding: '32px 20px',
};
const cardStyle: Style = {
  position: 'relative',
  width: '100%',
  maxWidth: 460,
  margin: 'auto 0',
  padding: '48px 44px 40px',
  border: `1px solid ${palette.line2}`,
  borderRadius: 24,
  background: palette.panel,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 14,
  textAlign: 'center',
};
const headingStyle = (welcome: boolean): Style => ({
  fontFamily: FONT_SERIF,
  fontSize: welcome ? 26 : 22,
  fontWeight: 500,
  margin: 0,
  color: palette.ink,
});
const ledeStyle: Style = { fontSize: 14, color: palette.ink2, margin: 0 };
const badgeStyle: Style = {
  width: 56,
  height: 56,
  borderRadius: '50%',
  background: palette.active,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
};
const fullButton: Style = {
  width: '100%',
  height: 44,
  borderRadius: 999,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 10,
  fontSize: 14,
  cursor: 'pointer',
};
const outlineButton: Style = { ...fullButton, border: `1px solid ${palette.control}`, background: 'transparent', color: palette.ink };
const primaryButton: Style = { ...fullButton, border: 'none', background: palette.ink, color: palette.paper, fontWeight: 600 };
const fieldWrap: Style = { width: '100%', display: 'flex', flexDirection: 'column', gap: 6, textAlign: 'left' };
const labelStyle: Style = { fontSize: 13, color: palette.ink2 };
const inputStyle: Style = {
  height: 40,
  padding: '0 12px',
  borderRadius: 12,
  border: `1px solid ${palette.control}`,
  background: palette.paper,
  color: palette.ink,
  fontSize: 14,
  fontFamily: 'inherit',
};
const messageStyle: Style = {
  width: '100%',
  padding: '8px 12px',
  border: `1px solid ${palette.dangerInk}`,
  borderRadius: 12,
  color: palette.dangerInk,
  fontSize: 13,
  textAlign: 'left',
  overflowWrap: 'anywhere',
};
const linkButton: Style = {
  border: 'none',
  background: 'transparent',
  color: palette.ink2,
  fontSize: 13,
  textDecoration: 'underline',
  cursor: 'pointer',
  padding: 0,
};
const backStyle: Style = { ...linkButton, position: 'absolute', top: 16, left: 18, textDecoration: 'none' };

function GoogleMark() {
  return (
    <svg width={18} height={18} viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9.1 3.6l6.8-6.8C35.8 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.9 6.1C12.5 13.6 17.8 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.7 6c4.5-4.2 6.9-10.3 6.9-17.7z" />
      <path fill="#FBBC05" d="M10.6 28.6c-.5-1.4-.8-3-.8-4.6s.3-3.2.8-4.6l-7.9-6.1C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.9-6.1z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.7-6c-2.1 1.4-4.9 2.3-8.2 2.3-6.2 0-11.5-4.1-13.4-9.9l-7.9 6.1C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

function Envelope() {
  return (
    <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke={palette.ink} stroke-width={1.6} aria-hidden="true">
      <rect x={3} y={5} width={18} height={14} rx={2} />
      <path d="M3 7l9 6 9-6" />
    </svg>
  );
}

function CheckBox(props: { id: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; children: ComponentChildren }) {
  return (
    <label class="qbk-check" for={props.id}>
      <input
        id={props.id}
        type="checkbox"
        class="qbk-check-input"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="qbk-check-box" aria-hidden="true">
        {props.checked ? '✓' : ''}
      </span>
      <span class="qbk-check-label">{props.children}</span>
    </label>
  );
}

// --- the screen ---

export function SignInScreen({
  onAuthenticated,
  handle,
  auth = hostedSignInAuth,
  googleSignIn = defaultGoogleSignIn,
}: SignInScreenProps) {
  const [mode, setMode] = useState<SignInMode>('welcome');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [progress, setProgress] = useState<SignInProgress | null>(null);
  const [opening, setOpening] = useState(false);
  const [linkCopied, setLinkCopied] = useState(false);
  const busyRef = useRef(false);
  const mounted = useRef(true);

  const go = (next: SignInMode, clear = true) => {
    setMode(next);
    if (clear) setMessage('');
  };
  const setResetMode = () => go('reset');

  useEffect(() => {
    mounted.current = true;
    if (handle) handle.current = { setResetMode };
    if (isInShell()) {
      command('load_config')
        .then((raw) => {
          if (!mounted.current || !raw || typeof raw !== 'object') return;
          if (typeof raw.last_email === 'string' && raw.last_email !== '') setEmail(raw.last_email);
        })
        .catch(() => {});
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F3') return;
      e.preventDefault();
      setResetMode();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      mounted.current = false;
      if (handle && handle.current?.setResetMode === setResetMode) handle.current = null;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  // One flag for every request: a second request never starts while one runs.
  const run = async (clearMessage: boolean, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    if (clearMessage) setMessage('');
    setBusy(true);
    try {
      await work();
    } catch (e) {
      if (mounted.current) setMessage(failureText(e));
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const signIn = () =>
    run(true, async () => {
      const { user, error } = await auth.signInWithPassword(email, password);
      if (error) throw error;
      await rememberEmail(email, remember);
      if (user) onAuthenticated(user);
    });

  const signInWithGoogle = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setMessage('');
    setProgress(null);
    setLinkCopied(false);
    setBusy(true);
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
      busyRef.current = false;
      if (mounted.current) {
        setBusy(false);
        setProgress(null);
      }
    }
  };
  const openGoogleAgain = async () => {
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
  const copyGoogleLink = async () => {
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
  const cancelGoogle = async () => {
    try {
      await command('cancel_oauth_loopback');
    } catch {
      if (mounted.current) setMessage('Could not cancel sign-in. Please try again.');
    }
  };

  const register = () =>
    run(true, async () => {
      const { error } = await auth.signUp(email, password);
      if (error) throw error;
      if (mounted.current) go('verify-pending');
    });

  const sendReset = () =>
    run(true, async () => {
      const { error } = await auth.resetPassword(email);
      if (error) throw error;
      if (mounted.current) go('reset-sent');
    });

  const resend = () =>
    run(false, async () => {
      const { error } = await auth.resendSignup(email);
      if (error) throw error;
    });

  const messageBox = message ? (
    <div id="signin-message" role="status" aria-live="assertive" style={messageStyle}>
      {message}
    </div>
  ) : null;
  const described = message ? { 'aria-invalid': true, 'aria-describedby': 'signin-message' } : {};

  const emailField = (
    <div style={fieldWrap}>
      <label style={labelStyle} for="signin-email">
        Email
      </label>
      <input
        id="signin-email"
        type="email"
        class="qbk-signin-input"
        style={inputStyle}
        placeholder="you@example.com"
        autocomplete="email"
        value={email}
        onInput={(e) => setEmail((e.currentTarget as HTMLInputElement).value)}
        {...described}
      />
    </div>
  );
  const passwordField = (autocomplete: string) => (
    <div style={fieldWrap}>
      <label style={labelStyle} for="signin-password">
        Password
      </label>
      <input
        id="signin-password"
        type="password"
        class="qbk-signin-input"
        style={inputStyle}
        placeholder="••••••••"
        autocomplete={autocomplete}
        value={password}
        onInput={(e) => setPassword((e.currentTarget as HTMLInputElement).value)}
        {...described}
      />
    </div>
  );
  const back = (
    <button type="button" style={backStyle} data-action="back" onClick={() => go('welcome')}>
      Back
    </button>
  );
  const badge = (
    <div style={badgeStyle}>
      <BrandLogo style={{ width: 36, height: 36 }} />
    </div>
  );
  const submit = (action: () => void) => (e: Event) => {
    e.preventDefault();
    if (!busyRef.current) action();
  };
  const formStyle: Style = { width: '100%', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 14 };

  let body: ComponentChildren;
  switch (mode) {
    case 'welcome':
      body = (
        <>
          <BrandWordmark width={200} animated />
          <h1 style={headingStyle(true)}>Welcome to Quillbrook</h1>
          <p style={ledeStyle}>Sign in to work alongside AI.</p>
          {messageBox}
          {busy ? (
            <>
              <p style={ledeStyle} data-role="google-status" role="status">
                {progress?.stage === 'exchanging'
                  ? 'Finishing sign-in…'
                  : progress?.stage === 'browser' && progress.openFailed
                    ? GOOGLE_OPEN_FAILED
                    : GOOGLE_BROWSER_HINT}
              </p>
              {progress?.stage === 'browser' && (
                <>
                  <button
                    type="button"
                    data-action="google-open"
                    style={{ ...outlineButton, ...disabledLook(opening) }}
                    disabled={opening}
                    onClick={openGoogleAgain}
                  >
                    {opening ? 'Opening browser…' : 'Open Google sign-in'}
                  </button>
                  <button type="button" data-action="google-copy" style={outlineButton} onClick={copyGoogleLink}>
                    {linkCopied ? 'Link copied — paste it in your browser' : 'Copy sign-in link'}
                  </button>
                  <button type="button" data-action="google-cancel" style={outlineButton} onClick={cancelGoogle}>
                    Cancel sign-in
                  </button>
                </>
              )}
            </>
          ) : (
            <>
              <button
                type="button"
                data-action="google"
                style={{ ...outlineButton, ...disabledLook(!agreed) }}
                disabled={!agreed}
                onClick={signInWithGoogle}
              >
                <GoogleMark />
                Continue with Google
              </button>
              <button
                type="button"
                data-action="continue-email"
                style={{ ...outlineButton, ...disabledLook(!agreed) }}
                disabled={!agreed}
                onClick={() => go('email-signin')}
              >
                <Envelope />
                Continue with email
              </button>
            </>
          )}
          <CheckBox id="agree-terms" checked={agreed} disabled={busy} onChange={setAgreed}>
            I agree to the <TermsLink path="/terms">Terms of Service</TermsLink> and{' '}
            <TermsLink path="/privacy">Privacy Policy</TermsLink>.
          </CheckBox>
        </>
      );
      break;
    case 'email-signin':
      body = (
        <form style={formStyle} onSubmit={submit(signIn)} noValidate>
          {back}
          {badge}
          <h1 style={headingStyle(false)}>Sign in with email</h1>
          <p style={ledeStyle}>Enter your Quillbrook credentials.</p>
          {emailField}
          {passwordField('current-password')}
          <CheckBox id="remember-me" checked={remember} onChange={setRemember}>
            Remember me on this device
          </CheckBox>
          {messageBox}
          <button type="submit" data-action="sign-in" style={{ ...primaryButton, ...disabledLook(busy) }} disabled={busy}>
            {busy ? 'Loading…' : 'Sign in'}
          </button>
          <p style={ledeStyle}>
            <button type="button" style={linkButton} onClick={() => go('email-register')}>
              Create account
            </button>
            {' · '}
            <button type="button" style={linkButton} onClick={() => go('reset')}>
              Forgot password?
            </button>
          </p>
        </form>
      );
      break;
    case 'email-register':
      body = (
        <form style={formStyle} onSubmit={submit(register)} noValidate>
          {back}
          {badge}
          <h1 style={headingStyle(false)}>Create your account</h1>
          <p style={ledeStyle}>Use an email and password to get started.</p>
          {emailField}
          {passwordField('new-password')}
          {messageBox}
          <button type="submit" data-action="create-account" style={{ ...primaryButton, ...disabledLook(busy) }} disabled={busy}>
            {busy ? 'Loading…' : 'Create account'}
          </button>
          <p style={ledeStyle}>
            Already have an account?{' '}
            <button type="button" style={linkButton} onClick={() => go('email-signin')}>
              Sign in
            </button>
          </p>
        </form>
      );
      break;
    case 'reset':
      body = (
        <form style={formStyle} onSubmit={submit(sendReset)} noValidate>
          {back}
          {badge}
          <h1 style={headingStyle(false)}>Reset your password</h1>
          <p style={ledeStyle}>We'll email you a reset link.</p>
          {emailField}
          {messageBox}
          <button type="submit" data-action="send-reset" style={{ ...primaryButton, ...disabledLook(busy) }} disabled={busy}>
            {busy ? 'Sending…' : 'Send reset link'}
          </button>
        </form>
      );
      break;
    case 'verify-pending':
      body = (
        <>
          {badge}
          <h1 style={headingStyle(false)}>Check your email</h1>
          <p style={ledeStyle}>
            We sent a confirmation link to <strong>{email}</strong>. Click it to activate your account.
          </p>
          {messageBox}
          <div style={{ width: '100%', display: 'flex', gap: 10 }}>
            <button type="button" style={outlineButton} onClick={() => go('welcome', false)}>
              Back
            </button>
            <button
              type="button"
              data-action="resend"
              style={{ ...primaryButton, ...disabledLook(busy) }}
              disabled={busy}
              onClick={() => void resend()}
            >
              {busy ? '…' : 'Resend'}
            </button>
          </div>
        </>
      );
      break;
    case 'reset-sent':
      body = (
        <>
          {badge}
          <h1 style={headingStyle(false)}>Reset link sent</h1>
          <p style={ledeStyle}>
            Check <strong>{email}</strong> for instructions to reset your password.
          </p>
          <button type="button" style={primaryButton} onClick={() => go('welcome')}>
            Back to sign in
          </button>
        </>
      );
      break;
  }

  return (
    <main style={screenStyle} data-page="sign-in" data-mode={mode}>
      <div style={cardStyle}>{body}</div>
    </main>
  );
}

function disabledLook(disabled: boolean): Style {
  return disabled ? { opacity: 0.5, cursor: 'not-allowed' } : {};
}

function TermsLink({ path, children }: { path: string; children: ComponentChildren }) {
  const href = siteUrl(path);
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      style={{ color: palette.ink }}
      onClick={(e) => {
        // The link sits inside the consent label: opening it must not tick the box.
        e.preventDefault();
        e.stopPropagation();
        openExternal(href).catch((err) => console.warn('[signin] could not open', path, errorText(err)));
      }}
    >
      {children}
    </a>
  );
}

/**
 * Keeps the typed address for the next start (or clears it), on top of the
 * record that already holds the new session, in turn with the page's other
 * settings changes. The box itself is not stored: the settings record has no
 * key for it (an unknown key is dropped when the record is read), so it
 * starts ticked and decides only whether the address is kept.
 */
async function rememberEmail(email: string, remember: boolean): Promise<void> {
  if (!isInShell()) return;
  try {
    await saveConfigKeys({ last_email: remember ? email : '' });
  } catch (e) {
    console.warn('[signin] save_config failed:', errorText(e));
  }
}
