// The e-mail cards (sign in, create an account, reset the password): one
// form component, so that a move between them updates the elements the cards
// share in place (the fields, the links) instead of building the card again.
// Enter submits; the submit button waits while a request runs.
import type { ComponentChildren } from 'preact';
import { Badge, CheckBox, MESSAGE_ID, MessageBox } from './parts';
import { backStyle, disabledLook, fieldWrap, formStyle, headingStyle, inputStyle, labelStyle, ledeStyle, linkButton, primaryButton } from './styles';
import type { SignInFields } from './useSignInFields';

export interface EmailFormProps {
  title: string;
  lede: string;
  fields: SignInFields;
  /** The password field's autocomplete hint; without one the form has no password field. */
  password?: 'current-password' | 'new-password';
  /** Whether the form has the "Remember me on this device" box. */
  remember?: boolean;
  message: string;
  busy: boolean;
  /** The submit button: its data-action, its label, and its label while the request runs. */
  submit: { action: string; label: string; busyLabel: string };
  onSubmit: () => void;
  onBack: () => void;
  /** The links under the submit button. */
  children?: ComponentChildren;
}

export function EmailForm({ title, lede, fields, password, remember, message, busy, submit, onSubmit, onBack, children }: EmailFormProps) {
  const invalid = message !== '';
  return (
    <form
      style={formStyle}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
      noValidate
    >
      <button type="button" style={backStyle} data-action="back" onClick={onBack}>
        Back
      </button>
      <Badge />
      <h1 style={headingStyle(false)}>{title}</h1>
      <p style={ledeStyle}>{lede}</p>
      <EmailField fields={fields} invalid={invalid} />
      {password && <PasswordField fields={fields} autocomplete={password} invalid={invalid} />}
      {remember && (
        <CheckBox id="remember-me" checked={fields.remember} onChange={fields.setRemember}>
          Remember me on this device
        </CheckBox>
      )}
      <MessageBox text={message} />
      <button type="submit" data-action={submit.action} style={{ ...primaryButton, ...disabledLook(busy) }} disabled={busy}>
        {busy ? submit.busyLabel : submit.label}
      </button>
      {children}
    </form>
  );
}

// While a message shows, the fields are marked invalid and described by it.
const describedBy = (invalid: boolean) => (invalid ? { 'aria-invalid': true, 'aria-describedby': MESSAGE_ID } : {});

function EmailField({ fields, invalid }: { fields: SignInFields; invalid: boolean }) {
  return (
    <LabelledField id="signin-email" label="Email">
      <input
        id="signin-email"
        type="email"
        class="qbk-signin-input"
        style={inputStyle}
        placeholder="you@example.com"
        autocomplete="email"
        value={fields.email}
        onInput={(e) => fields.setEmail((e.currentTarget as HTMLInputElement).value)}
        {...describedBy(invalid)}
      />
    </LabelledField>
  );
}

function PasswordField({ fields, autocomplete, invalid }: { fields: SignInFields; autocomplete: string; invalid: boolean }) {
  return (
    <LabelledField id="signin-password" label="Password">
      <input
        id="signin-password"
        type="password"
        class="qbk-signin-input"
        style={inputStyle}
        placeholder="••••••••"
        autocomplete={autocomplete}
        value={fields.password}
        onInput={(e) => fields.setPassword((e.currentTarget as HTMLInputElement).value)}
        {...describedBy(invalid)}
      />
    </LabelledField>
  );
}

function LabelledField({ id, label, children }: { id: string; label: string; children: ComponentChildren }) {
  return (
    <div style={fieldWrap}>
      <label style={labelStyle} for={id}>
        {label}
      </label>
      {children}
    </div>
  );
}

/** The line of links under a form. */
export function FormLinks({ children }: { children: ComponentChildren }) {
  return <p style={ledeStyle}>{children}</p>;
}

export function LinkButton({ onClick, children }: { onClick: () => void; children: ComponentChildren }) {
  return (
    <button type="button" style={linkButton} onClick={onClick}>
      {children}
    </button>
  );
}
