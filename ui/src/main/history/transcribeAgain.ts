// "Transcribe again" on a dictation whose upload failed: the native side
// uploads the recording it kept and gives the history entry its words.
import { command, errorText } from '../../shell';
import { getValidSession } from '../../ui';
import type { HistoryEntry } from '../screens/props';

export const AGAIN_TEXTS = {
  signedOut: 'Sign in, then transcribe it again.',
  sessionExpired: 'Your session expired — sign in again, then transcribe it again.',
} as const;

export interface TranscribeAgainDeps {
  retranscribe: (args: { time: string; email: string; token: string }) => Promise<HistoryEntry>;
  /** The current session, refreshed first when it is about to run out; null when signed out. */
  session: () => Promise<{ accessToken: string; email: string } | null>;
}

const shellDeps: TranscribeAgainDeps = {
  retranscribe: (args) => command('retranscribe_dictation', args),
  session: async () => {
    const s = await getValidSession();
    return s ? { accessToken: s.access_token, email: s.user?.email ?? '' } : null;
  },
};

/** The entry with its words, or throws the text the history row shows. */
export async function transcribeAgain(entry: HistoryEntry, deps: TranscribeAgainDeps = shellDeps): Promise<HistoryEntry> {
  const session = await deps.session();
  if (!session) throw new Error(AGAIN_TEXTS.signedOut);
  try {
    return await deps.retranscribe({ time: entry.time, email: session.email, token: session.accessToken });
  } catch (e) {
    const text = errorText(e);
    throw new Error(text === 'session-expired' ? AGAIN_TEXTS.sessionExpired : text);
  }
}
