// What the platform under this window can do. Screens start from the
// defaults and take the native answer whole once it arrives.
import { useEffect, useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../shell';

export interface PlatformCapabilities {
  os: string;
  system_audio: boolean;
  stealth_mode: boolean;
  default_dictation_hotkey: string;
  answer_hotkey: string;
  /** Whether windows can be kept out of screen capture; absent in older answers (then as stealth_mode). */
  capture_exclusion?: boolean;
  [key: string]: unknown;
}

export const DEFAULT_CAPABILITIES: Readonly<PlatformCapabilities> = Object.freeze({
  os: 'windows',
  system_audio: true,
  stealth_mode: true,
  default_dictation_hotkey: 'F8',
  answer_hotkey: 'Alt+H',
  capture_exclusion: true,
});

const OS_NAMES: Record<string, string> = { windows: 'Windows', linux: 'Linux', macos: 'macOS' };

/** The platform's display name ("Windows", "Linux"). */
export function platformName(caps: Pick<PlatformCapabilities, 'os'>): string {
  return OS_NAMES[caps.os] ?? caps.os;
}

/** True when copilot windows can be hidden from screen sharing on this platform. */
export function canExcludeFromCapture(caps: PlatformCapabilities): boolean {
  return typeof caps.capture_exclusion === 'boolean' ? caps.capture_exclusion : caps.stealth_mode;
}

let pending: Promise<PlatformCapabilities | null> | undefined;

function isCapabilities(v: unknown): v is PlatformCapabilities {
  return !!v && typeof v === 'object' && typeof (v as { os?: unknown }).os === 'string';
}

/** Asks the native side once per page; null outside the shell or when the query fails. */
export function fetchPlatformCapabilities(): Promise<PlatformCapabilities | null> {
  if (!isInShell()) return Promise.resolve(null);
  if (!pending) {
    pending = command('get_platform_capabilities').then(
      (answer) => {
        if (isCapabilities(answer)) return answer;
        console.warn('[capabilities] unexpected answer:', answer);
        return null;
      },
      (e) => {
        console.warn('[capabilities] get_platform_capabilities failed:', errorText(e));
        pending = undefined; // a later mount may ask again
        return null;
      },
    );
  }
  return pending;
}

export function usePlatformCapabilities(): PlatformCapabilities {
  const [caps, setCaps] = useState<PlatformCapabilities>(DEFAULT_CAPABILITIES);
  useEffect(() => {
    let live = true;
    fetchPlatformCapabilities().then((answer) => {
      if (live && answer) setCaps(answer);
    });
    return () => {
      live = false;
    };
  }, []);
  return caps;
}

/**
 * The permission gate screens call before a capture starts. Neither the
 * desktop platforms served now need a prompt, so it passes at once.
 */
export async function requireCapturePermissions(_requireScreen = true): Promise<void> {
  return;
}
