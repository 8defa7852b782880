// Keeps the program current: a background check 10 s after the page starts
// and every 4 hours, a manual one from the tray's "Check for updates", the
// download with its progress bar, the install once nothing records, and the
// restart. Every step is mirrored in the tray's update line. Draws nothing
// while idle.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { checkForUpdate, command, isInShell, relaunchApp, safeListen, UpdatesUnavailable, type DownloadEvent, type Update } from '../../shell';
import { FONT_SANS, palette } from '../../theme';
import { pillButtonStyle, primaryPillStyle, useDialog } from '../../ui';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'unavailable' | 'up_to_date' | 'error';

export interface UpdateState {
  status: UpdateStatus;
  version: string;
  notes: string;
  progress: number;
  error: string;
  /** Why this installation cannot take updates ("unavailable"); empty or absent when it is the service that has nothing for it. */
  reason?: string;
}

export const FIRST_CHECK_MS = 10_000;
export const CHECK_EVERY_MS = 14_400_000;
export const UP_TO_DATE_DISMISS_MS = 3_200;
export const BACKGROUND_ERROR_DISMISS_MS = 10_000;
export const TRAY_CHECK_EVENT = 'tray-check-updates';
/** The part of a check failure that says the release has no installer for this platform. */
export const NO_INSTALLER_MARK = 'response `platforms` object';
export const CAPTURE_ACTIVE_TEXT = 'Finish your recording, interview, or meeting processing before installing this update.';

const INITIAL: UpdateState = { status: 'idle', version: '', notes: '', progress: 0, error: '', reason: '' };

/** Writes "[updater] message" to the console and to the program's log; a failed log call is ignored. */
export function updaterLog(message: string): void {
  console.info('[updater]', message);
  if (!isInShell()) return;
  command('frontend_log', { message: `[updater] ${message}` }).catch(() => {});
}

function trayStatus(status: 'checking' | 'available' | 'up_to_date' | 'unavailable' | 'error' | 'downloading' | 'ready'): void {
  if (!isInShell()) return;
  command('set_tray_update_status', { status }).catch((e) => console.warn('[updater] tray status failed:', e));
}

function checkFailureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return 'Unknown updater error';
}

function installFailureText(e: unknown): string {
  if (typeof e === 'string' && e !== '') return e;
  if (e instanceof Error && e.message !== '') return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string' && (e as { message: string }).message !== '') {
    return (e as { message: string }).message;
  }
  return 'Unable to install the update.';
}

/** Download progress in whole per cent: 0 while the size is unknown, never above 100. */
export function downloadPercent(received: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}

/**
 * The check, install and restart machine. One operation at a time (busy);
 * a request that comes while another runs is dropped.
 */
export class UpdateFlow {
  state: UpdateState = { ...INITIAL };
  private busy = false;
  private installed = false;
  private dismissTimer: ReturnType<typeof setTimeout> | null = null;
  private timers: ReturnType<typeof setTimeout>[] = [];
  private intervals: ReturnType<typeof setInterval>[] = [];
  private unlisten: (() => void) | null = null;
  private stopped = false;
  private readonly listeners = new Set<(s: UpdateState) => void>();

  subscribe(fn: (s: UpdateState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Starts the schedule (inside the shell only). */
  start(): void {
    if (!isInShell()) return;
    this.stopped = false;
    this.timers.push(setTimeout(() => void this.check(false), FIRST_CHECK_MS));
    this.intervals.push(setInterval(() => void this.check(false), CHECK_EVERY_MS));
    const off = safeListen(TRAY_CHECK_EVENT, () => void this.check(true));
    if (this.stopped) off();
    else this.unlisten = off;
  }

  /** Ends the schedule, the subscription and a pending dismiss. */
  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
    for (const t of this.timers) clearTimeout(t);
    for (const i of this.intervals) clearInterval(i);
    this.timers = [];
    this.intervals = [];
    this.cancelDismiss();
  }

  private set(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    const now = patch.status;
    if (now === 'downloading' || now === 'ready' || now === 'error') trayStatus(now);
    for (const fn of [...this.listeners]) fn(this.state);
  }

  private cancelDismiss(): void {
    if (this.dismissTimer !== null) clearTimeout(this.dismissTimer);
    this.dismissTimer = null;
  }

  private dismissAfter(ms: number): void {
    this.cancelDismiss();
    if (this.stopped) return;
    this.dismissTimer = setTimeout(() => {
      this.dismissTimer = null;
      this.set({ status: 'idle' });
    }, ms);
  }

  private async closeRecord(update: Update | null): Promise<void> {
    if (!update) return;
    try {
      await update.close();
    } catch (e) {
      updaterLog(`cleanup failed: ${checkFailureText(e)}`);
    }
  }

  async check(manual: boolean): Promise<void> {
    if (this.busy) return;
    if (this.installed) {
      if (manual) this.set({ status: 'ready' });
      return;
    }
    if (!isInShell()) return;
    this.busy = true;
    this.cancelDismiss();
    if (manual) this.set({ error: '', status: 'checking' });
    trayStatus('checking');
    updaterLog(`check started (manual=${manual})`);
    let update: Update | null = null;
    try {
      update = await checkForUpdate();
      if (update) {
        trayStatus('available');
        this.set({ version: update.version, notes: update.body ?? '', status: 'available' });
      } else {
        trayStatus('up_to_date');
        if (manual) {
          this.set({ status: 'up_to_date' });
          this.dismissAfter(UP_TO_DATE_DISMISS_MS);
        } else {
          this.set({ status: 'idle' });
        }
      }
    } catch (e) {
      const text = checkFailureText(e);
      updaterLog(`check failed: ${text}`);
      const cannotInstall = e instanceof UpdatesUnavailable;
      if (cannotInstall || text.includes(NO_INSTALLER_MARK)) {
        trayStatus('unavailable');
        this.set({ status: manual ? 'unavailable' : 'idle', reason: cannotInstall ? text : '' });
      } else {
        this.set({ error: text, status: 'error' });
        if (!manual) this.dismissAfter(BACKGROUND_ERROR_DISMISS_MS);
      }
    } finally {
      await this.closeRecord(update);
      this.busy = false;
    }
  }

  async install(): Promise<void> {
    if (!isInShell() || this.busy || this.installed) return;
    this.busy = true;
    this.cancelDismiss();
    let update: Update | null = null;
    try {
      if (await command('get_capture_activity')) throw new Error(CAPTURE_ACTIVE_TEXT);
      this.set({ status: 'downloading', error: '', progress: 0 });
      update = await checkForUpdate();
      if (!update) {
        trayStatus('up_to_date');
        this.set({ status: 'up_to_date' });
        this.dismissAfter(UP_TO_DATE_DISMISS_MS);
        return;
      }
      this.set({ version: update.version });
      let total = 0;
      let received = 0;
      await update.download((e: DownloadEvent) => {
        if (e.event === 'Started') {
          total = e.data?.contentLength ?? 0;
        } else if (e.event === 'Progress') {
          received += e.data?.chunkLength ?? 0;
          if (total > 0) this.set({ progress: downloadPercent(received, total) });
        }
      });
      await command('begin_update_install');
      try {
        await update.install();
        this.installed = true;
        this.set({ status: 'ready' });
      } finally {
        await command('end_update_install').catch((e) => updaterLog(`end of the install mark failed: ${checkFailureText(e)}`));
      }
    } catch (e) {
      this.set({ error: installFailureText(e), status: 'error' });
    } finally {
      await this.closeRecord(update);
      this.busy = false;
    }
  }

  async restart(): Promise<void> {
    if (this.busy || !this.installed) return;
    this.busy = true;
    this.cancelDismiss();
    let marked = false;
    try {
      await command('begin_update_install');
      marked = true;
      await relaunchApp();
    } catch (e) {
      if (marked) await command('end_update_install').catch(() => {});
      this.busy = false;
      this.set({ error: String(e), status: 'error' });
    }
  }

  dismiss(): void {
    this.cancelDismiss();
    this.set({ status: 'idle' });
  }
}

const dangerTitle = { color: palette.dangerInk };

function ProgressBar({ progress }: { progress: number }) {
  return (
    <div
      role="progressbar"
      aria-label="Update download"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={progress}
      data-part="update-progress"
      style={{ height: 6, borderRadius: 3, background: palette.line2, overflow: 'hidden' }}
    >
      <div
        data-part="update-progress-fill"
        style={{ height: '100%', width: `${Math.max(6, progress)}%`, background: palette.ink, borderRadius: 3, transition: 'width 220ms ease' }}
      />
    </div>
  );
}

interface ViewProps {
  state: UpdateState;
  onInstall: () => void;
  onRestart: () => void;
  onRetry: () => void;
  onDismiss: () => void;
}

const textStyle = { margin: 0, fontSize: 14, lineHeight: 1.55, color: palette.ink2, whiteSpace: 'pre-line' as const };

/** The notice for one state; nothing while idle. */
export function UpdateNotice({ state, onInstall, onRestart, onRetry, onDismiss }: ViewProps) {
  const { status, version, notes, progress, error, reason } = state;
  if (status === 'idle') return null;
  let title = '';
  let text = '';
  let buttons: { label: string; primary?: boolean; onClick: () => void }[] = [];
  switch (status) {
    case 'checking':
      title = 'Checking for updates';
      text = 'Comparing your version with the latest release.';
      break;
    case 'available':
      title = `Quillbrook ${version} is ready to install`;
      text = 'Download it now and restart when you are ready.';
      buttons = [{ label: 'Install update', primary: true, onClick: onInstall }, { label: 'Later', onClick: onDismiss }];
      break;
    case 'downloading':
      title = 'Downloading the update';
      text = progress > 0 ? `${progress}% downloaded.` : 'Starting the download…';
      break;
    case 'ready':
      title = `Restart to finish updating to ${version}`;
      text = 'The update is downloaded and installs when Quillbrook restarts.';
      buttons = [{ label: 'Restart now', primary: true, onClick: onRestart }, { label: 'Later', onClick: onDismiss }];
      break;
    case 'unavailable':
      title = reason ? 'Updates cannot be installed here' : 'No compatible release is available yet';
      text = reason || 'The update service has no compatible installer. You can keep using this build and check again later.';
      buttons = [{ label: 'Close', primary: true, onClick: onDismiss }];
      break;
    case 'up_to_date':
      title = 'You are up to date';
      text = 'This is the latest version of Quillbrook.';
      break;
    case 'error':
      title = 'The update check did not finish';
      text = error || 'Try again in a moment.';
      buttons = [{ label: 'Try again', primary: true, onClick: onRetry }, { label: 'Dismiss', onClick: onDismiss }];
      break;
  }
  const closable = status !== 'downloading';
  return (
    <NoticeBox status={status} onCancel={closable ? onDismiss : undefined}>
      {closable && (
        <button
          type="button"
          class="qbk-icon-btn"
          aria-label="Dismiss update notice"
          data-part="update-close"
          onClick={onDismiss}
          style={{ position: 'absolute', top: 12, right: 12, width: 28, height: 28, borderRadius: '50%', border: 'none', cursor: 'pointer', fontSize: 16, lineHeight: 1 }}
        >
          ×
        </button>
      )}
      <h2 id="update-title" data-part="update-title" style={{ margin: 0, paddingRight: 36, fontSize: 17, fontWeight: 600, ...(status === 'error' ? dangerTitle : {}) }}>
        {title}
      </h2>
      <p id="update-text" data-part="update-text" style={textStyle}>
        {text}
      </p>
      {status === 'available' && notes !== '' && (
        <div data-part="update-notes" style={{ padding: '12px 14px', borderRadius: 14, background: palette.panel2 }}>
          <div style={{ fontSize: 13, fontWeight: 600, marginBottom: 4 }}>What is new</div>
          <p style={textStyle}>{notes}</p>
        </div>
      )}
      {status === 'downloading' && <ProgressBar progress={progress} />}
      {buttons.length > 0 && (
        <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 4 }}>
          {buttons.map((b) => (
            <button key={b.label} type="button" class="qbk-pill" onClick={b.onClick} style={b.primary ? primaryPillStyle : pillButtonStyle}>
              {b.label}
            </button>
          ))}
        </div>
      )}
    </NoticeBox>
  );
}

/**
 * The backdrop and the dialog box, mounted while a notice shows. The box
 * itself takes the focus, so a screen reader reads the title and text
 * before any button and a stray Enter installs nothing; Escape dismisses
 * unless the download runs (it has no cancel).
 */
function NoticeBox({ status, onCancel, children }: { status: UpdateStatus; onCancel?: () => void; children: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onCancel, initialFocus: box });
  return (
    <div
      data-part="update-backdrop"
      class="qbk-fade"
      style={{ position: 'fixed', inset: 0, zIndex: 1000, background: 'rgba(0, 0, 0, 0.5)', padding: 24, display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label="Software update"
        aria-describedby="update-title update-text"
        tabIndex={-1}
        class="qbk-pop"
        data-part="update-dialog"
        data-status={status}
        style={{
          position: 'relative',
          width: 'min(440px, 100%)',
          boxSizing: 'border-box',
          padding: '22px 24px 20px',
          border: `1px solid ${palette.line2}`,
          borderRadius: 20,
          background: palette.panel,
          fontFamily: FONT_SANS,
          fontSize: 14,
          color: palette.ink,
          boxShadow: `0 24px 60px ${palette.shadow}`,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          outline: 'none',
        }}
      >
        {children}
      </div>
    </div>
  );
}

/** The update notice of the main window, with its schedule. */
export function UpdateDialog() {
  const [flow] = useState(() => new UpdateFlow());
  const [state, setState] = useState<UpdateState>(flow.state);
  useEffect(() => {
    const off = flow.subscribe(setState);
    flow.start();
    return () => {
      off();
      flow.stop();
    };
  }, [flow]);
  return (
    <UpdateNotice
      state={state}
      onInstall={() => void flow.install()}
      onRestart={() => void flow.restart()}
      onRetry={() => void flow.check(true)}
      onDismiss={() => flow.dismiss()}
    />
  );
}
