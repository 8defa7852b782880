// The two bars above the workspace and the sign-in screen: the credential
// storage failure (with "Try again", which reloads the page) and the dictation
// pipeline's message.
import { command } from '../../shell';
import { palette } from '../../theme';
import type { Style } from '../../ui';
import type { DictationMessage } from '../dictation/pipeline';

const bannerStyle: Style = {
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 10,
  margin: '10px 16px 0',
  padding: '8px 10px 8px 14px',
  border: `1px solid ${palette.dangerInk}`,
  borderRadius: 14,
  color: palette.dangerInk,
  fontSize: 13.5,
  flexShrink: 0,
};

export const smallPill: Style = {
  height: 28,
  padding: '0 12px',
  border: `1px solid ${palette.control}`,
  borderRadius: 999,
  background: 'transparent',
  color: palette.ink,
  fontSize: 12.5,
  cursor: 'pointer',
  flexShrink: 0,
};

export function CredentialBanner({ text }: { text: string }) {
  if (!text) return null;
  const retry = async () => {
    try {
      await command('retry_credential_storage');
    } catch {
      // The reload shows whatever state the storage is in now.
    }
    location.reload();
  };
  return (
    <div role="alert" data-part="credential-banner" style={bannerStyle}>
      <span style={{ flex: '1 1 auto', minWidth: 0 }}>{text}</span>
      <button type="button" class="qbk-pill" style={smallPill} onClick={() => void retry()}>
        Try again
      </button>
    </div>
  );
}

export function DictationMessageBar({ message, onOpenSettings, onDismiss }: { message: DictationMessage | null; onOpenSettings: () => void; onDismiss: () => void }) {
  if (!message) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-part="dictation-message"
      data-level={message.level}
      style={{
        ...bannerStyle,
        borderColor: palette.line2,
        color: palette.ink,
        background: palette.panel,
      }}
    >
      <span style={{ flex: '1 1 auto', minWidth: 0 }}>{message.text}</span>
      {message.action === 'permissions' && (
        <button type="button" class="qbk-pill" style={smallPill} onClick={onOpenSettings}>
          Open settings
        </button>
      )}
      <button
        type="button"
        class="qbk-pill"
        style={{ ...smallPill, border: 'none', width: 28, padding: 0 }}
        aria-label="Dismiss dictation message"
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}
