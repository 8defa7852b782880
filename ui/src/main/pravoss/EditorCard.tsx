// One open editor of the setup: its text with the counter, the hint, the
// status line and Save.
import { FONT_SANS, palette } from '../../theme';
import { cardStyle, mutedTextStyle, pillButtonStyle, primaryPillStyle, type Style } from '../../ui';
import type { EditorBinding } from './editors';
import { counterText, EDITORS, type EditorId } from './model';

export const labelStyle: Style = { fontSize: 13, fontWeight: 500, color: palette.ink2 };
const editorAreaStyle: Style = {
  minHeight: 180,
  resize: 'vertical',
  padding: 12,
  border: `1px solid ${palette.line2}`,
  borderRadius: 14,
  background: palette.paper,
  color: palette.ink,
  fontFamily: FONT_SANS,
  fontSize: 14,
  lineHeight: 1.5,
};

export function EditorCard({ id, text, onInput, status, saving, dirty, onSave }: EditorBinding & { id: EditorId }) {
  const spec = EDITORS.find((e) => e.id === id)!;
  const areaId = `interview-${id}`;
  return (
    <div class="qbk-fade" style={{ ...cardStyle, display: 'flex', flexDirection: 'column', gap: 10, padding: 18 }}>
      <label for={areaId} style={labelStyle}>
        {spec.label}
      </label>
      <textarea
        id={areaId}
        style={editorAreaStyle}
        placeholder={spec.placeholder}
        maxLength={spec.max ?? undefined}
        value={text}
        onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)}
      />
      <span style={mutedTextStyle}>{counterText(text, spec.max)}</span>
      <p style={{ ...mutedTextStyle, margin: 0 }}>{spec.hint}</p>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 }}>
        <span role="status" style={mutedTextStyle}>
          {status}
        </span>
        <button
          type="button"
          class={dirty && !saving ? undefined : 'qbk-pill'}
          style={dirty && !saving ? primaryPillStyle : { ...pillButtonStyle, color: palette.ink3 }}
          disabled={!dirty || saving}
          onClick={onSave}
        >
          {saving ? 'Saving…' : dirty ? 'Save' : 'Saved'}
        </button>
      </div>
    </div>
  );
}
