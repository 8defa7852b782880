// The first card: the two ways in (Google, e-mail) behind the consent to the
// terms, and while a Google sign-in is out in the browser, what to do there
// with the buttons that help it along.
import { BrandWordmark } from '../../widgets/BrandLogo';
import type { GoogleSignInState } from './useGoogleSignIn';
import { CheckBox, Envelope, GoogleMark, MessageBox, TermsLink } from './parts';
import { disabledLook, headingStyle, ledeStyle, outlineButton } from './styles';

export const GOOGLE_BROWSER_HINT =
  'In your browser, choose your Google account and select Continue. This window will update when you finish.';
export const GOOGLE_OPEN_FAILED =
  'Your browser could not open. Copy the sign-in link and paste it into your browser to continue.';

export interface WelcomeViewProps {
  message: string;
  busy: boolean;
  agreed: boolean;
  onAgreedChange: (agreed: boolean) => void;
  google: GoogleSignInState;
  onEmail: () => void;
}

export function WelcomeView({ message, busy, agreed, onAgreedChange, google, onEmail }: WelcomeViewProps) {
  return (
    <>
      <BrandWordmark width={200} animated />
      <h1 style={headingStyle(true)}>Welcome to Quillbrook</h1>
      <p style={ledeStyle}>Sign in to work alongside AI.</p>
      <MessageBox text={message} />
      {busy ? (
        <GoogleWaiting google={google} />
      ) : (
        <>
          <button
            type="button"
            data-action="google"
            style={{ ...outlineButton, ...disabledLook(!agreed) }}
            disabled={!agreed}
            onClick={google.start}
          >
            <GoogleMark />
            Continue with Google
          </button>
          <button
            type="button"
            data-action="continue-email"
            style={{ ...outlineButton, ...disabledLook(!agreed) }}
            disabled={!agreed}
            onClick={onEmail}
          >
            <Envelope />
            Continue with email
          </button>
        </>
      )}
      <CheckBox id="agree-terms" checked={agreed} disabled={busy} onChange={onAgreedChange}>
        I agree to the <TermsLink path="/terms">Terms of Service</TermsLink> and{' '}
        <TermsLink path="/privacy">Privacy Policy</TermsLink>.
      </CheckBox>
    </>
  );
}

function GoogleWaiting({ google }: { google: GoogleSignInState }) {
  const { progress, opening, linkCopied } = google;
  return (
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
            onClick={google.openAgain}
          >
            {opening ? 'Opening browser…' : 'Open Google sign-in'}
          </button>
          <button type="button" data-action="google-copy" style={outlineButton} onClick={google.copyLink}>
            {linkCopied ? 'Link copied — paste it in your browser' : 'Copy sign-in link'}
          </button>
          <button type="button" data-action="google-cancel" style={outlineButton} onClick={google.cancel}>
            Cancel sign-in
          </button>
        </>
      )}
    </>
  );
}
