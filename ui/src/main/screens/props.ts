// What AppRoot hands each screen of the main window. The screens that are
// not built yet take these already, so building one changes only its file.
import type { DictationSettings, HistoryEntry, SettingsTab, ViewId } from '../appState';
import type { PipelineState } from '../dictation/pipeline';

export type { HistoryEntry } from '../appState';

export interface HomeScreenProps {
  dictations: HistoryEntry[];
  hotkey: string;
  onNavigate: (view: ViewId) => void;
}

export interface DictationStatusBarProps {
  hotkey: string;
  pipelineState: PipelineState;
  dictationsToday: HistoryEntry[];
  onOpenDictation: () => void;
}

export interface SettingsScreenProps {
  hotkey: string;
  onHotkeyChange: (key: string) => void;
  translateToEn: boolean;
  processingEnabled: boolean;
  customVocabulary: string[];
  voiceCommandsEnabled: boolean;
  keepAudioEnabled: boolean;
  onTranslateChange: (v: boolean) => void;
  onProcessingEnabledChange: (v: boolean) => void;
  onCustomVocabularyChange: (terms: string[]) => void;
  onVoiceCommandsChange: (v: boolean) => void;
  onKeepAudioChange: (v: boolean) => void;
  appVersion: string;
  currentTab: SettingsTab;
  onRestartOnboarding: () => void;
}

export interface DictationProps {
  lastPasteSucceeded: boolean;
  onConsumeRedo: () => void;
  /** Every history entry, those still to be transcribed included. */
  dictations: HistoryEntry[];
  /** An entry was changed here (transcribed again): the history is read again. */
  onHistoryChanged: () => void;
  pipelineState: PipelineState;
  hotkey: string;
  userEmail: string;
  processingEnabled: boolean;
  translateToEn: boolean;
  onProcessingEnabledChange: (v: boolean) => void;
  onTranslateChange: (v: boolean) => void;
  onChangeKey: () => void;
}

export interface MeetingsTabProps {
  userEmail: string;
}

export interface InsightsProps {
  dictations: HistoryEntry[];
  isActive: boolean;
}

export interface PravossModuleProps {
  userEmail: string;
}

export interface OnboardingWizardProps {
  user: { id: string; email?: string | null };
  initialHotkey: string;
  onComplete: (hotkey: string) => void;
  onSkipped: (hotkey: string) => void;
}

export type { DictationSettings };
