// What the main window shows while nobody is signed in: e-mail and password
// against the hosted auth service (sign in, create an account, reset link,
// confirmation resend) or Google through the browser, behind the consent to
// the terms. The state is in signin/ (the card and its message, the fields,
// the one request at a time, the e-mail requests, the Google flight); this
// chooses the card and hands it its props.
import type { User } from '@supabase/supabase-js';
import type { ComponentChildren } from 'preact';
import { googleSignIn as defaultGoogleSignIn } from './googleSignIn';
import { hostedSignInAuth, type SignInAuth } from './signin/auth';
import { EmailForm, FormLinks, LinkButton } from './signin/EmailForm';
import { CheckEmailView, ResetSentView } from './signin/SentViews';
import { cardStyle, screenStyle } from './signin/styles';
import { useEmailRequests } from './signin/useEmailRequests';
import { useGoogleSignIn, type GoogleFlight } from './signin/useGoogleSignIn';
import { useRequestGate } from './signin/useRequestGate';
import { useSignInFields } from './signin/useSignInFields';
import { useSignInMode, type SignInHandle } from './signin/useSignInMode';
import { WelcomeView } from './signin/WelcomeView';

export type { SignInHandle };

export interface SignInScreenProps {
  onAuthenticated: (user: User) => void;
  /** AppRoot keeps this handle for the footer's "Reset password". */
  handle?: { current: SignInHandle | null };
  auth?: SignInAuth;
  googleSignIn?: GoogleFlight;
}

export function SignInScreen({ onAuthenticated, handle, auth = hostedSignInAuth, googleSignIn = defaultGoogleSignIn }: SignInScreenProps) {
  const screen = useSignInMode(handle);
  const fields = useSignInFields();
  const gate = useRequestGate();
  const requests = useEmailRequests(auth, fields, screen, gate, onAuthenticated);
  const google = useGoogleSignIn(googleSignIn, gate, screen.setMessage, onAuthenticated);
  const { mode, message, go } = screen;
  const { busy } = gate;
  const form = { fields, message, busy, onBack: () => go('welcome') };

  let body: ComponentChildren;
  switch (mode) {
    case 'welcome':
      body = <WelcomeView message={message} busy={busy} agreed={fields.agreed} onAgreedChange={fields.setAgreed} google={google} onEmail={() => go('email-signin')} />;
      break;
    case 'email-signin':
      body = (
        <EmailForm
          {...form}
          title="Sign in with email"
          lede="Enter your Quillbrook credentials."
          password="current-password"
          remember
          submit={{ action: 'sign-in', label: 'Sign in', busyLabel: 'Loading…' }}
          onSubmit={requests.signIn}
        >
          <FormLinks>
            <LinkButton onClick={() => go('email-register')}>Create account</LinkButton>
            {' · '}
            <LinkButton onClick={() => go('reset')}>Forgot password?</LinkButton>
          </FormLinks>
        </EmailForm>
      );
      break;
    case 'email-register':
      body = (
        <EmailForm
          {...form}
          title="Create your account"
          lede="Use an email and password to get started."
          password="new-password"
          submit={{ action: 'create-account', label: 'Create account', busyLabel: 'Loading…' }}
          onSubmit={requests.register}
        >
          <FormLinks>
            Already have an account?{' '}
            <LinkButton onClick={() => go('email-signin')}>Sign in</LinkButton>
          </FormLinks>
        </EmailForm>
      );
      break;
    case 'reset':
      body = (
        <EmailForm
          {...form}
          title="Reset your password"
          lede="We'll email you a reset link."
          submit={{ action: 'send-reset', label: 'Send reset link', busyLabel: 'Sending…' }}
          onSubmit={requests.sendReset}
        />
      );
      break;
    case 'verify-pending':
      body = <CheckEmailView email={fields.email} message={message} busy={busy} onBack={() => go('welcome', false)} onResend={() => void requests.resend()} />;
      break;
    case 'reset-sent':
      body = <ResetSentView email={fields.email} onBack={() => go('welcome')} />;
      break;
  }

  return (
    <main style={screenStyle} data-page="sign-in" data-mode={mode}>
      <div style={cardStyle}>{body}</div>
    </main>
  );
}
