// The dictation pipeline of the main window, inside the shell only, started
// again for each user. It also runs while nobody is signed in: the native side
// shows the overlay on every press of the key, and only the pipeline ends it
// (then with the failure and the sign-in message). What the screens show of
// it: the pipeline state, the message bar, whether the last paste worked (the
// Dictation screen's redo), and a count of changes to the history (delivered
// transcripts and dictations kept to be transcribed again; the history
// reloads on each).
import { useEffect, useState } from 'preact/hooks';
import { bringToFront, errorText, invoke, isInShell, safeListen } from '../../shell';
import { getValidSession } from '../../ui';
import { dictationStyle, type DictationSettings } from '../appState';
import { dictationPipeline, VOICE_ROUTE_EVENT, type DictationMessage, type PipelineDeps, type PipelineState } from './pipeline';

export interface DictationInputs {
  userId: string | null;
  /** Settles when the start-up session restore has ended: a release during it waits. */
  restoreEnded: Promise<void>;
  /** The dictation settings as they are when a dictation is processed. */
  settingsNow: () => DictationSettings;
}

export interface MainDictation {
  pipelineState: PipelineState;
  transcriptCount: number;
  message: DictationMessage | null;
  dismissMessage: () => void;
  lastPaste: boolean;
  consumeRedo: () => void;
}

export function useDictation({ userId, restoreEnded, settingsNow }: DictationInputs): MainDictation {
  const [pipelineState, setPipelineState] = useState<PipelineState>('idle');
  const [transcriptCount, setTranscriptCount] = useState(0);
  const [message, setMessage] = useState<DictationMessage | null>(null);
  const [lastPaste, setLastPaste] = useState(false);

  useEffect(() => {
    if (!isInShell()) return;
    setLastPaste(false);
    setMessage(null);
    const deps: PipelineDeps = {
      invoke: (cmd, args) => invoke(cmd, args),
      listen: (event, handler) => safeListen(event, handler),
      getSession: async () => {
        await restoreEnded;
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
        onKeptForLater: () => setTranscriptCount((n) => n + 1),
        onPasteSucceeded: () => setLastPaste(true),
        onMessage: (m) => {
          setMessage(m);
          // The window may be hidden in the tray: bring it forward to its sign-in screen.
          if (m.action === 'sign-in') void bringToFront();
        },
        getProcessingOptions: () => {
          const s = settingsNow();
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

  return {
    pipelineState,
    transcriptCount,
    message,
    dismissMessage: () => setMessage(null),
    lastPaste,
    consumeRedo: () => setLastPaste(false),
  };
}
