// The dictation settings the screens share, the dictation key, and whether
// first-run setup is done: read at start from the start-up preferences, each
// change stored at once under its settings key. The custom vocabulary also
// follows the user's account: pushed a while after each edit, and reconciled
// once per user in the page's life (an empty local list takes the account's;
// a local list is pushed).
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../../shell';
import { DEFAULT_DICTATION_SETTINGS, debouncedPush, readStartupPreferences, reconcileVocabulary, type DictationSettings } from '../appState';
import type { AccountOf } from '../frame/useAccount';
import { syncVocabulary } from '../vocabularySync';
import { saveConfigKeys } from './configSave';

const DEFAULT_HOTKEY = 'F8';

type Change<T> = (value: T) => void;

export interface MainSettings {
  /** null while the start-up preferences have not answered. */
  onboardingDone: boolean | null;
  /** The start-up preferences' failure, or "". */
  preferencesError: string;
  settings: DictationSettings;
  /** The settings as they are now, for work that outlives a render (the pipeline). */
  settingsNow: () => DictationSettings;
  hotkey: string;
  onTranslateChange: Change<boolean>;
  onProcessingEnabledChange: Change<boolean>;
  onVoiceCommandsChange: Change<boolean>;
  onKeepAudioChange: Change<boolean>;
  onCustomVocabularyChange: Change<string[]>;
  onHotkeyChange: Change<string>;
  /** First-run setup finished or skipped; a chosen key ("" for none) becomes the hotkey. */
  onboardingFinished: (key: string) => void;
  restartOnboarding: () => void;
  /** Drops a waiting vocabulary push (sign-out). */
  cancelVocabularyPush: () => void;
}

/** Replaces one key of the stored settings, in turn with every other settings change of the page. */
async function saveConfigKey(key: string, value: unknown): Promise<void> {
  await saveConfigKeys({ [key]: value });
}

export function useDictationSettings(userId: string | null, account: AccountOf | null): MainSettings {
  const [onboardingDone, setOnboardingDone] = useState<boolean | null>(null);
  const [preferencesError, setPreferencesError] = useState('');
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const [settings, setSettings] = useState<DictationSettings>({ ...DEFAULT_DICTATION_SETTINGS });

  // Current-value holders: the long-lived pipeline and timers read these when they fire.
  const settingsRef = useRef(settings);
  const userRef = useRef<string | null>(null);
  userRef.current = userId;
  const reconciledFor = useRef<string | null>(null);
  // An edit of the list made before the account's list arrived wins over it
  // (emptying the list included): the account's list is not adopted then.
  const vocabularyEditedBy = useRef<string | null>(null);

  const updateSettings = (patch: Partial<DictationSettings>) => {
    settingsRef.current = { ...settingsRef.current, ...patch };
    setSettings(settingsRef.current);
  };
  const settingsNow = useCallback(() => settingsRef.current, []);

  const vocabularyPush = useMemo(
    () =>
      debouncedPush<string[]>((terms) => {
        if (!userRef.current) return;
        syncVocabulary(terms).catch((e) => console.warn('[vocabSync] push failed:', errorText(e)));
      }),
    [],
  );

  // --- start-up ---
  useEffect(() => {
    let alive = true;
    command('load_startup_preferences').then(
      (raw) => {
        if (!alive) return;
        const prefs = readStartupPreferences(raw);
        setOnboardingDone(prefs.onboardingDone);
        updateSettings(prefs.settings);
      },
      (e) => alive && setPreferencesError(errorText(e)),
    );
    return () => {
      alive = false;
      vocabularyPush.cancel();
    };
  }, []);

  // --- for each user ---
  useEffect(() => {
    if (!userId) {
      vocabularyPush.cancel();
      return;
    }
    if (!isInShell()) return;
    let alive = true;
    command('get_hotkey').then(
      (k) => alive && typeof k === 'string' && k !== '' && setHotkey(k),
      (e) => console.warn('[hotkey] get_hotkey failed:', errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, [userId]);

  // Vocabulary reconciliation, once per user in the page's life.
  useEffect(() => {
    if (!userId || onboardingDone === null || !account || account.userId !== userId) return;
    if (reconciledFor.current === userId) return;
    reconciledFor.current = userId;
    const step = reconcileVocabulary(settingsRef.current.customVocabulary, account.row?.custom_vocabulary);
    // The edit has scheduled its own push of the list.
    if (vocabularyEditedBy.current === userId) return;
    if (step.kind === 'adopt') {
      updateSettings({ customVocabulary: step.terms });
      saveConfigKey('custom_vocabulary', step.terms).catch((e) => console.warn('[vocabSync] could not store the account list:', errorText(e)));
    } else if (step.kind === 'push') {
      syncVocabulary(step.terms).catch((e) => console.warn('[vocabSync] login push failed:', errorText(e)));
    }
  }, [userId, onboardingDone, account]);

  const settingCallback =
    <K extends keyof DictationSettings>(key: K, configKey: string) =>
    (value: DictationSettings[K]) => {
      updateSettings({ [key]: value } as Partial<DictationSettings>);
      saveConfigKey(configKey, value).catch((e) => console.warn(`[settings] could not save ${configKey}:`, errorText(e)));
    };
  const storeVocabulary = settingCallback('customVocabulary', 'custom_vocabulary');

  return {
    onboardingDone,
    preferencesError,
    settings,
    settingsNow,
    hotkey,
    onTranslateChange: settingCallback('translateToEn', 'translate_to_en'),
    onProcessingEnabledChange: settingCallback('processingEnabled', 'processing_enabled'),
    onVoiceCommandsChange: settingCallback('voiceCommandsEnabled', 'voice_commands_enabled'),
    onKeepAudioChange: settingCallback('keepAudio', 'keep_audio'),
    onCustomVocabularyChange: (terms) => {
      vocabularyEditedBy.current = userRef.current;
      storeVocabulary(terms);
      if (userRef.current) vocabularyPush.schedule(terms);
    },
    onHotkeyChange: (key) => {
      setHotkey(key);
      command('set_hotkey', { key }).catch((e) => console.warn('[hotkey] set_hotkey failed:', errorText(e)));
    },
    onboardingFinished: (key) => {
      if (key) setHotkey(key);
      setOnboardingDone(true);
    },
    restartOnboarding: () => setOnboardingDone(false),
    cancelVocabularyPush: () => vocabularyPush.cancel(),
  };
}
