// The root of the main window: it chooses the screen (preferences error,
// spinner, sign-in, first-run setup, workspace) and, in the workspace, the
// view, and hands each screen what it shows. The state lives beside the
// screens: the signed-in user (session/useSession), the dictation settings and
// key (settings/useDictationSettings), the dictation pipeline
// (dictation/useDictation), the history (history/useHistory), the account row
// (frame/useAccount) and the view and sidebar (frame/useNavigation).
//
// This page lives as long as the process (closing the window hides it), so
// everything started here runs while the window is hidden.
import type { User } from '@supabase/supabase-js';
import type { ComponentChildren } from 'preact';
import { Suspense } from 'preact/compat';
import { useRef } from 'preact/hooks';
import { palette } from '../theme';
import type { Style } from '../ui';
import { chooseScreen, isModuleView, MODULE_VIEWS, type ModuleView } from './appState';
import { useDictation } from './dictation/useDictation';
import { AccountScreen } from './frame/AccountScreen';
import { CredentialBanner, DictationMessageBar, smallPill } from './frame/Banners';
import { Sidebar } from './frame/Sidebar';
import { SignInFooter } from './frame/SignInFooter';
import { SIDEBAR_WIDTH, TitleBar } from './frame/TitleBar';
import { useAccount } from './frame/useAccount';
import { useAppVersion } from './frame/useAppVersion';
import { useNavigation } from './frame/useNavigation';
import { ViewLayer } from './frame/ViewLayer';
import { entriesOnDay, useHistory } from './history/useHistory';
import { Dictation, Insights, MeetingsTab, PravossModule } from './lazyScreens';
import { requestMeetingStop, useMeetingRecorder } from './meetingRecorderStore';
import { DictationStatusBar, type CaptureState } from './screens/DictationStatusBar';
import { HomeScreen } from './screens/HomeScreen';
import { OnboardingWizard } from './screens/OnboardingWizard';
import { SettingsScreen } from './screens/SettingsScreen';
import { UpdateDialog } from './screens/UpdateDialog';
import { useSession } from './session/useSession';
import { useDictationSettings } from './settings/useDictationSettings';
import { SignInScreen, type SignInHandle } from './SignInScreen';

const LAYER_LABELS: Record<ModuleView, string> = {
  nolt: 'Dictation',
  quorvel: 'Meeting notes',
  gryft: 'Communication insights',
  pravoss: 'Interview practice',
};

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

// --- the root ---

export function AppRoot() {
  const meetingRecorder = useMeetingRecorder();
  const navigation = useNavigation();
  const version = useAppVersion();
  const session = useSession();
  const user = session.user;
  const userId = user?.id ?? null;
  const account = useAccount(userId);
  const prefs = useDictationSettings(userId, account);
  const dictation = useDictation({ userId, restoreEnded: session.restoreEnded, settingsNow: prefs.settingsNow });
  const history = useHistory(userId, dictation.transcriptCount);
  const dictations = history.dictations;
  const signIn = useRef<SignInHandle | null>(null);

  const { nav, setView, sidebarNavigate, sidebarCollapsed } = navigation;
  const { settings, hotkey } = prefs;
  const { message, dismissMessage, pipelineState } = dictation;

  const onAuthenticated = (u: User) => {
    session.signedIn(u);
    setView('home');
  };
  const signOut = () => {
    prefs.cancelVocabularyPush();
    void session.signOut();
    setView('home');
  };

  // --- screens ---
  const { preferencesError, onboardingDone } = prefs;
  const screen = chooseScreen({ preferencesError, onboardingDone, restoring: session.restoring, signedIn: user !== null });

  if (screen === 'preferences-error') {
    return (
      <div style={frameStyle(true)} data-screen="preferences-error">
        <main style={centreStyle}>
          <p role="alert" style={{ color: palette.dangerInk, fontSize: 14, textAlign: 'center', maxWidth: 420 }}>
            {preferencesError}
          </p>
          <button type="button" class="qbk-pill" style={smallPill} onClick={() => location.reload()}>
            Try again
          </button>
        </main>
      </div>
    );
  }

  if (screen === 'spinner') {
    return (
      <div style={frameStyle(true)} data-screen="spinner">
        <main style={centreStyle}>
          <div class="qbk-spinner" role="progressbar" aria-label="Loading" />
        </main>
        <UpdateDialog />
      </div>
    );
  }

  if (screen === 'sign-in') {
    return (
      <div style={frameStyle(true)} data-screen="sign-in">
        <TitleBar />
        <CredentialBanner text={session.credentialError} />
        <UpdateDialog />
        <DictationMessageBar message={message} onOpenSettings={dismissMessage} onDismiss={dismissMessage} />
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
        <CredentialBanner text={session.credentialError} />
        <OnboardingWizard
          user={{ id: user.id, email: user.email }}
          initialHotkey={hotkey}
          onComplete={prefs.onboardingFinished}
          onSkipped={prefs.onboardingFinished}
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
            lastPasteSucceeded={dictation.lastPaste}
            onConsumeRedo={dictation.consumeRedo}
            dictations={history.entries}
            onHistoryChanged={history.reload}
            pipelineState={pipelineState}
            hotkey={hotkey}
            userEmail={email}
            processingEnabled={settings.processingEnabled}
            translateToEn={settings.translateToEn}
            onProcessingEnabledChange={prefs.onProcessingEnabledChange}
            onTranslateChange={prefs.onTranslateChange}
            onChangeKey={navigation.openDictationKey}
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
        onHotkeyChange={prefs.onHotkeyChange}
        translateToEn={settings.translateToEn}
        processingEnabled={settings.processingEnabled}
        customVocabulary={settings.customVocabulary}
        voiceCommandsEnabled={settings.voiceCommandsEnabled}
        keepAudioEnabled={settings.keepAudio}
        onTranslateChange={prefs.onTranslateChange}
        onProcessingEnabledChange={prefs.onProcessingEnabledChange}
        onCustomVocabularyChange={prefs.onCustomVocabularyChange}
        onVoiceCommandsChange={prefs.onVoiceCommandsChange}
        onKeepAudioChange={prefs.onKeepAudioChange}
        appVersion={version}
        currentTab={nav.currentTab}
        onRestartOnboarding={prefs.restartOnboarding}
      />
    );
  else if (view === 'account' && account && account.userId === userId)
    workspaceView = <AccountScreen user={user} createdAt={account.row?.created_at as string | undefined} onSignOut={signOut} />;

  return (
    <div style={frameStyle(false)} data-screen="workspace">
      <TitleBar bare sidebarCollapsed={sidebarCollapsed} onToggleSidebar={navigation.toggleSidebar} />
      <CredentialBanner text={session.credentialError} />
      <UpdateDialog />
      <DictationMessageBar
        message={message}
        onOpenSettings={() => {
          sidebarNavigate('settings');
          dismissMessage();
        }}
        onDismiss={dismissMessage}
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
          <main style={{ position: 'relative', flex: '1 1 auto', minHeight: 0 }}>
            {MODULE_VIEWS.filter((id) => navigation.visited.has(id)).map((id) => (
              <ViewLayer key={id} active={view === id} label={LAYER_LABELS[id]}>
                <Suspense fallback={<div />}>{moduleScreen(id)}</Suspense>
              </ViewLayer>
            ))}
            <ViewLayer active={!isModuleView(view)} label="Workspace">
              <div key={view} class="qbk-fade" style={{ flex: '1 1 auto', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
                {workspaceView}
              </div>
            </ViewLayer>
          </main>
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
