// The small controls of the settings page, also used by the dictation
// history screen: a switch, a card that stacks rows, and a labelled row.
import { toChildArray, type ComponentChildren } from 'preact';
import { palette } from '../../theme';
import { cardStyle, mutedTextStyle, type Style } from '../../ui';

export function ToggleSwitch({ checked, onChange, label }: { checked: boolean; onChange: (v: boolean) => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
      style={{
        position: 'relative',
        width: 34,
        height: 20,
        flexShrink: 0,
        padding: 0,
        border: 'none',
        borderRadius: 10,
        background: checked ? palette.ink : palette.ink3,
        cursor: 'pointer',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 2,
          left: checked ? 16 : 2,
          width: 16,
          height: 16,
          borderRadius: 8,
          background: palette.paper,
          transition: 'left 200ms cubic-bezier(0.2, 0.8, 0.2, 1)',
        }}
      />
    </button>
  );
}

/** A bordered card; consecutive rows get a 1 px rule between them. */
export function SettingsCard({ children }: { children: ComponentChildren }) {
  const rows = toChildArray(children);
  return (
    <div class="qbk-card" style={{ ...cardStyle, display: 'flex', flexDirection: 'column', overflow: 'visible' }}>
      {rows.map((row, i) => (
        <div key={i} style={i > 0 ? { borderTop: `1px solid ${palette.line}` } : undefined}>
          {row}
        </div>
      ))}
    </div>
  );
}

const rowStyle: Style = { display: 'flex', flexDirection: 'column', gap: 10, padding: '13px 13px 13px 18px' };
const rowTopStyle: Style = { display: 'flex', flexWrap: 'wrap', alignItems: 'center', justifyContent: 'space-between', gap: 14 };
const labelColumnStyle: Style = { flex: '1 1 220px', minWidth: 220, display: 'flex', flexDirection: 'column', gap: 2 };
const controlsStyle: Style = { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 10 };

export function SettingRow({
  label,
  note,
  noteStyle,
  controls,
  below,
  part,
}: {
  label: string;
  note?: ComponentChildren;
  noteStyle?: Style;
  controls?: ComponentChildren;
  below?: ComponentChildren;
  part?: string;
}) {
  return (
    <div style={rowStyle} data-row={part}>
      <div style={rowTopStyle}>
        <div style={labelColumnStyle}>
          <span style={{ fontSize: 15, color: palette.ink }}>{label}</span>
          {note !== undefined && note !== '' && (
            <span data-part="note" style={{ ...mutedTextStyle, lineHeight: 1.5, ...noteStyle }}>
              {note}
            </span>
          )}
        </div>
        {controls !== undefined && <div style={controlsStyle}>{controls}</div>}
      </div>
      {below}
    </div>
  );
}
