// The popup menu behind a three-dot "More actions" button.
import type { Ref } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_SANS, palette } from '../theme';
import { pillButtonStyle, type Style } from '../ui';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
}

export interface MenuProps {
  label: string;
  items: MenuItem[];
  /**
   * The menu's button: what a dialog opened by an item gives the focus back
   * to, the item itself having closed with the menu.
   */
  buttonRef?: Ref<HTMLButtonElement>;
}

const wrapperStyle: Style = { position: 'relative', display: 'inline-flex' };

const triggerStyle: Style = { ...pillButtonStyle, width: 32, padding: 0, justifyContent: 'center' };

const popupStyle: Style = {
  position: 'absolute',
  right: 0,
  top: 38,
  zIndex: 20,
  display: 'flex',
  flexDirection: 'column',
  minWidth: 190,
  padding: 5,
  border: `1px solid ${palette.line2}`,
  borderRadius: 14,
  background: palette.panel,
  boxShadow: `0 12px 30px ${palette.shadow}`,
};

function itemStyle(danger: boolean | undefined): Style {
  return {
    width: '100%',
    height: 32,
    padding: '0 10px',
    border: 'none',
    borderRadius: 9,
    fontFamily: FONT_SANS,
    fontSize: 14,
    textAlign: 'left',
    whiteSpace: 'nowrap',
    color: danger ? palette.dangerInk : palette.ink,
    cursor: 'pointer',
  };
}

function Dots() {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
      <circle cx={6} cy={12} r={1.6} />
      <circle cx={12} cy={12} r={1.6} />
      <circle cx={18} cy={12} r={1.6} />
    </svg>
  );
}

export function Menu({ label, items, buttonRef }: MenuProps) {
  const [open, setOpen] = useState(false);
  const wrapper = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    // Presses inside the wrapper (trigger or menu) are handled by their own
    // clicks; anything else closes.
    const onPointer = (e: MouseEvent) => {
      if (wrapper.current && e.target instanceof Node && wrapper.current.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div ref={wrapper} style={wrapperStyle}>
      <button
        ref={buttonRef}
        type="button"
        class="qbk-pill"
        style={triggerStyle}
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Dots />
      </button>
      {open && (
        <div class="qbk-fade" role="menu" style={popupStyle}>
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              class="qbk-row"
              style={itemStyle(item.danger)}
              onClick={() => {
                setOpen(false);
                item.onSelect();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
