// The current window's operations ("plugin:window|..."). Each one is granted
// per window by the shell (main may set its theme, copilot windows may
// resize and close themselves, the overlay may do none of these); a refused
// one rejects like any failed call, so callers catch.
import { bridge, invoke, windowLabel } from './bridge';

export type NativeTheme = 'dark' | 'light';

export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  setFocus(): Promise<void>;
  unminimize(): Promise<void>;
  startDragging(): Promise<void>;
  /** Logical pixels. */
  setPosition(x: number, y: number): Promise<void>;
  /** Logical pixels. */
  setSize(width: number, height: number): Promise<void>;
  close(): Promise<void>;
  destroy(): Promise<void>;
  /** null follows the system again. */
  setTheme(theme: NativeTheme | null): Promise<void>;
  /** A CSS colour text such as "#2a2a28". */
  setBackgroundColor(color: string): Promise<void>;
}

function op<T = void>(name: string, args?: Record<string, unknown>): Promise<T> {
  return invoke<T>(`plugin:window|${name}`, args);
}

function makeHandle(label: string): WindowHandle {
  return {
    label,
    show: () => op('show'),
    hide: () => op('hide'),
    minimize: () => op('minimize'),
    maximize: () => op('maximize'),
    unmaximize: () => op('unmaximize'),
    toggleMaximize: () => op('toggle_maximize'),
    isMaximized: () => op<boolean>('is_maximized'),
    isVisible: () => op<boolean>('is_visible'),
    setFocus: () => op('set_focus'),
    unminimize: () => op('unminimize'),
    startDragging: () => op('start_dragging'),
    setPosition: (x, y) => op('set_position', { x, y }),
    setSize: (width, height) => op('set_size', { width, height }),
    close: () => op('close'),
    destroy: () => op('destroy'),
    setTheme: (theme) => op('set_theme', { theme }),
    setBackgroundColor: (color) => op('set_background_color', { color }),
  };
}

let handle: WindowHandle | null | undefined;

/** This window's handle, or null outside the shell. */
export function currentWindow(): WindowHandle | null {
  if (handle === undefined) handle = bridge() ? makeHandle(windowLabel()) : null;
  return handle;
}

/**
 * Brings this window to the front (after a spoken route, a tray pick):
 * show, focus, unminimize, each failure ignored. Nothing outside the shell.
 */
export async function bringToFront(): Promise<void> {
  const win = currentWindow();
  if (!win) return;
  for (const step of [() => win.show(), () => win.setFocus(), () => win.unminimize()]) {
    try {
      await step();
    } catch {
      // A refused or failed step leaves the window where it is; the next may still help.
    }
  }
}
