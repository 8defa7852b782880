// Placeholder root of the main window until the application root lands: the
// logo, the theme switch, and the four module screens loaded on demand.
import { Suspense } from 'preact/compat';
import { useState } from 'preact/hooks';
import { palette, useTheme } from '../theme';
import { pillButtonStyle, mutedTextStyle, type Style } from '../ui';
import { BrandWordmark } from '../widgets/BrandLogo';
import { Dictation, Insights, MeetingsTab, PravossModule } from './lazyScreens';
import { NotBuiltYet } from './NotBuiltYet';

const SCREENS = {
  nolt: { label: 'Dictation', Screen: Dictation },
  quorvel: { label: 'Meetings', Screen: MeetingsTab },
  pravoss: { label: 'Interview practice', Screen: PravossModule },
  gryft: { label: 'Insights', Screen: Insights },
} as const;

type ScreenId = keyof typeof SCREENS;

const frameStyle: Style = {
  display: 'flex',
  flexDirection: 'column',
  height: '100%',
  background: palette.paper,
  color: palette.ink,
};

const headerStyle: Style = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '14px 20px',
  borderBottom: `1px solid ${palette.line}`,
};

const navStyle: Style = { display: 'flex', gap: 6, flexWrap: 'wrap', flex: '1 1 auto' };

export function MainShell() {
  const { theme, toggleTheme } = useTheme();
  const [view, setView] = useState<ScreenId | null>(null);
  const Active = view ? SCREENS[view].Screen : null;
  return (
    <div style={frameStyle}>
      <header style={headerStyle}>
        <BrandWordmark width={120} animated />
        <nav style={navStyle}>
          {(Object.keys(SCREENS) as ScreenId[]).map((id) => (
            <button
              key={id}
              type="button"
              data-screen={id}
              class={`qbk-nav${view === id ? ' is-active' : ''}`}
              style={{ ...pillButtonStyle, border: 'none' }}
              onClick={() => setView(id)}
            >
              {SCREENS[id].label}
            </button>
          ))}
        </nav>
        <button type="button" class="qbk-pill" data-action="toggle-theme" style={pillButtonStyle} onClick={toggleTheme}>
          {theme === 'dark' ? 'Light theme' : 'Dark theme'}
        </button>
      </header>
      {Active ? (
        <Suspense fallback={<p style={{ ...mutedTextStyle, padding: 20 }}>Loading…</p>}>
          <Active />
        </Suspense>
      ) : (
        <NotBuiltYet title="Workspace" />
      )}
    </div>
  );
}
