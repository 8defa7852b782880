// What the meetings screen puts above its content: a failure with its
// Dismiss, and the question before a meeting or a kept recording is deleted.
import { useRef } from 'preact/hooks';
import { palette } from '../../theme';
import { errorBannerStyle, pillButtonStyle, primaryPillStyle, useDialog } from '../../ui';

export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" style={errorBannerStyle} data-meeting-error>
      <span style={{ flex: '1 1 auto' }}>{text}</span>
      <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** The question before a meeting (or a recording kept without its transcript) is deleted. */
export function DeleteQuestion({ kept, onCancel, onDelete }: { kept: boolean; onCancel: () => void; onDelete: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onCancel });
  return (
    <div
      ref={box}
      tabIndex={-1}
      role="alertdialog"
      aria-label={kept ? 'Delete this recording' : 'Delete this meeting'}
      data-confirm-delete
      style={{ ...errorBannerStyle, color: palette.ink }}
    >
      <span style={{ flex: '1 1 auto' }}>
        {kept ? 'Delete this recording? Its audio is removed from this computer.' : 'Delete this meeting? Its recap and transcript are removed from this computer.'}
      </span>
      <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" data-action="confirm-delete" style={{ ...primaryPillStyle, height: 28 }} onClick={onDelete}>
        Delete
      </button>
    </div>
  );
}
