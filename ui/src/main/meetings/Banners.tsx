// What the meetings screen puts above its content: a failure with its
// Dismiss, and the question before a meeting or a kept recording is deleted.
import { palette } from '../../theme';
import { errorBannerStyle, pillButtonStyle, primaryPillStyle, Question } from '../../ui';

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

/**
 * The question before a meeting (or a recording kept without its transcript)
 * is deleted. `returnFocus` names what takes the focus back when its opener
 * is gone (the recap's menu button, after its "Delete" item).
 */
export function DeleteQuestion({ kept, onCancel, onDelete, returnFocus }: { kept: boolean; onCancel: () => void; onDelete: () => void; returnFocus: () => HTMLElement | null }) {
  return (
    <Question
      label={kept ? 'Delete this recording' : 'Delete this meeting'}
      text={kept ? 'Delete this recording? Its audio is removed from this computer.' : 'Delete this meeting? Its recap and transcript are removed from this computer.'}
      onCancel={onCancel}
      returnFocus={returnFocus}
      style={{ ...errorBannerStyle, color: palette.ink }}
      textStyle={{ flex: '1 1 auto' }}
      attributes={{ 'data-confirm-delete': true }}
    >
      <button type="button" class="qbk-pill" style={{ ...pillButtonStyle, height: 28 }} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" data-action="confirm-delete" style={{ ...primaryPillStyle, height: 28 }} onClick={onDelete}>
        Delete
      </button>
    </Question>
  );
}
