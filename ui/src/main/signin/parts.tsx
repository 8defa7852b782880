// Small pieces of the sign-in views: the brand badge, the message box, the
// consent and "Remember me" boxes, the links to the terms, and the marks of
// the two ways in.
import type { ComponentChildren } from 'preact';
import { errorText } from '../../shell';
import { palette } from '../../theme';
import { BrandLogo } from '../../widgets/BrandLogo';
import { openExternal, siteUrl } from '../external';
import { badgeStyle, messageStyle } from './styles';

export const MESSAGE_ID = 'signin-message';

export function Badge() {
  return (
    <div style={badgeStyle}>
      <BrandLogo style={{ width: 36, height: 36 }} />
    </div>
  );
}

/** The message of the last request; the fields point at it while it shows. */
export function MessageBox({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div id={MESSAGE_ID} role="status" aria-live="assertive" style={messageStyle}>
      {text}
    </div>
  );
}

export function CheckBox(props: { id: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; children: ComponentChildren }) {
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

export function TermsLink({ path, children }: { path: string; children: ComponentChildren }) {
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

export function GoogleMark() {
  return (
    <svg width={18} height={18} viewBox="0 0 48 48" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9.1 3.6l6.8-6.8C35.8 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.9 6.1C12.5 13.6 17.8 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.7 6c4.5-4.2 6.9-10.3 6.9-17.7z" />
      <path fill="#FBBC05" d="M10.6 28.6c-.5-1.4-.8-3-.8-4.6s.3-3.2.8-4.6l-7.9-6.1C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.9-6.1z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.7-6c-2.1 1.4-4.9 2.3-8.2 2.3-6.2 0-11.5-4.1-13.4-9.9l-7.9 6.1C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

export function Envelope() {
  return (
    <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke={palette.ink} stroke-width={1.6} aria-hidden="true">
      <rect x={3} y={5} width={18} height={14} rx={2} />
      <path d="M3 7l9 6 9-6" />
    </svg>
  );
}
