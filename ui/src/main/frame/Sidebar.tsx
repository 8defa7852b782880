// The workspace's left column: the module navigation, "Settings", and the
// account menu of the signed-in user at its foot.
import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { palette } from '../../theme';
import { ellipsisStyle, type Style } from '../../ui';
import type { ViewId } from '../appState';
import { openExternal, siteUrl } from '../external';
import { profileFromUser, type Profile, type UserLike } from './profile';
import { Icon, iconPaths, type IconKey } from './shared';
import { SIDEBAR_WIDTH } from './TitleBar';

export const NAV_ITEMS: { view: ViewId; label: string; icon: IconKey }[] = [
  { view: 'home', label: 'Home', icon: 'home' },
  { view: 'quorvel', label: 'Meetings', icon: 'meetings' },
  { view: 'nolt', label: 'Dictation', icon: 'dictation' },
  { view: 'pravoss', label: 'Interviews', icon: 'interviews' },
  { view: 'gryft', label: 'Insights', icon: 'insights' },
];

export interface SidebarProps {
  activeView: ViewId;
  onViewChange: (view: ViewId) => void;
  user: UserLike | null;
}

const sidebarStyle: Style = {
  width: SIDEBAR_WIDTH,
  height: '100%',
  display: 'flex',
  flexDirection: 'column',
  padding: '8px 8px 12px',
  background: palette.side,
  borderRight: `1px solid ${palette.line}`,
  fontSize: 14,
  overflow: 'hidden',
};

const navItemStyle: Style = {
  width: '100%',
  height: 32,
  display: 'flex',
  alignItems: 'center',
  gap: 10,
  padding: '0 8px',
  border: 'none',
  borderRadius: 10,
  fontSize: 14,
  textAlign: 'left',
  cursor: 'pointer',
  flexShrink: 0,
};

function NavItem({ view, label, icon, active, onSelect }: { view: ViewId; label: string; icon: IconKey; active: boolean; onSelect: (v: ViewId) => void }) {
  return (
    <button
      type="button"
      class={`qbk-nav${active ? ' is-active' : ''}`}
      data-view={view}
      style={navItemStyle}
      aria-current={active ? 'page' : undefined}
      onClick={() => onSelect(view)}
    >
      <Icon size={20}>{iconPaths[icon]}</Icon>
      <span style={ellipsisStyle}>{label}</span>
    </button>
  );
}

export function Sidebar({ activeView, onViewChange, user }: SidebarProps) {
  return (
    <div style={sidebarStyle}>
      <nav aria-label="Main" style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {NAV_ITEMS.map((item) => (
          <NavItem key={item.view} {...item} active={activeView === item.view} onSelect={onViewChange} />
        ))}
      </nav>
      <div style={{ marginTop: 'auto', display: 'flex', flexDirection: 'column', gap: 10 }}>
        <NavItem view="settings" label="Settings" icon="settings" active={activeView === 'settings'} onSelect={onViewChange} />
        <div style={{ borderTop: `1px solid ${palette.line}`, paddingTop: 8 }}>
          <AccountMenu
            user={user}
            active={activeView === 'account'}
            onAccount={() => onViewChange('account')}
            onSettings={() => onViewChange('settings')}
          />
        </div>
      </div>
    </div>
  );
}

// --- account menu ---

export const MENU_WIDTH = 264;

/** Where the menu opens above its trigger (fixed position). */
export function menuPlacement(trigger: { left: number; top: number }, windowWidth: number, windowHeight: number) {
  return {
    left: Math.max(8, Math.min(trigger.left, windowWidth - (MENU_WIDTH + 8))),
    bottom: windowHeight - trigger.top + 6,
    maxHeight: trigger.top - 14,
  };
}

/** The next enabled item for a navigation key, wrapping round; -1 when none is enabled. */
export function nextEnabled(enabled: boolean[], current: number, key: 'ArrowDown' | 'ArrowUp' | 'Home' | 'End'): number {
  const ids = enabled.flatMap((on, i) => (on ? [i] : []));
  if (ids.length === 0) return -1;
  if (key === 'Home') return ids[0];
  if (key === 'End') return ids[ids.length - 1];
  const at = ids.indexOf(current);
  if (at < 0) return key === 'ArrowDown' ? ids[0] : ids[ids.length - 1];
  const step = key === 'ArrowDown' ? 1 : -1;
  return ids[(at + step + ids.length) % ids.length];
}

export function ProfileAvatar({ profile, size }: { profile: Profile; size: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  const base: Style = {
    width: size,
    height: size,
    borderRadius: 6,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    overflow: 'hidden',
  };
  if (profile.avatarUrl && failed !== profile.avatarUrl) {
    const url = profile.avatarUrl;
    return (
      <img
        src={url}
        alt=""
        referrerpolicy="no-referrer"
        style={{ ...base, objectFit: 'cover' }}
        onError={() => setFailed(url)}
      />
    );
  }
  return (
    <span aria-hidden="true" style={{ ...base, background: palette.ink, color: palette.paper, fontSize: 11, fontWeight: 600 }}>
      {profile.initials}
    </span>
  );
}

interface MenuEntry {
  key: string;
  label: string;
  icon: ComponentChildren;
  action?: () => void;
  trailing?: ComponentChildren;
}

const fourSquares = (
  <>
    <rect x={4} y={4} width={6} height={6} rx={1} />
    <rect x={14} y={4} width={6} height={6} rx={1} />
    <rect x={4} y={14} width={6} height={6} rx={1} />
    <rect x={14} y={14} width={6} height={6} rx={1} />
  </>
);
const phone = (
  <>
    <rect x={7} y={3} width={10} height={18} rx={2} />
    <path d="M11 18h2" />
  </>
);
const help = (
  <>
    <circle cx={12} cy={12} r={9} />
    <path d="M9 9a3 3 0 0 1 6 0c0 2-3 2-3 4M12 17h.01" />
  </>
);

const actionStyle: Style = {
  width: '100%',
  display: 'flex',
  alignItems: 'center',
  gap: 8,
  padding: '4px 6px',
  border: 'none',
  borderRadius: 8,
  background: 'transparent',
  color: palette.ink,
  fontSize: 13,
  textAlign: 'left',
  cursor: 'pointer',
};

export interface AccountMenuProps {
  user: UserLike | null;
  active: boolean;
  onAccount: () => void;
  onSettings: () => void;
}

export function AccountMenu({ user, active, onAccount, onSettings }: AccountMenuProps) {
  const profile = profileFromUser(user);
  const [place, setPlace] = useState<ReturnType<typeof menuPlacement> | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const open = place !== null;

  const entries: MenuEntry[] = [
    { key: 'invite', label: 'Invite teammates', icon: iconPaths.meetings },
    {
      key: 'current',
      label: profile.name,
      icon: null,
      action: onAccount,
      trailing: <Icon size={14}>{iconPaths.check}</Icon>,
    },
    { key: 'workspace', label: 'Add workspace', icon: iconPaths.plus },
    { key: 'templates', label: 'Manage templates', icon: fourSquares },
    { key: 'mobile', label: 'Quillbrook for Mobile', icon: phone },
    {
      key: 'help',
      label: 'Help center',
      icon: help,
      action: () => {
        openExternal(siteUrl('/')).catch((e) => console.warn('[account] help center:', e instanceof Error ? e.message : e));
      },
    },
    { key: 'settings', label: 'Settings', icon: iconPaths.settings, action: onSettings },
  ];

  const items = () => Array.from(menuRef.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? []);

  const close = (focusTrigger: boolean) => {
    setPlace(null);
    if (focusTrigger) triggerRef.current?.focus();
  };

  const toggle = () => {
    if (open) {
      setPlace(null);
      return;
    }
    const r = triggerRef.current?.getBoundingClientRect();
    if (!r) return;
    setPlace(menuPlacement({ left: r.left, top: r.top }, window.innerWidth, window.innerHeight));
  };

  useEffect(() => {
    if (!open) return;
    items().find((b) => !b.disabled)?.focus();
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && (menuRef.current?.contains(t) || triggerRef.current?.contains(t))) return;
      setPlace(null);
    };
    const onResize = () => setPlace(null);
    document.addEventListener('pointerdown', onDown, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return;
    }
    if (e.key === 'Tab') {
      // Focus goes to the trigger first; the key's own move then continues from there.
      close(true);
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      const list = items();
      const current = list.indexOf(document.activeElement as HTMLButtonElement);
      const next = nextEnabled(
        list.map((b) => !b.disabled),
        current,
        e.key,
      );
      if (next >= 0) list[next].focus();
    }
  };

  const choose = (action: () => void) => {
    close(true);
    action();
  };

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        class={`qbk-nav qbk-profile-trigger${active || open ? ' is-active' : ''}`}
        style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '0 4px', border: 'none', cursor: 'pointer' }}
        title={profile.name}
        aria-label={`Account: ${profile.name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? 'qbk-profile-menu' : undefined}
        onClick={toggle}
      >
        <ProfileAvatar profile={profile} size={22} />
        <span class="qbk-profile-name" style={{ ...ellipsisStyle, flex: '1 1 auto', textAlign: 'left' }}>
          {profile.name}
        </span>
        <Icon size={12}>{iconPaths.upDown}</Icon>
      </button>
      {open &&
        place &&
        // On the body: the sidebar's container clips and its perspective would
        // make a fixed menu position against the sidebar, not the window.
        createPortal(
        <div
          ref={menuRef}
          id="qbk-profile-menu"
          class="qbk-profile-menu"
          role="menu"
          aria-label="Account and workspace"
          style={{ left: place.left, bottom: place.bottom, maxHeight: place.maxHeight, overflowY: 'auto' }}
          onKeyDown={(e) => onKeyDown(e as unknown as KeyboardEvent)}
        >
          <div class="qbk-profile-heading" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '4px 6px 8px' }}>
            <ProfileAvatar profile={profile} size={30} />
            <div style={{ minWidth: 0 }}>
              <div style={ellipsisStyle}>{profile.name}</div>
              <div class="qbk-profile-muted">Personal account</div>
            </div>
          </div>
          {entries.slice(0, 1).map((e) => (
            <AccountMenuItem key={e.key} entry={e} choose={choose} />
          ))}
          <div class="qbk-profile-email" style={{ padding: '6px 6px 2px' }}>
            {user?.email ?? ''}
          </div>
          {entries.slice(1, 3).map((e) =>
            e.key === 'current' ? (
              <AccountMenuItem key={e.key} entry={{ ...e, icon: <ProfileAvatar profile={profile} size={16} /> }} choose={choose} raw />
            ) : (
              <AccountMenuItem key={e.key} entry={e} choose={choose} />
            ),
          )}
          <div class="qbk-profile-separator" role="separator" style={{ margin: '6px 4px' }} />
          {entries.slice(3).map((e) => (
            <AccountMenuItem key={e.key} entry={e} choose={choose} />
          ))}
        </div>,
          document.body,
        )}
    </>
  );
}

function AccountMenuItem({ entry, choose, raw = false }: { entry: MenuEntry; choose: (a: () => void) => void; raw?: boolean }) {
  const disabled = !entry.action;
  return (
    <button
      type="button"
      role="menuitem"
      class="qbk-profile-action"
      data-item={entry.key}
      style={{ ...actionStyle, color: disabled ? palette.ink3 : palette.ink, opacity: 1, cursor: disabled ? 'default' : 'pointer' }}
      disabled={disabled}
      title={disabled ? `${entry.label} — Coming soon` : undefined}
      onClick={() => entry.action && choose(entry.action)}
    >
      {raw ? entry.icon : entry.icon && <Icon size={16}>{entry.icon}</Icon>}
      <span style={{ ...ellipsisStyle, flex: '1 1 auto' }}>{entry.label}</span>
      {disabled ? <span class="qbk-profile-soon">Coming soon</span> : entry.trailing}
    </button>
  );
}
