// Page-side access to the application shell. Pages import from here and
// never read window.__QBK_INTERNALS__ themselves.
export {
  NOT_IN_SHELL,
  announceReady,
  command,
  emit,
  errorText,
  invoke,
  isInShell,
  listen,
  safeListen,
  windowLabel,
} from './bridge';
export type { ShellEvent } from './bridge';
export { bringToFront, currentWindow } from './window';
export { ShellReady } from './ready';
export type { NativeTheme, WindowHandle } from './window';
export { appVersion, checkForUpdate, relaunchApp, UPDATER_PROGRESS_EVENT, UpdatesUnavailable } from './app';
export type { DownloadEvent, Update } from './app';

import { command, errorText, isInShell } from './bridge';

/**
 * Appends a line to the native log (main window only). The native side adds
 * "[frontend] "; callers start the message with their own bracketed tag.
 */
export function frontendLog(message: string): void {
  if (!isInShell()) return;
  command('frontend_log', { message }).catch((e) => console.warn('[shell] frontend_log failed:', errorText(e)));
}

export type { CommandArgs, CommandName, CommandResults, EventName, EventPayloads } from './commands.gen';
