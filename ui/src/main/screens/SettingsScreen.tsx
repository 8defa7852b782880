// Stand-in of the settings screen. Until the full screen lands it keeps the
// one setting that lives in this page alone, the theme, so the user can
// still switch it.
import { useTheme } from '../../theme';
import { columnStyle, ledeStyle, pageTitleStyle, pillButtonStyle, screenStyle } from '../../ui';
import type { SettingsScreenProps } from './props';

export function SettingsScreen(_props: SettingsScreenProps) {
  const { theme, toggleTheme } = useTheme();
  return (
    <div style={screenStyle}>
      <div class="qbk-fade" style={columnStyle}>
        <h1 style={pageTitleStyle}>Settings</h1>
        <p style={ledeStyle}>This screen is not built yet.</p>
        <div>
          <button type="button" class="qbk-pill" data-action="toggle-theme" style={pillButtonStyle} onClick={toggleTheme}>
            {theme === 'dark' ? 'Light theme' : 'Dark theme'}
          </button>
        </div>
      </div>
    </div>
  );
}
