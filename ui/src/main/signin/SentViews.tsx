// The cards after a mail went out: the confirmation of a new account (with
// "Resend") and the password reset link.
import { Badge, MessageBox } from './parts';
import { disabledLook, headingStyle, ledeStyle, outlineButton, primaryButton } from './styles';

export function CheckEmailView({ email, message, busy, onBack, onResend }: { email: string; message: string; busy: boolean; onBack: () => void; onResend: () => void }) {
  return (
    <>
      <Badge />
      <h1 style={headingStyle(false)}>Check your email</h1>
      <p style={ledeStyle}>
        We sent a confirmation link to <strong>{email}</strong>. Click it to activate your account.
      </p>
      <MessageBox text={message} />
      <div style={{ width: '100%', display: 'flex', gap: 10 }}>
        <button type="button" style={outlineButton} onClick={onBack}>
          Back
        </button>
        <button type="button" data-action="resend" style={{ ...primaryButton, ...disabledLook(busy) }} disabled={busy} onClick={onResend}>
          {busy ? '…' : 'Resend'}
        </button>
      </div>
    </>
  );
}

export function ResetSentView({ email, onBack }: { email: string; onBack: () => void }) {
  return (
    <>
      <Badge />
      <h1 style={headingStyle(false)}>Reset link sent</h1>
      <p style={ledeStyle}>
        Check <strong>{email}</strong> for instructions to reset your password.
      </p>
      <button type="button" style={primaryButton} onClick={onBack}>
        Back to sign in
      </button>
    </>
  );
}
