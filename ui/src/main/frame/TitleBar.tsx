// The window's own title bar: the window has no system frame, so this bar is
// the drag area and carries minimise, maximise and close (close hides: the
// program keeps running in the tray).
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { currentWindow, errorText, isInShell } from '../../shell';
import { palette } from '../../theme';
import type { Style } from '../../ui';
import { BrandLogo } from '../../widgets/BrandLogo';
import { Icon, iconPaths } from './shared';

export const SIDEBAR_WIDTH = 208;

export interface TitleBarProps {
  bare?: boolean;
  sidebarCollapsed?: boolean;
  onToggleSidebar?: () => void;
}

/** Toggle; when the toggle itself fails, ask and set the other state; log when both fail. */
export async function toggleMaximize(): Promise<void> {
  const win = currentWindow();
  if (!win) return;
  try {
    await win.toggleMaximize();
  } catch (first) {
    try {
      if (await win.isMaximized()) await win.unmaximize();
      else await win.maximize();
    } catch (second) {
      console.warn('[titlebar] maximize toggle failed:', errorText(first), errorText(second));
    }
  }
}

function startDrag(e: MouseEvent) {
  // Only a plain primary press drags; a double click maximises instead.
  if (e.button !== 0 || e.detail > 1) return;
  currentWindow()
    ?.startDragging()
    .catch((err) => console.warn('[titlebar] drag failed:', errorText(err)));
}

function barStyle(bare: boolean): Style {
  return {
    position: 'relative',
    zIndex: 5,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    padding: '0 12px',
    userSelect: 'none',
    minHeight: bare ? 36 : 38,
    background: bare ? palette.paper : palette.side,
    borderBottom: bare ? 'none' : `1px solid ${palette.line}`,
    borderTopLeftRadius: bare ? 0 : 14,
    borderTopRightRadius: 14,
  };
}

const dragStyle: Style = { flex: '1 1 auto', alignSelf: 'stretch', display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 };
const nameStyle: Style = { fontSize: 14, fontWeight: 600, color: palette.ink, pointerEvents: 'none' };
const toggleStyle: Style = {
  position: 'relative',
  width: 32,
  height: 32,
  marginRight: 8,
  border: 'none',
  borderRadius: 10,
  color: palette.ink2,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  cursor: 'pointer',
  flexShrink: 0,
};
const winButtonStyle: Style = {
  width: 30,
  height: 22,
  border: `1px solid ${palette.line}`,
  borderRadius: 7,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  padding: 0,
  cursor: 'pointer',
};

/** One of the three window buttons: a 10 x 10 glyph, named by its title. */
function WindowButton(props: {
  kind: 'minimize' | 'maximize' | 'close';
  title: string;
  disabled: boolean;
  onClick: () => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={props.kind === 'close' ? 'qbk-winbtn qbk-winbtn-close' : 'qbk-winbtn'}
      data-win={props.kind}
      style={winButtonStyle}
      title={props.title}
      aria-label={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true">
        {props.children}
      </svg>
    </button>
  );
}

export function TitleBar({ bare = false, sidebarCollapsed = false, onToggleSidebar }: TitleBarProps) {
  const [hover, setHover] = useState(false);
  const win = currentWindow();
  const inShell = isInShell();
  const groupOpacity = !win ? 0.35 : !inShell || hover ? 1 : 0.15;
  const toggleLabel = sidebarCollapsed ? 'Expand sidebar' : 'Collapse sidebar';
  return (
    <div
      class="qbk-titlebar"
      style={barStyle(bare)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {onToggleSidebar && (
        <div
          class="qbk-header-sidebar"
          aria-hidden="true"
          style={{ position: 'absolute', left: 0, top: 0, bottom: 0, width: sidebarCollapsed ? 0 : SIDEBAR_WIDTH, zIndex: -1 }}
        />
      )}
      {onToggleSidebar && (
        <button
          type="button"
          class="qbk-icon-btn qbk-sidebar-toggle"
          style={toggleStyle}
          title={toggleLabel}
          aria-label={toggleLabel}
          aria-expanded={!sidebarCollapsed}
          aria-controls="app-sidebar"
          onClick={onToggleSidebar}
        >
          <Icon size={20}>{iconPaths.sidebar}</Icon>
        </button>
      )}
      <div
        data-qbk-drag-region=""
        style={dragStyle}
        onMouseDown={(e) => startDrag(e as unknown as MouseEvent)}
        onDblClick={() => void toggleMaximize()}
      >
        {!bare && (
          <>
            <BrandLogo animated style={{ width: 20, height: 20, pointerEvents: 'none' }} />
            <span style={nameStyle}>Quillbrook</span>
          </>
        )}
      </div>
      <div style={{ display: 'flex', gap: 4, padding: 3, opacity: groupOpacity, transition: 'opacity 200ms ease' }}>
        <WindowButton kind="minimize" title="Minimize" disabled={!win} onClick={() => void win?.minimize().catch(() => {})}>
          <rect x={0} y={4.25} width={10} height={1.5} rx={0.75} fill={palette.ink2} />
        </WindowButton>
        <WindowButton kind="maximize" title="Maximize / Restore" disabled={!win} onClick={() => void toggleMaximize()}>
          <rect x={1.25} y={1.25} width={7.5} height={7.5} rx={0.8} fill="none" stroke={palette.ink2} stroke-width={1.25} />
        </WindowButton>
        <WindowButton kind="close" title="Close" disabled={!win} onClick={() => void win?.hide().catch(() => {})}>
          <path d="M1 1l8 8M9 1L1 9" stroke={palette.ink} stroke-width={1.5} stroke-linecap="round" />
        </WindowButton>
      </div>
    </div>
  );
}
