// Stand-in of the dictation status bar below the Dictation screen.
import { palette } from '../../theme';
import { mutedTextStyle } from '../../ui';
import type { DictationStatusBarProps } from './props';

export function DictationStatusBar(_props: DictationStatusBarProps) {
  return (
    <div
      data-part="dictation-status-bar"
      style={{ ...mutedTextStyle, flexShrink: 0, padding: '6px 16px', borderTop: `1px solid ${palette.line}` }}
    >
      Dictation status bar: not built yet.
    </div>
  );
}
