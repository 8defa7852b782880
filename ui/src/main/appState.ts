// The main window's decisions that do not need a component: which screen
// shows, how the views switch, the start-up preferences, and the two timed
// rules (the quiet time after a reactive session refresh and the delayed
// vocabulary push) and the vocabulary reconciliation at sign-in. The hooks
// beside the screens wire them to the shell and the hosted client.
import type { CommandResults } from '../shell';

/** One entry of the dictation history as get_history returns it. */
export type HistoryEntry = CommandResults['get_history'][number];

export const VIEW_IDS = ['home', 'nolt', 'quorvel', 'pravoss', 'gryft', 'settings', 'account'] as const;
export type ViewId = (typeof VIEW_IDS)[number];

/** The module views whose screens load on first visit and then stay mounted. */
export const MODULE_VIEWS = ['nolt', 'quorvel', 'gryft', 'pravoss'] as const;
export type ModuleView = (typeof MODULE_VIEWS)[number];

/** Settings section focus: "bundle" (no section) or a module id. */
export type SettingsTab = 'bundle' | 'nolt';

export function isViewId(v: unknown): v is ViewId {
  return typeof v === 'string' && (VIEW_IDS as readonly string[]).includes(v);
}

export function isModuleView(v: unknown): v is ModuleView {
  return typeof v === 'string' && (MODULE_VIEWS as readonly string[]).includes(v);
}

export interface Navigation {
  view: ViewId;
  currentTab: SettingsTab;
}

/** Sidebar and tray: choosing settings this way shows the whole page (no section focus). */
export function navigateFromSidebar(nav: Navigation, view: ViewId): Navigation {
  return { view, currentTab: view === 'settings' ? 'bundle' : nav.currentTab };
}

/** The tray menu offers these three; any other payload is ignored (null). */
export function navigateFromTray(nav: Navigation, payload: unknown): Navigation | null {
  if (payload !== 'nolt' && payload !== 'quorvel' && payload !== 'settings') return null;
  return navigateFromSidebar(nav, payload);
}

/** A spoken route sets the view as it is and keeps the section focus; null for an unknown view. */
export function navigateFromVoice(nav: Navigation, detail: unknown): Navigation | null {
  return isViewId(detail) ? { view: detail, currentTab: nav.currentTab } : null;
}

/** The Dictation screen's "change key": the settings page with its dictation section in focus. */
export function navigateToDictationKey(): Navigation {
  return { view: 'settings', currentTab: 'nolt' };
}

export type ScreenKind = 'preferences-error' | 'spinner' | 'sign-in' | 'onboarding' | 'workspace';

export interface ScreenInputs {
  preferencesError: string;
  /** null while the start-up preferences have not answered. */
  onboardingDone: boolean | null;
  restoring: boolean;
  signedIn: boolean;
}

/** First match wins. */
export function chooseScreen(s: ScreenInputs): ScreenKind {
  if (s.preferencesError) return 'preferences-error';
  if (s.onboardingDone === null || s.restoring) return 'spinner';
  if (!s.signedIn) return 'sign-in';
  if (!s.onboardingDone) return 'onboarding';
  return 'workspace';
}

export interface DictationSettings {
  translateToEn: boolean;
  processingEnabled: boolean;
  customVocabulary: string[];
  voiceCommandsEnabled: boolean;
  keepAudio: boolean;
}

export const DEFAULT_DICTATION_SETTINGS: Readonly<DictationSettings> = Object.freeze({
  translateToEn: false,
  processingEnabled: false,
  customVocabulary: [],
  voiceCommandsEnabled: false,
  keepAudio: false,
});

export interface StartupPreferences {
  onboardingDone: boolean;
  /** Only the settings the record carried (with the right type). */
  settings: Partial<DictationSettings>;
}

/** Reads the native start-up record; fields of the wrong type are left out. */
export function readStartupPreferences(raw: unknown): StartupPreferences {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const settings: Partial<DictationSettings> = {};
  const flag = (key: string, into: keyof DictationSettings) => {
    if (typeof r[key] === 'boolean') (settings as Record<string, unknown>)[into] = r[key];
  };
  flag('translate_to_en', 'translateToEn');
  flag('processing_enabled', 'processingEnabled');
  flag('voice_commands_enabled', 'voiceCommandsEnabled');
  flag('keep_audio', 'keepAudio');
  if (Array.isArray(r.custom_vocabulary)) {
    settings.customVocabulary = r.custom_vocabulary.filter((t): t is string => typeof t === 'string');
  }
  return { onboardingDone: r.onboarding_complete === true || r.onboarding_skipped === true, settings };
}

/**
 * The history for the screens, newest first, as `get_history` answers it
 * (the native side turns the stored oldest-first list round); entries
 * without a text are left out.
 */
export function historyList(raw: unknown): HistoryEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((e) => e && typeof e === 'object' && typeof e.text === 'string') as HistoryEntry[];
}

/** The dictation style the pipeline asks for. */
export function dictationStyle(processingEnabled: boolean): 'professional' | 'spoken' {
  return processingEnabled ? 'professional' : 'spoken';
}

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const SESSION_REFRESH_MS = 2_700_000;
export const EXPIRED_QUIET_MS = 5_000;

/**
 * The reactive refresh of "interview-session-expired": one refresh at a time,
 * and after it finishes further triggers are ignored for `quietMs`, so a
 * burst of expiry reports (several copilot calls failing together) rotates
 * the refresh token once.
 */
export function quietRefresh(refresh: () => Promise<void>, quietMs: number = EXPIRED_QUIET_MS, timers: Timers = realTimers) {
  let running = false;
  let quietTimer: unknown = null;
  let disposed = false;
  return {
    /** Returns whether this trigger started a refresh. */
    trigger(): boolean {
      if (disposed || running || quietTimer !== null) return false;
      running = true;
      void (async () => {
        try {
          await refresh();
        } catch {
          // The refresh logs its own failure; the quiet time applies all the same.
        } finally {
          running = false;
          if (!disposed) {
            quietTimer = timers.setTimeout(() => {
              quietTimer = null;
            }, quietMs);
          }
        }
      })();
      return true;
    },
    dispose(): void {
      disposed = true;
      if (quietTimer !== null) timers.clearTimeout(quietTimer);
      quietTimer = null;
    },
  };
}

export const VOCABULARY_PUSH_DELAY_MS = 2_000;

/**
 * The delayed push of the custom vocabulary: each edit replaces the waiting
 * push, so a burst of edits sends the last list once; `cancel` (sign-out)
 * drops it.
 */
export function debouncedPush<T>(push: (value: T) => void, delayMs: number = VOCABULARY_PUSH_DELAY_MS, timers: Timers = realTimers) {
  let pending: unknown = null;
  return {
    schedule(value: T): void {
      if (pending !== null) timers.clearTimeout(pending);
      pending = timers.setTimeout(() => {
        pending = null;
        push(value);
      }, delayMs);
    },
    cancel(): void {
      if (pending !== null) timers.clearTimeout(pending);
      pending = null;
    },
    get waiting(): boolean {
      return pending !== null;
    },
  };
}

export type VocabularyReconciliation = { kind: 'adopt'; terms: string[] } | { kind: 'push'; terms: string[] } | { kind: 'none' };

/**
 * What the first sign-in of a page's life does with the custom vocabulary:
 * an empty local list takes the account's (its texts; "adopt"), a local list
 * is sent to the account ("push"), and two empty lists change nothing.
 * `remote` is the account row's value as stored (any JSON).
 */
export function reconcileVocabulary(local: string[], remote: unknown): VocabularyReconciliation {
  if (local.length === 0 && Array.isArray(remote) && remote.length > 0) {
    return { kind: 'adopt', terms: remote.filter((t): t is string => typeof t === 'string') };
  }
  if (local.length > 0) return { kind: 'push', terms: local };
  return { kind: 'none' };
}

/** Local-storage flag of the collapsed sidebar: "1" collapsed, "0" expanded. */
export const SIDEBAR_COLLAPSED_KEY = 'qbk_sidebar_collapsed';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const sidebarCollapsedState = {
  read(store: Storage | null = storage()): boolean {
    try {
      return store?.getItem(SIDEBAR_COLLAPSED_KEY) === '1';
    } catch {
      return false;
    }
  },
  write(collapsed: boolean, store: Storage | null = storage()): void {
    try {
      store?.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? '1' : '0');
    } catch {
      // The flag still toggles for the life of the page.
    }
  },
};
