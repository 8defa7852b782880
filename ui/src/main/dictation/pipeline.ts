// The main window's controller of hold-to-talk dictation.
//
// The native side owns the hotkey, the microphone, the overlay window,
// transcription and pasting; it tells us when the key goes down
// ("recording-started") and up ("recording-stopped"). We start the
// microphone, and on release have the recording transcribed, drop filler,
// turn spoken navigation phrases into a view change, record the history
// entry, put the user's previous window back in front and paste there.
// Words are never dropped: a history that cannot be saved still gets the
// paste (and the message says so), and a failed upload leaves its recording
// in the history to be transcribed again (the message says that too).
import type { CommandArgs, CommandName, CommandResults, ShellEvent } from '../../shell';

export type PipelineState = 'recording' | 'processing' | 'idle';

export interface DictationMessage {
  text: string;
  level: 'error' | 'warning' | 'info';
  /** "permissions": the window offers the settings; "sign-in": the window comes forward to its sign-in screen. */
  action?: 'permissions' | 'sign-in';
}

export interface ProcessingOptions {
  style: string;
  translateToEn: boolean;
  customVocabulary?: string[];
  voiceCommands?: boolean;
  keepAudio?: boolean;
}

export interface TranscriptInfo {
  text: string;
  language: string | null;
  style: string;
  translated: boolean;
}

export interface PipelineOptions {
  onStateChange?: (state: PipelineState) => void;
  onTranscript?: (t: TranscriptInfo) => void;
  /** The history gained a dictation that could not be transcribed (its recording is kept for a later try). */
  onKeptForLater?: () => void;
  onMessage?: (m: DictationMessage) => void;
  onPasteSucceeded?: () => void;
  getProcessingOptions?: () => ProcessingOptions;
}

/** The session the pipeline needs: the access token and the user's e-mail. */
export interface PipelineSession {
  accessToken: string;
  email: string | null;
}

/** What the pipeline uses of the page: the shell, the hosted session and timers. */
export interface PipelineDeps {
  /** A product command, typed by the native command table (the shell's `command`). */
  invoke: <K extends CommandName>(cmd: K, args?: CommandArgs[K]) => Promise<CommandResults[K]>;
  listen: <T = unknown>(event: string, handler: (e: ShellEvent<T>) => void) => () => void;
  /** The current session, refreshed first when it is about to run out; null when signed out. */
  getSession: () => Promise<PipelineSession | null>;
  /** Raises the window event that switches the main window's view. */
  raiseRoute: (view: string) => void;
  sleep: (ms: number) => Promise<void>;
  errorText: (e: unknown) => string;
}

export const VOICE_ROUTE_EVENT = 'qbk-voice-route';

// Target application (process name, lower case) -> dictation style. The
// Windows names are kept so that settings and histories carried over keep
// their meaning; the Linux names are what get_last_foreground_app reports
// here: the executable's file name as Debian installs it (emacs-gtk,
// vim.gtk3, soffice.bin), or the WM_CLASS class for programs that run under
// an interpreter (Terminator and Guake under python3, JetBrains IDEs under
// java).
const STYLE_APPS: Record<string, string[]> = {
  casual: [
    'slack.exe', 'discord.exe', 'whatsapp.exe', 'telegram.exe', 'msteams.exe', 'teams.exe',
    'slack', 'discord', 'whatsapp', 'whatsapp-for-linux', 'telegram', 'telegram-desktop', 'teams', 'teams-for-linux',
    'signal-desktop', 'element-desktop',
  ],
  professional: [
    'winword.exe', 'outlook.exe', 'onenote.exe', 'notion.exe', 'obsidian.exe',
    'soffice.bin', 'libreoffice', 'thunderbird', 'thunderbird-bin', 'evolution', 'notion', 'notion-app', 'obsidian',
  ],
  spoken: [
    'code.exe', 'cursor.exe', 'windsurf.exe', 'devenv.exe', 'idea64.exe', 'pycharm64.exe', 'webstorm64.exe',
    'goland64.exe', 'rider64.exe', 'sublime_text.exe', 'cmd.exe', 'powershell.exe', 'pwsh.exe', 'wt.exe',
    'windowsterminal.exe',
    'code', 'code-oss', 'codium', 'cursor', 'windsurf', 'idea', 'pycharm', 'webstorm', 'goland', 'rider',
    'jetbrains-idea', 'jetbrains-idea-ce', 'jetbrains-pycharm', 'jetbrains-pycharm-ce', 'jetbrains-webstorm',
    'jetbrains-goland', 'jetbrains-rider',
    'sublime_text', 'gnome-terminal-server', 'konsole', 'xterm', 'alacritty', 'kitty', 'tilix',
    'xfce4-terminal', 'terminator', 'guake', 'wezterm-gui', 'foot', 'ptyxis', 'kgx', 'mate-terminal', 'lxterminal',
    'pwsh', 'gvim', 'vim.gtk3', 'vim.gtk', 'emacs', 'emacs-gtk', 'emacs-lucid',
  ],
};

export const appStyles: ReadonlyMap<string, string> = new Map(
  Object.entries(STYLE_APPS).flatMap(([style, apps]) => apps.map((a) => [a, style] as [string, string])),
);

export const voiceRoutes: ReadonlyMap<string, string> = new Map([
  ['open nolt', 'nolt'], ['show nolt', 'nolt'],
  ['open quorvel', 'quorvel'], ['show quorvel', 'quorvel'],
  ['open pravoss', 'pravoss'], ['show pravoss', 'pravoss'],
  ['open gryft', 'gryft'], ['show gryft', 'gryft'],
  ['open home', 'home'], ['go home', 'home'],
  ['open settings', 'settings'], ['show settings', 'settings'],
  ['open account', 'account'], ['show account', 'account'],
]);

// Phrases speech models hallucinate from silence or room noise.
export const fillerTranscripts: ReadonlySet<string> = new Set([
  'thank you', 'thanks', 'thank you.', 'thanks.', 'thank you for watching', 'thank you for watching.',
  'thanks for watching', 'thanks for watching.', 'you', 'bye', 'bye.', 'goodbye', 'goodbye.', 'the end', 'the end.',
  'subtitles by the amara.org community',
]);

export const MESSAGES = {
  notSignedIn: "🔒 You're not signed in. Please sign in to use Quillbrook.",
  noSpeech: '🔇 No speech detected — try holding the key and speaking louder.',
  sessionExpired: '🔄 Your session expired — please sign in again.',
  noSignal: '🔇 No sound reached Quillbrook. Check the selected input, the microphone\'s mute switch, and its permission.',
  holdLonger: '💡 Hold the key a bit longer while speaking, then release.',
  micStart: "Couldn't start microphone capture: ",
  pasteFailed: 'Your transcript is saved in history, but could not be pasted. ',
  notSaved: '⚠️ Pasted, but it could not be saved in the history: ',
  notPastedNorSaved: '⚠️ Your words could not be pasted or saved in the history. Here they are: ',
  keptForLater: 'Your recording is kept in the history: transcribe it again from there.',
  voiceCommand: '▸ Voice command — opening ',
} as const;

export function isFillerTranscript(text: string): boolean {
  const t = text.trim().toLowerCase();
  if (t === '') return true;
  if (fillerTranscripts.has(t)) return true;
  return t.length <= 3 && !t.includes(' ');
}

export function matchVoiceRoute(text: string): string | null {
  if (!text) return null;
  const key = text.trim().toLowerCase().replace(/[.!?,;:]+$/, '').replace(/\s+/g, ' ');
  return voiceRoutes.get(key) ?? null;
}

export function resolveStyle(optionsStyle: string, app: string | null): string {
  if (!optionsStyle || optionsStyle === 'spoken') return 'spoken';
  if (app) return appStyles.get(app.toLowerCase()) ?? optionsStyle;
  return optionsStyle;
}

/**
 * Two sentences as one message. Error texts come from many places (the
 * backend, the stand-in, the platform) and often end without a full stop:
 * the first is closed before the second begins, so they never run together.
 */
export function joinSentences(first: string, second: string): string {
  const head = first.trimEnd();
  if (head === '') return second;
  return (/[.!?…]["”'’)\]]*$/u.test(head) ? head : head + '.') + ' ' + second.trimStart();
}

/** A message built from an error text offers the permission settings whenever the text speaks of a permission. */
export function messageFromError(text: string, level: DictationMessage['level']): DictationMessage {
  return /permission/i.test(text) ? { text, level, action: 'permissions' } : { text, level };
}

/**
 * A failure of the recording's own stop (nothing was uploaded, so nothing is
 * kept): the codes "too short" and "no-signal", and the WAV encoder's texts.
 */
export function stopFailure(error: string): boolean {
  return error === 'no-signal' || error.includes('too short') || error.startsWith('WAV ') || error === 'Failed to finalize recording buffer';
}

/** The one message a failed run shows; the first rule that matches wins. */
export function failureMessage(stage: string, error: string): DictationMessage {
  if (stage === 'pasting' || stage === 'restoring target') {
    return messageFromError(MESSAGES.pasteFailed + error, 'error');
  }
  if (error === 'session-expired') return { text: MESSAGES.sessionExpired, level: 'warning' };
  if (error === 'no-signal') return { text: MESSAGES.noSignal, level: 'warning', action: 'permissions' };
  if (error.includes('too short') || error.includes('audio') || error.includes('currently recording')) {
    return { text: MESSAGES.holdLonger, level: 'info' };
  }
  return messageFromError('⚠️ ' + error, 'error');
}

const START_WAIT_STEP_MS = 20;
const START_WAIT_MAX_MS = 500;

/**
 * Starts the pipeline: subscribes to the three native events and returns the
 * function that removes the subscriptions.
 */
export function dictationPipeline(options: PipelineOptions, deps: PipelineDeps): () => void {
  let startRequest: Promise<void> | null = null;
  let started = false;
  let handled = false;
  // Each press of the key is one run, tagged on its recording natively. A
  // run's end may come after the user pressed the key again; the recording
  // then belongs to the newer run and must survive the older run's failure.
  // The prefix keeps tags apart across reloads.
  const runPrefix = Math.random().toString(36).slice(2, 10);
  let runCount = 0;
  let run = '';

  const report = (s: PipelineState) => options.onStateChange?.(s);
  // The state and the overlay belong to the newest run: an older run that
  // ends while the user already speaks again must not report "idle" or hide
  // the pill of the run in progress (its message is still said).
  const reportIdle = (mine: string) => {
    if (mine === run) report('idle');
  };
  const say = (m: DictationMessage) => options.onMessage?.(m);
  const log = (line: string) => {
    deps.invoke('frontend_log', { message: '[pipeline] ' + line }).catch(() => {});
  };
  const overlay = async (mine: string, state: 'done' | 'error') => {
    if (mine !== run) {
      log('overlay ' + state + ' skipped: a newer dictation is running');
      return;
    }
    try {
      await deps.invoke('notify_overlay', { state });
    } catch {
      // The overlay hides itself on the native timer anyway.
    }
  };

  /**
   * Whether the failed upload that began at `since` left its dictation in the
   * history to be transcribed again: the native side keeps the recording and
   * adds the entry, stamped after the upload gave up, before it answers; an
   * entry stamped before `since` is an earlier dictation's. Never throws.
   */
  const keptForLater = async (since: number): Promise<boolean> => {
    try {
      const history = await deps.invoke('get_history');
      const newest = Array.isArray(history) ? history[0] : undefined;
      if (!newest || typeof newest.transcription_error !== 'string' || !newest.audio_path) return false;
      const stamped = Date.parse(newest.time);
      return Number.isFinite(stamped) && stamped >= since;
    } catch (e) {
      log('get_history failed: ' + deps.errorText(e));
      return false;
    }
  };

  /** Discards the recording of run `mine`, unless a newer run has started (the recording is then that run's). */
  const abortOwn = async (mine: string) => {
    if (mine !== run) {
      log('abort_recording skipped: a newer dictation is recording');
      return;
    }
    try {
      // The tag makes the native side drop only this run's recording, even
      // if a newer press started in the meantime.
      await deps.invoke('abort_recording', { run: mine });
    } catch (e) {
      log('abort_recording failed: ' + deps.errorText(e));
    }
  };

  const bail = async (mine: string, reason: string, overlayState: 'done' | 'error', message?: DictationMessage) => {
    log('bail: ' + reason);
    await abortOwn(mine);
    reportIdle(mine);
    if (message) say(message);
    await overlay(mine, overlayState);
  };

  const onStarted = () => {
    run = `${runPrefix}-${++runCount}`;
    report('recording');
    started = false;
    handled = false;
    const mine = run;
    const request = deps.invoke('start_recording', { deviceIndex: null, run }).then(
      () => {
        started = true;
      },
      async (e) => {
        reportIdle(mine);
        say(messageFromError(MESSAGES.micStart + deps.errorText(e), 'error'));
        await overlay(mine, 'error');
      },
    );
    startRequest = request;
  };

  const settleStart = async () => {
    const pending = startRequest;
    if (pending) {
      await pending;
      if (startRequest === pending) startRequest = null;
    }
  };

  const onStopped = async () => {
    if (handled) return;
    handled = true;
    const mine = run;
    // Once stop_and_transcribe has answered, the native side has taken this
    // run's recording: there is nothing left to abort.
    let taken = false;
    report('processing');

    for (let waited = 0; !startRequest && waited < START_WAIT_MAX_MS; waited += START_WAIT_STEP_MS) {
      await deps.sleep(START_WAIT_STEP_MS);
    }
    await settleStart();

    if (!started) {
      await bail(mine, 'start_recording never succeeded (mic error)', 'done');
      return;
    }

    let stage = 'account check';
    let uploadStarted = 0;
    // The words once they are known, and why the history could not keep them.
    let words = '';
    let notSaved: string | null = null;
    // The history's write once it has started: null when saved, else why not.
    let saving: Promise<string | null> | null = null;
    try {
      const session = await deps.getSession();
      if (!session) {
        // Ends like any failed run: the overlay shows the failure, and the
        // main window comes forward on its sign-in screen with the message.
        await bail(mine, 'no active session', 'error', { text: MESSAGES.notSignedIn, level: 'warning', action: 'sign-in' });
        return;
      }
      const opts = options.getProcessingOptions?.() ?? { style: 'spoken', translateToEn: false };
      const customVocabulary = opts.customVocabulary ?? [];
      const voiceCommands = opts.voiceCommands ?? false;
      const keepAudio = opts.keepAudio ?? false;

      let app: string | null = null;
      try {
        const a = await deps.invoke('get_last_foreground_app');
        app = typeof a === 'string' && a !== '' ? a : null;
      } catch {
        app = null;
      }
      const style = resolveStyle(opts.style, app);

      stage = 'transcription';
      uploadStarted = Date.now();
      const result = await deps.invoke('stop_and_transcribe', {
        email: session.email ?? '',
        token: session.accessToken,
        style,
        translateToEn: opts.translateToEn,
        customVocabulary,
        voiceCommands,
        keepAudio,
      });
      taken = true;
      const text = (result?.text ?? '').trim();
      // The recording waits natively until its words are saved; a dictation
      // with nothing to save lets it go.
      const recording = result?.recording;
      const discardRecording = () => {
        if (!recording) return;
        deps.invoke('discard_dictation_recording', { recording }).catch((e) => log('discard_dictation_recording failed: ' + deps.errorText(e)));
      };

      if (isFillerTranscript(text)) {
        discardRecording();
        reportIdle(mine);
        say({ text: MESSAGES.noSpeech, level: 'info' });
        await overlay(mine, 'done');
        return;
      }

      const view = matchVoiceRoute(text);
      if (view) {
        discardRecording();
        deps.raiseRoute(view);
        reportIdle(mine);
        await overlay(mine, 'done');
        say({ text: MESSAGES.voiceCommand + view, level: 'info' });
        return;
      }

      words = text;
      // The paste does not wait for the history's write on disk: the target
      // window goes back in front first, the entry is written while the
      // words are pasted, and the run ends once both are done. Both commands
      // run on the native command thread in arrival order, so the window
      // comes back before the write starts.
      stage = 'restoring target';
      const restored = deps.invoke('restore_foreground_window');
      saving = deps
        .invoke('append_history', {
          text,
          language: result?.language ?? null,
          style,
          translated: opts.translateToEn,
          app,
          audioPath: result?.audio_path ?? null,
          ...(recording ? { recording } : {}),
        })
        .then(() => {
          options.onTranscript?.({ text, language: result?.language ?? null, style: opts.style, translated: opts.translateToEn });
        })
        .then(
          () => null,
          (e: unknown) => {
            // A full disk must not cost the user the words: they are pasted all the same.
            const why = deps.errorText(e);
            log('saving history failed: ' + why);
            return why;
          },
        );
      await restored;
      stage = 'pasting';
      await deps.invoke('paste_text', { text });
      notSaved = await saving;

      options.onPasteSucceeded?.();
      reportIdle(mine);
      if (notSaved !== null) say({ text: MESSAGES.notSaved + notSaved, level: 'warning' });
      await overlay(mine, 'done');
    } catch (e) {
      const error = deps.errorText(e);
      log(stage + ' failed: ' + error);
      // The message says whether the words are in the history.
      if (saving) notSaved = await saving;
      // A failure of abort_recording never changes the outcome.
      if (!taken) await abortOwn(mine);
      reportIdle(mine);
      let message = failureMessage(stage, error);
      if (notSaved !== null && (stage === 'pasting' || stage === 'restoring target')) {
        // Neither typed nor kept: the message is the last place the words are.
        message = { text: `${MESSAGES.notPastedNorSaved}“${words}”`, level: 'error' };
      } else if (stage === 'transcription' && uploadStarted > 0 && !stopFailure(error) && (await keptForLater(uploadStarted))) {
        message = { ...message, text: joinSentences(message.text, MESSAGES.keptForLater) };
        options.onKeptForLater?.();
      }
      say(message);
      await overlay(mine, 'error');
    }
  };

  const onCaptureError = async (payload: { capture_id?: unknown; message?: unknown } | null) => {
    if (!payload || payload.capture_id !== 'dictation') return;
    const mine = run;
    await settleStart();
    started = false;
    handled = true;
    const message = typeof payload.message === 'string' ? payload.message : '';
    await bail(mine, 'microphone-failed', 'error', messageFromError(message, 'error'));
  };

  const stops = [
    deps.listen('recording-started', () => onStarted()),
    deps.listen('recording-stopped', () => {
      void onStopped();
    }),
    deps.listen<{ capture_id?: unknown; message?: unknown } | null>('capture-error', (e) => {
      void onCaptureError(e.payload);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
