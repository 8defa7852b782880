// The root of the main window. It restores the hosted session from the
// tokens the native settings keep and keeps them saved as the session
// changes, picks the screen (preferences error, spinner, sign-in, first-run
// setup, workspace), owns the workspace's view and the dictation settings
// the screens share, and runs the dictation pipeline for the signed-in user.
//
// This page lives as long as the process (closing the window hides it), so
// everything started here runs while the window is hidden.
import type { Session, User } from '@supabase/supabase-js';
import type { ComponentChildren } from 'preact';
import { Suspense } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { appVersion as readAppVersion, bringToFront, command, errorText, invoke, isInShell, safeListen } from '../shell';
import { palette } from '../theme';
import { clearAccountCache, getAccount, getValidSession, hostedClient, hostedPage, type AccountRow, type Style } from '../ui';
import {
  chooseScreen,
  DEFAULT_DICTATION_SETTINGS,
  debouncedPush,
  dictationStyle,
  historyList,
  isModuleView,
  isViewId,
  MODULE_VIEWS,
  navigateFromSidebar,
  navigateFromTray,
  navigateFromVoice,
  navigateToDictationKey,
  quietRefresh,
  readStartupPreferences,
  SESSION_REFRESH_MS,
  sidebarCollapsedState,
  type DictationSettings,
  type ModuleView,
  type Navigation,
  type ViewId,
} from './appState';
import { dictationPipeline, VOICE_ROUTE_EVENT, type DictationMessage, type PipelineDeps, type PipelineState } from './dictation/pipeline';
import { AccountScreen } from './frame/AccountScreen';
import { Sidebar } from './frame/Sidebar';
import { SignInFooter } from './frame/SignInFooter';
import { SIDEBAR_WIDTH, TitleBar } from './frame/TitleBar';
import { Dictation, Insights, MeetingsTab, PravossModule } from './lazyScreens';
import { requestMeetingStop, useMeetingRecorder } from './meetingRecorderStore';
import { DictationStatusBar, type CaptureState } from './screens/DictationStatusBar';
import { HomeScreen } from './screens/HomeScreen';
import { OnboardingWizard } from './screens/OnboardingWizard';
import type { HistoryEntry } from './screens/props';
import { SettingsScreen } from './screens/SettingsScreen';
import { saveConfigKeys } from './settings/configSave';
import { UpdateDialog } from './screens/UpdateDialog';
import { SignInScreen, type SignInHandle } from './SignInScreen';
import { syncVocabulary } from './vocabularySync';

export const RESTORE_FAILED = 'Could not restore your sign-in. Please try again.';
const DEFAULT_HOTKEY = 'F8';

const LAYER_LABELS: Record<ModuleView, string> = {
  nolt: 'Dictation',
  quorvel: 'Meeting notes',
  gryft: 'Communication insights',
  pravoss: 'Interview practice',
};

/** History entries of today's local date. */
export function entriesOnDay(entries: HistoryEntry[], day: Date = new Date()): HistoryEntry[] {
  return entries.filter((e) => {
    const d = new Date(e.time);
    return (
      !Number.isNaN(d.getTime()) &&
      d.getFullYear() === day.getFullYear() &&
      d.getMonth() === day.getMonth() &&
      d.getDate() === day.getDate()
    );
  });
}

// --- native settings ---

/** Replaces one key of the stored settings, in turn with every other settings change of the page. */
async function saveConfigKey(key: string, value: unknown): Promise<void> {
  await saveConfigKeys({ [key]: value });
}

// --- look ---

function frameStyle(centred: boolean): Style {
  return {
    height: '100%',
    display: 'flex',
    flexDirection: 'column',
    background: palette.paper,
    color: palette.ink,
    borderRadius: 14,
    overflow: 'hidden',
    border: centred ? `1px solid ${palette.line}` : undefined,
  };
}

const centreStyle: Style = {
  flex: '1 1 auto',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 14,
  padding: 24,
};

const bannerStyle: Style = {
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 10,
  margin: '10px 16px 0',
  padding: '8px 10px 8px 14px',
  border: `1px solid ${palette.dangerInk}`,
  borderRadius: 14,
  color: palette.dangerInk,
  fontSize: 13.5,
  flexShrink: 0,
};

const smallPill: Style = {
  height: 28,
  padding: '0 12px',
  border: `1px solid ${palette.control}`,
  borderRadius: 999,
  background: 'transparent',
  color: palette.ink,
  fontSize: 12.5,
  cursor: 'pointer',
  flexShrink: 0,
};

function CredentialBanner({ text }: { text: string }) {
  if (!text) return null;
  const retry = async () => {
    try {
      await command('retry_credential_storage');
    } catch {
      // The reload shows whatever state the storage is in now.
    }
    location.reload();
  };
  return (
    <div role="alert" data-part="credential-banner" style={bannerStyle}>
      <span style={{ flex: '1 1 auto', minWidth: 0 }}>{text}</span>
      <button type="button" class="qbk-pill" style={smallPill} onClick={() => void retry()}>
        Try again
      </button>
    </div>
  );
}

function DictationMessageBar({ message, onOpenSettings, onDismiss }: { message: DictationMessage | null; onOpenSettings: () => void; onDismiss: () => void }) {
  if (!message) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-part="dictation-message"
      data-level={message.level}
      style={{
        ...bannerStyle,
        borderColor: palette.line2,
        color: palette.ink,
        background: palette.panel,
      }}
    >
      <span style={{ flex: '1 1 auto', minWidth: 0 }}>{message.text}</span>
      {message.action === 'permissions' && (
        <button type="button" class="qbk-pill" style={smallPill} onClick={onOpenSettings}>
          Open settings
        </button>
      )}
      <button
        type="button"
        class="qbk-pill"
        style={{ ...smallPill, border: 'none', width: 28, padding: 0 }}
        aria-label="Dismiss dictation message"
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}

/** One full-size layer of the view area; inactive layers stay mounted but hidden and inert. */
function ViewLayer({ active, label, children }: { active: boolean; label: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  const wasActive = useRef(active);
  useEffect(() => {
    if (active && !wasActive.current) ref.current?.focus({ preventScroll: true });
    wasActive.current = active;
  }, [active]);
  return (
    <div
      ref={ref}
      role="region"
      aria-label={label}
      aria-hidden={active ? undefined : true}
      inert={!active}
      tabIndex={-1}
      data-layer={label}
      data-active={active ? 'true' : 'false'}
      style={{
        position: 'absolute',
        inset: 0,
        display: 'flex',
        flexDirection: 'column',
        outline: 'none',
        opacity: active ? 1 : 0,
        pointerEvents: active ? 'auto' : 'none',
        zIndex: active ? 2 : 1,
        transform: active ? 'none' : 'translateY(-4px)',
        transition: 'opacity 280ms cubic-bezier(0.22, 1, 0.36, 1), transform 180ms cubic-bezier(0.22, 1, 0.36, 1)',
      }}
    >
      {children}
    </div>
  );
}

// --- the root ---

export function AppRoot() {
  const meetingRecorder = useMeetingRecorder();
  const [user, setUser] = useState<User | null>(null);
  const [restoring, setRestoring] = useState(true);
  const [onboardingDone, setOnboardingDone] = useState<boolean | null>(null);
  const [preferencesError, setPreferencesError] = useState('');
  const [credentialError, setCredentialError] = useState('');
  const [nav, setNav] = useState<Navigation>({ view: 'home', currentTab: 'bundle' });
  const [version, setVersion] = useState('');
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const [pipelineState, setPipelineState] = useState<PipelineState>('idle');
  const [transcriptCount, setTranscriptCount] = useState(0);
  const [dictations, setDictations] = useState<HistoryEntry[]>([]);
  const [account, setAccount] = useState<{ userId: string; row: AccountRow | null } | null>(null);
  const [message, setMessage] = useState<DictationMessage | null>(null);
  const [lastPaste, setLastPaste] = useState(false);
  const [settings, setSettings] = useState<DictationSettings>({ ...DEFAULT_DICTATION_SETTINGS });
  const [sidebarCollapsed, setSidebarCollapsed] = useState(() => sidebarCollapsedState.read());

  // Current-value holders: the long-lived pipeline and timers read these when they fire.
  const settingsRef = useRef(settings);
  const userRef = useRef<User | null>(null);
  userRef.current = user;
  const reconciledFor = useRef<string | null>(null);
  const signIn = useRef<SignInHandle | null>(null);
  const visited = useRef(new Set<ModuleView>());
  if (isModuleView(nav.view)) visited.current.add(nav.view);

  const updateSettings = (patch: Partial<DictationSettings>) => {
    settingsRef.current = { ...settingsRef.current, ...patch };
    setSettings(settingsRef.current);
  };

  // Settles when the start-up session restore has ended, whatever its outcome:
  // a dictation released during the restore waits for it instead of being
  // told that nobody is signed in.
  const restoreEnded = useMemo(() => {
    let end!: () => void;
    const ended = new Promise<void>((resolve) => {
      end = resolve;
    });
    return { ended, end };
  }, []);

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
    const stops: (() => void)[] = [];

    stops.push(
      safeListen<unknown>('tray-navigate', (e) => {
        setNav((n) => navigateFromTray(n, e.payload) ?? n);
      }),
    );

    void readAppVersion('preview').then((v) => alive && setVersion(v));

    command('load_startup_preferences').then(
      (raw) => {
        if (!alive) return;
        const prefs = readStartupPreferences(raw);
        setOnboardingDone(prefs.onboardingDone);
        updateSettings(prefs.settings);
      },
      (e) => alive && setPreferencesError(errorText(e)),
    );

    const saveTokens = async (accessToken: string, refreshToken: string, email: string) => {
      if (!isInShell()) return;
      try {
        await command('save_session', { accessToken, refreshToken, email });
        if (alive) setCredentialError('');
      } catch (e) {
        if (alive) setCredentialError(errorText(e));
      }
    };
    const saveSession = (s: Session) => saveTokens(s.access_token, s.refresh_token ?? '', s.user?.email ?? '');

    const restore = async () => {
      try {
        let cfg: Record<string, unknown> | null = null;
        try {
          const raw = await command('load_config');
          cfg = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : null;
        } catch (e) {
          if (isInShell() && alive) setCredentialError(errorText(e));
        }
        const access = typeof cfg?.saved_access_token === 'string' ? cfg.saved_access_token : '';
        const refresh = typeof cfg?.saved_refresh_token === 'string' ? cfg.saved_refresh_token : '';
        if (access && refresh) {
          const { session } = await hostedPage.adoptSession(access, refresh);
          if (session) {
            if (alive) {
              setUser(session.user);
              setRestoring(false);
            }
            return;
          }
        }
        const { data } = await hostedClient.auth.getSession();
        const session = data.session;
        if (!alive) return;
        setUser(session?.user ?? null);
        setRestoring(false);
        if (session) await saveSession(session);
      } catch (e) {
        console.warn('[auth] session restore failed:', errorText(e));
        if (!alive) return;
        setCredentialError(RESTORE_FAILED);
        setUser(null);
        setRestoring(false);
      } finally {
        restoreEnded.end();
      }
    };
    void restore();

    // The hosted client waits for this callback before its sign-in call
    // returns, so the tokens are stored by the time the sign-in screen
    // writes the rest of the settings record.
    const { data: sub } = hostedClient.auth.onAuthStateChange(async (event, session) => {
      if (!alive) return;
      setUser(session?.user ?? null);
      if ((event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED') && session) await saveSession(session);
      else if (event === 'SIGNED_OUT') await saveTokens('', '', '');
    });
    stops.push(() => sub.subscription.unsubscribe());

    const onVoiceRoute = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      if (!isViewId(detail)) return;
      setNav((n) => navigateFromVoice(n, detail) ?? n);
      void bringToFront();
    };
    window.addEventListener(VOICE_ROUTE_EVENT, onVoiceRoute);
    stops.push(() => window.removeEventListener(VOICE_ROUTE_EVENT, onVoiceRoute));

    return () => {
      alive = false;
      stops.forEach((s) => s());
      vocabularyPush.cancel();
    };
  }, []);

  const userId = user?.id ?? null;

  // --- while signed in ---
  useEffect(() => {
    if (!userId) {
      vocabularyPush.cancel();
      return;
    }
    let alive = true;
    const periodic = setInterval(async () => {
      try {
        const { error } = await hostedPage.refreshSession();
        if (error) console.warn('[auth] periodic refresh failed:', error);
        else console.log('[auth] periodic refresh OK');
      } catch (e) {
        console.warn('[auth] periodic refresh error:', errorText(e));
      }
    }, SESSION_REFRESH_MS);
    const reactive = quietRefresh(async () => {
      try {
        const { error } = await hostedPage.refreshSession();
        if (error) console.warn('[auth] reactive refresh failed:', error);
      } catch (e) {
        console.warn('[auth] reactive refresh error:', errorText(e));
      }
    });
    const stopExpired = safeListen('interview-session-expired', () => {
      if (reactive.trigger()) console.log('[auth] interview-session-expired → forcing Supabase refresh');
    });

    if (isInShell()) {
      command('get_hotkey').then(
        (k) => alive && typeof k === 'string' && k !== '' && setHotkey(k),
        (e) => console.warn('[hotkey] get_hotkey failed:', errorText(e)),
      );
    }
    setAccount(null);
    getAccount(userId).then(
      (row) => alive && setAccount({ userId, row }),
      () => alive && setAccount({ userId, row: null }),
    );

    return () => {
      alive = false;
      clearInterval(periodic);
      reactive.dispose();
      stopExpired();
    };
  }, [userId]);

  // Vocabulary reconciliation, once per user in the page's life.
  useEffect(() => {
    if (!userId || onboardingDone === null || !account || account.userId !== userId) return;
    if (reconciledFor.current === userId) return;
    reconciledFor.current = userId;
    const local = settingsRef.current.customVocabulary;
    const remote = account.row?.custom_vocabulary;
    if (local.length === 0 && Array.isArray(remote) && remote.length > 0) {
      const adopted = remote.filter((t): t is string => typeof t === 'string');
      updateSettings({ customVocabulary: adopted });
      saveConfigKey('custom_vocabulary', adopted).catch((e) => console.warn('[vocabSync] could not store the account list:', errorText(e)));
    } else if (local.length > 0) {
      syncVocabulary(local).catch((e) => console.warn('[vocabSync] login push failed:', errorText(e)));
    }
  }, [userId, onboardingDone, account]);

  // History: now and after every delivered transcript.
  useEffect(() => {
    if (!userId || !isInShell()) return;
    let alive = true;
    command('get_history').then(
      (raw) => alive && setDictations(historyList(raw)),
      () => alive && setDictations([]),
    );
    return () => {
      alive = false;
    };
  }, [userId, transcriptCount]);

  // The dictation pipeline, inside the shell only, restarted for each user.
  // It also runs while nobody is signed in: the native side shows the overlay
  // on every press of the key, and only the pipeline ends it (here with the
  // failure and the sign-in message).
  useEffect(() => {
    if (!isInShell()) return;
    setLastPaste(false);
    setMessage(null);
    const deps: PipelineDeps = {
      invoke: (cmd, args) => invoke(cmd, args),
      listen: (event, handler) => safeListen(event, handler),
      getSession: async () => {
        await restoreEnded.ended;
        const s = await getValidSession();
        return s ? { accessToken: s.access_token, email: s.user?.email ?? null } : null;
      },
      raiseRoute: (view) => window.dispatchEvent(new CustomEvent(VOICE_ROUTE_EVENT, { detail: view })),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      errorText,
    };
    return dictationPipeline(
      {
        onStateChange: (s) => {
          setPipelineState(s);
          if (s === 'recording') {
            setMessage(null);
            setLastPaste(false);
          }
        },
        onTranscript: () => setTranscriptCount((n) => n + 1),
        onPasteSucceeded: () => setLastPaste(true),
        onMessage: (m) => {
          setMessage(m);
          // The window may be hidden in the tray: bring it forward to its sign-in screen.
          if (m.action === 'sign-in') void bringToFront();
        },
        getProcessingOptions: () => {
          const s = settingsRef.current;
          return {
            style: dictationStyle(s.processingEnabled),
            translateToEn: s.translateToEn,
            customVocabulary: s.customVocabulary,
            voiceCommands: s.voiceCommandsEnabled,
            keepAudio: s.keepAudio,
          };
        },
      },
      deps,
    );
  }, [userId]);

  // --- callbacks ---
  const sidebarNavigate = useCallback((view: ViewId) => setNav((n) => navigateFromSidebar(n, view)), []);
  const setView = useCallback((view: ViewId) => setNav((n) => ({ ...n, view })), []);

  const settingCallback =
    <K extends keyof DictationSettings>(key: K, configKey: string) =>
    (value: DictationSettings[K]) => {
      updateSettings({ [key]: value } as Partial<DictationSettings>);
      saveConfigKey(configKey, value).catch((e) => console.warn(`[settings] could not save ${configKey}:`, errorText(e)));
    };
  const onTranslateChange = settingCallback('translateToEn', 'translate_to_en');
  const onProcessingEnabledChange = settingCallback('processingEnabled', 'processing_enabled');
  const onVoiceCommandsChange = settingCallback('voiceCommandsEnabled', 'voice_commands_enabled');
  const onKeepAudioChange = settingCallback('keepAudio', 'keep_audio');
  const storeVocabulary = settingCallback('customVocabulary', 'custom_vocabulary');
  const onCustomVocabularyChange = (terms: string[]) => {
    storeVocabulary(terms);
    if (userRef.current) vocabularyPush.schedule(terms);
  };
  const onHotkeyChange = (key: string) => {
    setHotkey(key);
    command('set_hotkey', { key }).catch((e) => console.warn('[hotkey] set_hotkey failed:', errorText(e)));
  };

  const onAuthenticated = (u: User) => {
    setUser(u);
    setView('home');
  };
  const onOnboardingDone = (key: string) => {
    if (key) setHotkey(key);
    setOnboardingDone(true);
  };
  // Local first: the saved tokens go and the sign-in screen shows before the
  // service hears of it, so an offline or failing service cannot leave the
  // user half signed in (workspace shown, tokens kept, dictation refused).
  const signOut = async () => {
    vocabularyPush.cancel();
    clearAccountCache();
    setUser(null);
    setView('home');
    if (isInShell()) {
      try {
        await command('save_session', { accessToken: '', refreshToken: '', email: '' });
        setCredentialError('');
      } catch (e) {
        setCredentialError(errorText(e));
      }
    }
    try {
      await hostedPage.forgetSession();
    } catch (e) {
      console.warn('[auth] sign-out failed:', errorText(e));
    }
  };
  const toggleSidebar = () => {
    setSidebarCollapsed((c) => {
      sidebarCollapsedState.write(!c);
      return !c;
    });
  };

  // --- screens ---
  const screen = chooseScreen({ preferencesError, onboardingDone, restoring, signedIn: user !== null });

  if (screen === 'preferences-error') {
    return (
      <div style={frameStyle(true)} data-screen="preferences-error">
        <div style={centreStyle}>
          <p role="alert" style={{ color: palette.dangerInk, fontSize: 14, textAlign: 'center', maxWidth: 420 }}>
            {preferencesError}
          </p>
          <button type="button" class="qbk-pill" style={smallPill} onClick={() => location.reload()}>
            Try again
          </button>
        </div>
      </div>
    );
  }

  if (screen === 'spinner') {
    return (
      <div style={frameStyle(true)} data-screen="spinner">
        <div style={centreStyle}>
          <div class="qbk-spinner" role="progressbar" aria-label="Loading" />
        </div>
        <UpdateDialog />
      </div>
    );
  }

  if (screen === 'sign-in') {
    return (
      <div style={frameStyle(true)} data-screen="sign-in">
        <TitleBar />
        <CredentialBanner text={credentialError} />
        <UpdateDialog />
        <DictationMessageBar message={message} onOpenSettings={() => setMessage(null)} onDismiss={() => setMessage(null)} />
        <SignInScreen onAuthenticated={onAuthenticated} handle={signIn} />
        <SignInFooter appVersion={version} onResetPassword={() => signIn.current?.setResetMode()} />
      </div>
    );
  }

  if (screen === 'onboarding' && user) {
    return (
      <div style={frameStyle(true)} data-screen="onboarding">
        <TitleBar />
        <UpdateDialog />
        <CredentialBanner text={credentialError} />
        <OnboardingWizard
          user={{ id: user.id, email: user.email }}
          initialHotkey={hotkey}
          onComplete={onOnboardingDone}
          onSkipped={onOnboardingDone}
        />
      </div>
    );
  }

  const view = nav.view;
  const email = user?.email ?? '';
  const moduleScreen = (id: ModuleView) => {
    switch (id) {
      case 'nolt':
        return (
          <Dictation
            lastPasteSucceeded={lastPaste}
            onConsumeRedo={() => setLastPaste(false)}
            dictations={dictations}
            pipelineState={pipelineState}
            hotkey={hotkey}
            userEmail={email}
            processingEnabled={settings.processingEnabled}
            translateToEn={settings.translateToEn}
            onProcessingEnabledChange={onProcessingEnabledChange}
            onTranslateChange={onTranslateChange}
            onChangeKey={() => setNav(navigateToDictationKey())}
          />
        );
      case 'quorvel':
        return <MeetingsTab userEmail={email} />;
      case 'gryft':
        return <Insights dictations={dictations} isActive={view === 'gryft'} />;
      case 'pravoss':
        return <PravossModule userEmail={email} />;
    }
  };

  let workspaceView: ComponentChildren = null;
  if (view === 'home') workspaceView = <HomeScreen dictations={dictations} hotkey={hotkey} onNavigate={setView} />;
  else if (view === 'settings')
    workspaceView = (
      <SettingsScreen
        hotkey={hotkey}
        onHotkeyChange={onHotkeyChange}
        translateToEn={settings.translateToEn}
        processingEnabled={settings.processingEnabled}
        customVocabulary={settings.customVocabulary}
        voiceCommandsEnabled={settings.voiceCommandsEnabled}
        keepAudioEnabled={settings.keepAudio}
        onTranslateChange={onTranslateChange}
        onProcessingEnabledChange={onProcessingEnabledChange}
        onCustomVocabularyChange={onCustomVocabularyChange}
        onVoiceCommandsChange={onVoiceCommandsChange}
        onKeepAudioChange={onKeepAudioChange}
        appVersion={version}
        currentTab={nav.currentTab}
        onRestartOnboarding={() => setOnboardingDone(false)}
      />
    );
  else if (view === 'account' && account && account.userId === userId)
    workspaceView = <AccountScreen user={user} createdAt={account.row?.created_at as string | undefined} onSignOut={() => void signOut()} />;

  return (
    <div style={frameStyle(false)} data-screen="workspace">
      <TitleBar bare sidebarCollapsed={sidebarCollapsed} onToggleSidebar={toggleSidebar} />
      <CredentialBanner text={credentialError} />
      <UpdateDialog />
      <DictationMessageBar
        message={message}
        onOpenSettings={() => {
          sidebarNavigate('settings');
          setMessage(null);
        }}
        onDismiss={() => setMessage(null)}
      />
      <div style={{ flex: '1 1 auto', minHeight: 0, display: 'flex' }}>
        <div
          id="app-sidebar"
          class="qbk-sidebar-reveal"
          data-collapsed={sidebarCollapsed ? 'true' : 'false'}
          inert={sidebarCollapsed}
          aria-hidden={sidebarCollapsed ? true : undefined}
          style={{ width: sidebarCollapsed ? 0 : SIDEBAR_WIDTH, flexShrink: 0, overflow: 'hidden' }}
        >
          <Sidebar activeView={view} onViewChange={sidebarNavigate} user={user} />
        </div>
        <div style={{ flex: '1 1 auto', minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <div style={{ position: 'relative', flex: '1 1 auto', minHeight: 0 }}>
            {MODULE_VIEWS.filter((id) => visited.current.has(id)).map((id) => (
              <ViewLayer key={id} active={view === id} label={LAYER_LABELS[id]}>
                <Suspense fallback={<div />}>{moduleScreen(id)}</Suspense>
              </ViewLayer>
            ))}
            <ViewLayer active={!isModuleView(view)} label="Workspace">
              <div key={view} class="qbk-fade" style={{ flex: '1 1 auto', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
                {workspaceView}
              </div>
            </ViewLayer>
          </div>
          {view === 'nolt' && (
            <DictationStatusBar
              hotkey={hotkey}
              pipelineState={pipelineState}
              dictationsToday={entriesOnDay(dictations)}
              onOpenDictation={() => setView('nolt')}
              capture={{ state: meetingRecorder.state as CaptureState, startedAt: meetingRecorder.startedAt, onStop: requestMeetingStop }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
