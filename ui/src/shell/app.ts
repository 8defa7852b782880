// Application-level shell operations: version, updater, restart.
import { command, errorText, isInShell, safeListen } from './bridge';
import type { CommandResults } from './commands.gen';

/** The application version ("2.7.1"), or the fallback outside the shell or when the query fails. */
export async function appVersion(fallback = ''): Promise<string> {
  if (!isInShell()) return fallback;
  try {
    const v: unknown = await command('plugin:app|version');
    return typeof v === 'string' && v !== '' ? v : fallback;
  } catch {
    return fallback;
  }
}

/** Restarts the process through the shell; does nothing outside it. */
export async function relaunchApp(): Promise<void> {
  if (!isInShell()) return;
  await command('plugin:process|restart');
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  available: true;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  download(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

/** Event the native updater sends while a download runs (payload: a DownloadEvent). */
export const UPDATER_PROGRESS_EVENT = 'updater-download-progress';

/**
 * A check's answer when this installation cannot take updates at all (a
 * build without a signing key); the message says why, for the update screen.
 */
export class UpdatesUnavailable extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UpdatesUnavailable';
  }
}

type NativeUpdate = NonNullable<CommandResults['plugin:updater|check']> & { currentVersion?: string };

function str(v: unknown): string | undefined {
  return typeof v === 'string' ? v : undefined;
}

function forwardProgress(onEvent?: (e: DownloadEvent) => void): () => void {
  if (!onEvent) return () => {};
  return safeListen<DownloadEvent>(UPDATER_PROGRESS_EVENT, (e) => {
    try {
      onEvent(e.payload);
    } catch (err) {
      console.warn('[updater] progress handler failed:', errorText(err));
    }
  });
}

function makeUpdate(raw: NativeUpdate): Update {
  let downloaded = false;
  const update: Update = {
    available: true,
    currentVersion: str(raw.currentVersion) ?? str(raw.current_version) ?? '',
    version: str(raw.version) ?? '',
    date: str(raw.date),
    body: str(raw.body),
    async download(onEvent) {
      const stop = forwardProgress(onEvent);
      try {
        await command('plugin:updater|download');
        downloaded = true;
      } finally {
        stop();
      }
    },
    async install() {
      if (!downloaded) throw new Error('Update.install called before Update.download');
      await command('plugin:updater|install');
    },
    async downloadAndInstall(onEvent) {
      const stop = forwardProgress(onEvent);
      try {
        await command('plugin:updater|download_and_install');
        downloaded = true;
      } finally {
        stop();
      }
    },
    async close() {
      downloaded = false;
    },
  };
  return update;
}

/**
 * Asks the native updater for a newer version. null outside the shell or
 * when none is offered; the update record otherwise. A failed check rejects
 * (the update screen shows it), with UpdatesUnavailable when this
 * installation cannot take updates.
 */
export async function checkForUpdate(): Promise<Update | null> {
  if (!isInShell()) return null;
  const raw: NativeUpdate | null = await command('plugin:updater|check');
  if (!raw || typeof raw !== 'object') return null;
  if (raw.available === false && typeof raw.unavailable === 'string' && raw.unavailable !== '') {
    throw new UpdatesUnavailable(raw.unavailable);
  }
  if (raw.available === false) return null;
  return makeUpdate(raw);
}
