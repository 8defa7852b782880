// Stand-in of the first-run setup until the wizard lands: it says so and
// lets the user go on. "Skip setup" is stored the way the wizard stores a
// skip (onboarding_skipped, the hotkey kept), so the workspace stays the
// start screen from then on and the real wizard can still be run later.
import { useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../../shell';
import { palette } from '../../theme';
import { columnStyle, errorBannerStyle, ledeStyle, pageTitleStyle, primaryPillStyle, screenStyle } from '../../ui';
import type { OnboardingWizardProps } from './props';

export const SETUP_SAVE_FAILED = 'Setup could not be saved. Please try again. ';

/** The settings record with the skip applied (a skipped re-run of a finished setup stays finished). */
export function skippedConfig(cfg: Record<string, unknown>, hotkey: string): Record<string, unknown> {
  return {
    ...cfg,
    onboarding_complete: cfg.onboarding_complete === true,
    onboarding_skipped: true,
    hotkey,
  };
}

export function OnboardingWizard({ initialHotkey, onSkipped }: OnboardingWizardProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const skip = async () => {
    setBusy(true);
    setError('');
    try {
      if (isInShell()) {
        const raw = await command('load_config');
        const cfg = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
        await command('save_config', { config: skippedConfig(cfg, initialHotkey) });
      }
      onSkipped(initialHotkey);
    } catch (e) {
      setError(SETUP_SAVE_FAILED + errorText(e));
      setBusy(false);
    }
  };
  return (
    <div style={screenStyle} data-page="onboarding">
      <div class="qbk-fade" style={{ ...columnStyle, maxWidth: 560, paddingTop: 48 }}>
        <h1 style={pageTitleStyle}>Set up Quillbrook</h1>
        <p style={ledeStyle}>
          The guided first-run setup is not built yet. You can start right away with the default settings (dictation
          key {initialHotkey || 'F8'}) and change them later in Settings.
        </p>
        {error && (
          <div role="alert" style={errorBannerStyle}>
            {error}
          </div>
        )}
        <div>
          <button
            type="button"
            data-action="skip-setup"
            style={{ ...primaryPillStyle, height: 40, padding: '0 20px', color: palette.paper }}
            disabled={busy}
            onClick={() => void skip()}
          >
            Skip setup
          </button>
        </div>
      </div>
    </div>
  );
}
