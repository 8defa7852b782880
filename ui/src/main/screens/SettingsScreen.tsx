// The settings view: every setting in one scrolling page of sections
// (Appearance, General, Permissions, Dictation, Interviews, About). Each
// control takes effect at once; settings of the Config record go through the
// page's settings queue (settings/configSave.ts), the theme lives in the
// page's storage, the coach profile in the hosted database.
import { useEffect, useRef, useState } from 'preact/hooks';
import { command, errorText, isInShell, type CommandResults } from '../../shell';
import { palette, setTheme, useTheme, type Theme } from '../../theme';
import {
  columnStyle,
  getCoachProfile,
  hostedClient,
  mutedTextStyle,
  pageTitleStyle,
  pillButtonStyle,
  platformName,
  primaryPillStyle,
  saveCoachProfile,
  screenStyle,
  useEditable,
  usePlatformCapabilities,
  type Style,
} from '../../ui';
import { KeyCaps, TitledSection } from '../frame/shared';
import { saveConfigKeys } from '../settings/configSave';
import { SettingRow, SettingsCard, ToggleSwitch } from '../settings/controls';
import { HotkeyDialog } from '../settings/HotkeyDialog';
import { typingKeyWarning } from '../settings/hotkeyModel';
import { VocabularyEditor } from '../settings/VocabularyEditor';
import type { SettingsScreenProps } from './props';

export const SAVED_MS = 1500;
export const PROFILE_SAVED_MS = 1800;

/** "not_determined" → "Not determined". */
export function permissionLabel(status: string): string {
  const s = status.replace(/_/g, ' ');
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

export function daysText(n: number): string {
  return `${n} ${n === 1 ? 'day' : 'days'}`;
}

const PREVIEWS: { id: Theme; label: string; side: string; page: string; card: string; edge: string; ink: string; rule: string }[] = [
  { id: 'dark', label: 'Dark', side: '#222220', page: '#2a2a28', card: '#323230', edge: '#464643', ink: '#efefea', rule: '#5a5a56' },
  { id: 'light', label: 'Light', side: '#f1f1ea', page: '#fafaf6', card: '#ffffff', edge: '#d2d2c6', ink: '#1e1f1a', rule: '#c9c9be' },
];

function ThemeChooser() {
  const { theme } = useTheme();
  const choose = (id: Theme) => {
    const doc = document as Document & { startViewTransition?: (fn: () => void) => unknown };
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (doc.startViewTransition && !reduced) doc.startViewTransition(() => setTheme(id));
    else setTheme(id);
  };
  return (
    <div role="radiogroup" aria-label="Appearance" style={{ display: 'flex', flexWrap: 'wrap', gap: 12 }}>
      {PREVIEWS.map((p) => {
        const current = theme === p.id;
        return (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={current}
            data-theme-option={p.id}
            onClick={() => choose(p.id)}
            style={{
              flex: '1 1 180px',
              minWidth: 180,
              maxWidth: 260,
              padding: 10,
              display: 'flex',
              flexDirection: 'column',
              gap: 8,
              border: current ? `1.5px solid ${palette.ink}` : `1px solid ${palette.line2}`,
              borderRadius: 18,
              background: 'transparent',
              color: palette.ink,
              cursor: 'pointer',
              textAlign: 'left',
            }}
          >
            <span style={{ display: 'flex', height: 84, borderRadius: 11, border: `1px solid ${p.edge}`, overflow: 'hidden' }}>
              <span style={{ width: '28%', background: p.side }} />
              <span style={{ flex: '1 1 auto', background: p.page, padding: 8, display: 'flex', flexDirection: 'column', gap: 6 }}>
                <span style={{ width: '46%', height: 6, borderRadius: 3, background: p.ink }} />
                <span style={{ height: 20, borderRadius: 5, background: p.card, border: `1px solid ${p.edge}` }} />
                <span style={{ width: '78%', height: 4, borderRadius: 2, background: p.rule }} />
                <span style={{ width: '60%', height: 4, borderRadius: 2, background: p.rule }} />
              </span>
            </span>
            <span style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', fontSize: 14 }}>
              {p.label}
              <span
                aria-hidden="true"
                style={{ width: 18, height: 18, borderRadius: 9, background: palette.ink, color: palette.paper, fontSize: 11, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', visibility: current ? 'visible' : 'hidden' }}
              >
                ✓
              </span>
            </span>
          </button>
        );
      })}
    </div>
  );
}

function PermissionsPanel() {
  const [statuses, setStatuses] = useState<Record<string, string>>({});
  const [error, setError] = useState('');
  const caps = usePlatformCapabilities();
  const inShell = isInShell();

  const refresh = async () => {
    if (!isInShell()) return;
    try {
      const r = await command('get_permission_status');
      if (r && typeof r === 'object') setStatuses(r);
    } catch (e) {
      setError(errorText(e));
    }
  };
  useEffect(() => {
    void refresh();
    // A change made in the system's settings shows when the user comes back.
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);

  const mic = statuses.microphone;
  const notRequired = mic === 'not_required';
  const request = async () => {
    setError('');
    try {
      await command('request_permission', { kind: 'microphone' });
      await refresh();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const status = !inShell ? '' : mic === undefined ? 'Checking…' : permissionLabel(mic);
  const good = mic === 'granted' || notRequired;
  const note =
    caps.os === 'windows'
      ? 'Allow microphone access for desktop apps in Windows Settings.'
      : `${platformName(caps)} lets desktop apps use the microphone without asking. The microphone is chosen in the system's sound settings.`;
  return (
    <>
      <SettingsCard>
        <SettingRow
          label="Microphone"
          part="microphone"
          note={note}
          controls={
            <>
              <span data-part="permission-status" style={{ fontSize: 13, color: good ? palette.ink2 : palette.dangerInk }}>
                {status}
              </span>
              {inShell && !notRequired && (
                <button type="button" class="qbk-pill" style={pillButtonStyle} onClick={() => void request()}>
                  {mic === 'granted' ? 'Review' : 'Allow access'}
                </button>
              )}
            </>
          }
        />
      </SettingsCard>
      {error && (
        <p role="alert" style={{ margin: 0, color: palette.dangerInk, fontSize: 13.5 }}>
          {error}
        </p>
      )}
    </>
  );
}

const fieldStyle: Style = {
  width: '100%',
  boxSizing: 'border-box',
  height: 38,
  padding: '0 12px',
  border: `1px solid ${palette.line2}`,
  borderRadius: 12,
  background: palette.paper,
  color: palette.ink,
  fontSize: 14,
};

function InterviewSettings() {
  const caps = usePlatformCapabilities();
  // The stored profile may answer after the user started typing: the typing stays.
  const professionField = useEditable('');
  const aboutField = useEditable('');
  const profession = professionField.value;
  const aboutMe = aboutField.value;
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [userId, setUserId] = useState<string | null>(null);
  const [stealth, setStealth] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    (async () => {
      try {
        const { data } = await hostedClient.auth.getUser();
        const id = data.user?.id;
        if (!id || !alive) return;
        setUserId(id);
        const p = await getCoachProfile(id);
        if (!alive) return;
        professionField.load(p.profession);
        aboutField.load(p.about_me);
      } catch (e) {
        console.warn('[coach profile] load failed:', errorText(e));
      }
    })();
    if (isInShell()) {
      command('get_stealth_mode').then(
        (v) => alive && setStealth(v === true),
        (e) => console.warn('[stealth] load failed:', errorText(e)),
      );
    }
    return () => {
      alive = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, []);

  const save = async () => {
    if (!userId || !dirty || saving) return;
    setSaving(true);
    const ok = await saveCoachProfile(userId, profession.trim(), aboutMe.trim());
    setSaving(false);
    if (!ok) return;
    setDirty(false);
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), PROFILE_SAVED_MS);
  };

  const toggleStealth = async (v: boolean) => {
    setStealth(v);
    try {
      await command('set_stealth_mode', { enabled: v });
    } catch (e) {
      console.warn('[stealth] toggle failed:', errorText(e));
      setStealth(!v);
    }
  };

  const canSave = dirty && !saving && userId !== null;
  return (
    <SettingsCard>
      <SettingRow
        label="Coach profile"
        part="coach-profile"
        note="Used to make the coach's suggestions and the feedback after a meeting fit you."
        below={
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <input
              type="text"
              aria-label="Profession"
              placeholder="Your profession, for example Sales Manager or Engineering Lead"
              value={profession}
              onInput={(e) => {
                professionField.edit((e.target as HTMLInputElement).value);
                setDirty(true);
              }}
              style={fieldStyle}
            />
            <textarea
              aria-label="About me"
              rows={3}
              placeholder="One to three sentences: your role, your team, what you care about in meetings."
              value={aboutMe}
              onInput={(e) => {
                aboutField.edit((e.target as HTMLTextAreaElement).value);
                setDirty(true);
              }}
              style={{ ...fieldStyle, height: 'auto', minHeight: 72, padding: '8px 12px', resize: 'vertical', fontFamily: 'inherit' }}
            />
            <div style={{ display: 'flex', justifyContent: 'flex-end', alignItems: 'center', gap: 10 }}>
              <span style={mutedTextStyle}>{saved ? 'Saved.' : ''}</span>
              <button
                type="button"
                data-action="save-profile"
                class={canSave ? undefined : 'qbk-pill'}
                disabled={!canSave}
                onClick={() => void save()}
                style={canSave ? primaryPillStyle : { ...pillButtonStyle, color: palette.ink3 }}
              >
                {saving ? 'Saving…' : 'Save profile'}
              </button>
            </div>
          </div>
        }
      />
      {caps.stealth_mode && (
        <SettingRow
          label="Hide Quillbrook from the taskbar"
          part="stealth"
          note="The main window and the coach window leave the taskbar. Open the app from its icon in the system tray. They still show when the screen is shared."
          controls={<ToggleSwitch checked={stealth} onChange={(v) => void toggleStealth(v)} label="Hide Quillbrook from the taskbar" />}
        />
      )}
    </SettingsCard>
  );
}

const PUNCTUATION_NOTE =
  'Say "comma", "period", "new line" or "open paren" mid-sentence and the mark is typed instead of the word. For example, "hello comma it\'s me period" becomes "Hello, it\'s me."';

export function SettingsScreen(props: SettingsScreenProps) {
  const caps = usePlatformCapabilities();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [conflictWarning, setConflictWarning] = useState('');
  // Stored values that answer after the user moved the slider or the switch leave them as moved.
  const daysField = useEditable(7);
  const launchField = useEditable(false);
  const historyDays = daysField.value;
  const launchAtStartup = launchField.value;
  const [saveStatus, setSaveStatus] = useState('');
  const general = useRef<HTMLElement>(null);
  const days = useRef(historyDays);
  days.current = historyDays;
  const launch = useRef(launchAtStartup);
  launch.current = launchAtStartup;
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    (async () => {
      let cfg: CommandResults['load_config'];
      try {
        cfg = await command('load_config');
      } catch (e) {
        console.warn('[settings] load_config failed:', errorText(e));
        return;
      }
      if (!alive) return;
      if (typeof cfg.history_days === 'number') daysField.load(cfg.history_days);
      try {
        const on: unknown = await command('plugin:autostart|is_enabled');
        if (alive) launchField.load(on === true);
      } catch {
        if (alive) launchField.load(cfg.launch_at_startup === true);
      }
    })();
    if (props.currentTab === 'nolt') general.current?.scrollIntoView({ block: 'start' });
    return () => {
      alive = false;
      if (statusTimer.current) clearTimeout(statusTimer.current);
    };
  }, []);

  const saveGeneral = async (historyDaysValue: number, launchValue: boolean) => {
    setSaveStatus('Saving…');
    if (statusTimer.current) clearTimeout(statusTimer.current);
    try {
      await saveConfigKeys({ history_days: historyDaysValue, launch_at_startup: launchValue });
    } catch (e) {
      setSaveStatus('');
      throw e;
    }
    setSaveStatus('Saved.');
    statusTimer.current = setTimeout(() => setSaveStatus(''), SAVED_MS);
  };

  const toggleLaunch = async (v: boolean) => {
    launchField.edit(v);
    try {
      await command(v ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
      await saveGeneral(days.current, v);
    } catch (e) {
      console.warn('Autostart toggle failed:', errorText(e));
      launchField.edit(!v);
    }
  };

  const saveDays = () => {
    saveGeneral(days.current, launch.current).catch((e) => console.warn('[settings] could not save history_days:', errorText(e)));
  };

  const warning = conflictWarning || typingKeyWarning(props.hotkey);
  const keyNote = warning || `Hold it in any app on ${platformName(caps)} to dictate.`;

  return (
    <div style={screenStyle} data-page="settings">
      <div class="qbk-stagger" style={columnStyle}>
        <h1 style={{ ...pageTitleStyle, minHeight: 32 }}>Settings</h1>

        <TitledSection title="Appearance">
          <ThemeChooser />
        </TitledSection>

        <section ref={general} data-section="general" style={{ scrollMarginTop: 12 }}>
          <TitledSection title="General">
            <SettingsCard>
              <SettingRow
                label="Dictation key"
                part="dictation-key"
                note={keyNote}
                noteStyle={warning ? { color: palette.dangerInk } : undefined}
                controls={
                  <>
                    <KeyCaps value={props.hotkey} />
                    <button
                      type="button"
                      class="qbk-pill"
                      data-action="change-key"
                      style={pillButtonStyle}
                      onClick={() => {
                        setConflictWarning('');
                        setDialogOpen(true);
                      }}
                    >
                      Change key
                    </button>
                  </>
                }
              />
              <SettingRow
                label="Open Quillbrook when the computer starts"
                part="launch-at-startup"
                controls={<ToggleSwitch checked={launchAtStartup} onChange={(v) => void toggleLaunch(v)} label="Open Quillbrook when the computer starts" />}
              />
              <SettingRow
                label="Keep dictations for"
                part="history-days"
                note={`Dictations older than ${daysText(historyDays)} are deleted automatically.`}
                controls={
                  <>
                    <span data-part="save-status" style={mutedTextStyle}>
                      {saveStatus}
                    </span>
                    <input
                      type="range"
                      aria-label="Days to keep dictations"
                      min={1}
                      max={30}
                      step={1}
                      value={historyDays}
                      onInput={(e) => daysField.edit(Number((e.target as HTMLInputElement).value))}
                      onPointerUp={saveDays}
                      onKeyUp={saveDays}
                      style={{ width: 150 }}
                    />
                    <span data-part="days" style={{ fontVariantNumeric: 'tabular-nums', fontSize: 13, minWidth: 52 }}>
                      {daysText(historyDays)}
                    </span>
                  </>
                }
              />
            </SettingsCard>
          </TitledSection>
        </section>

        <TitledSection title="Permissions">
          <PermissionsPanel />
        </TitledSection>

        <TitledSection title="Dictation">
          <SettingsCard>
            <SettingRow
              label="Tidy up grammar and filler words"
              note="Turns what you say into clear writing that is ready to send."
              controls={<ToggleSwitch checked={props.processingEnabled} onChange={props.onProcessingEnabledChange} label="Tidy up grammar and filler words" />}
            />
            <SettingRow
              label="Translate to English"
              note="Speak in any language; the text is typed in English."
              controls={<ToggleSwitch checked={props.translateToEn} onChange={props.onTranslateChange} label="Translate to English" />}
            />
            <SettingRow
              label="Speak punctuation"
              note={PUNCTUATION_NOTE}
              controls={<ToggleSwitch checked={props.voiceCommandsEnabled} onChange={props.onVoiceCommandsChange} label="Speak punctuation" />}
            />
            <SettingRow
              label="Keep dictation audio"
              note="Saves the recording beside each dictation, on this computer only, and deletes it after 7 days. Off unless you turn it on."
              controls={<ToggleSwitch checked={props.keepAudioEnabled} onChange={props.onKeepAudioChange} label="Keep dictation audio" />}
            />
            <SettingRow
              label="Custom vocabulary"
              note="Names, brands, jargon and acronyms. Transcription leans towards these spellings."
              below={<VocabularyEditor terms={props.customVocabulary} onChange={props.onCustomVocabularyChange} />}
            />
          </SettingsCard>
        </TitledSection>

        <TitledSection title="Interviews">
          <InterviewSettings />
        </TitledSection>

        <TitledSection title="About">
          <SettingsCard>
            <SettingRow
              label="Quillbrook"
              controls={props.appVersion ? <span style={{ ...mutedTextStyle, fontVariantNumeric: 'tabular-nums' }}>Version {props.appVersion}</span> : undefined}
            />
            <SettingRow
              label="Setup guide"
              note="Go through the first-run steps again."
              controls={
                <button type="button" class="qbk-pill" data-action="rerun-onboarding" style={pillButtonStyle} onClick={props.onRestartOnboarding}>
                  Run it again
                </button>
              }
            />
          </SettingsCard>
        </TitledSection>
      </div>
      {dialogOpen && <HotkeyDialog onHotkeyChange={props.onHotkeyChange} onConflict={setConflictWarning} onClose={() => setDialogOpen(false)} />}
    </div>
  );
}
