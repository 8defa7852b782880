// Small pieces the main window's screens share: outline icons, key caps, a
// titled section, a bullet list and a link row.
import type { ComponentChildren, JSX } from 'preact';
import { FONT_SANS, palette } from '../../theme';
import { keyCapStyle, mutedTextStyle, rowButtonStyle, type Style } from '../../ui';
import { IconFrame } from '../../widgets/IconFrame';

/** Drawings on a 24-unit box, stroked in the current text colour by Icon. */
export const iconPaths = {
  home: <path d="M4 11l8-6.5 8 6.5v8a1 1 0 0 1-1 1h-4v-6H9v6H5a1 1 0 0 1-1-1z" />,
  meetings: (
    <>
      <circle cx={9} cy={9} r={3.2} />
      <path d="M3.5 19c.6-3 2.8-4.6 5.5-4.6s4.9 1.6 5.5 4.6M16 6.2a3 3 0 0 1 0 5.6M17.5 14.8c1.7.6 2.7 2 3 4.2" />
    </>
  ),
  dictation: (
    <>
      <rect x={9} y={3} width={6} height={11} rx={3} />
      <path d="M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v3" />
    </>
  ),
  interviews: <path d="M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-7l-4.5 3.5V16H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z" />,
  insights: <path d="M4 20h16M7 16v-5M12 16V6M17 16v-8" />,
  settings: (
    <>
      <path d="M4 7h10M18 7h2M4 17h4M12 17h8" />
      <circle cx={16} cy={7} r={2} />
      <circle cx={10} cy={17} r={2} />
    </>
  ),
  calendar: (
    <>
      <rect x={4} y={5} width={16} height={15} rx={2} />
      <path d="M4 10h16M9 3v4M15 3v4" />
    </>
  ),
  sidebar: (
    <>
      <rect x={4} y={5} width={16} height={14} rx={3} />
      <path d="M10 5v14" />
    </>
  ),
  upDown: <path d="M8 10l4-4 4 4M8 14l4 4 4-4" />,
  back: <path d="M14.5 6l-6 6 6 6" />,
  search: (
    <>
      <circle cx={11} cy={11} r={6.5} />
      <path d="M16 16l4 4" />
    </>
  ),
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  plus: <path d="M12 5v14M5 12h14" />,
} satisfies Record<string, JSX.Element>;

export type IconKey = keyof typeof iconPaths;

/** The shared outline-icon frame; its drawings are the children (e.g. `iconPaths.home`). */
export const Icon = IconFrame;

const keyCapsStyle: Style = { display: 'inline-flex', gap: 4, alignItems: 'baseline', verticalAlign: 'baseline' };

export function KeyCaps({ value }: { value: string }) {
  const parts = (value || 'F8').split('+');
  return (
    <span style={keyCapsStyle}>
      {parts.map((p, i) => (
        <kbd key={i} style={keyCapStyle}>
          {p}
        </kbd>
      ))}
    </span>
  );
}

const sectionStyle: Style = { display: 'flex', flexDirection: 'column', gap: 10 };
const sectionTitleStyle: Style = { fontFamily: FONT_SANS, fontSize: 15, fontWeight: 600, color: palette.ink, margin: 0 };

export function TitledSection({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section style={sectionStyle}>
      <h2 style={sectionTitleStyle}>{title}</h2>
      {children}
    </section>
  );
}

const bulletListStyle: Style = {
  margin: 0,
  paddingLeft: 20,
  display: 'flex',
  flexDirection: 'column',
  gap: 6,
  fontSize: 15,
  lineHeight: 1.5,
  color: palette.ink2,
  listStyle: 'disc',
};

export function BulletList({ items }: { items: ComponentChildren[] }) {
  return (
    <ul style={bulletListStyle}>
      {items.map((item, i) => (
        <li key={i}>{item}</li>
      ))}
    </ul>
  );
}

const linkRowStyle: Style = { ...rowButtonStyle, flexDirection: 'column', alignItems: 'flex-start', gap: 0 };

export function LinkRow({ label, detail, onClick }: { label: string; detail: string; onClick: () => void }) {
  return (
    <button type="button" class="qbk-row qbk-link-row" style={linkRowStyle} onClick={onClick}>
      <span style={{ fontSize: 15 }}>{label}</span>
      <span style={mutedTextStyle}>{detail}</span>
    </button>
  );
}
