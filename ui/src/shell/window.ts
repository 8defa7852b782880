// The current window's operations ("plugin:window|..."), typed from the
// native command table. Each row's window rule says which windows may (main
// may set its theme, copilot windows may resize and close themselves, the
// overlay may do none of these); a refused one rejects like any failed call,
// so callers catch.
import { bridge, command, windowLabel } from './bridge';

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

// The page's handle answers void where the operation answers null.
async function done(p: Promise<null>): Promise<void> {
  await p;
}

function makeHandle(label: string): WindowHandle {
  return {
    label,
    show: () => done(command('plugin:window|show')),
    hide: () => done(command('plugin:window|hide')),
    minimize: () => done(command('plugin:window|minimize')),
    maximize: () => done(command('plugin:window|maximize')),
    unmaximize: () => done(command('plugin:window|unmaximize')),
    toggleMaximize: () => done(command('plugin:window|toggle_maximize')),
    isMaximized: () => command('plugin:window|is_maximized'),
    isVisible: () => command('plugin:window|is_visible'),
    setFocus: () => done(command('plugin:window|set_focus')),
    unminimize: () => done(command('plugin:window|unminimize')),
    startDragging: () => done(command('plugin:window|start_dragging')),
    setPosition: (x, y) => done(command('plugin:window|set_position', { x, y })),
    setSize: (width, height) => done(command('plugin:window|set_size', { width, height })),
    close: () => done(command('plugin:window|close')),
    destroy: () => done(command('plugin:window|destroy')),
    setTheme: (theme) => done(command('plugin:window|set_theme', { theme })),
    setBackgroundColor: (color) => done(command('plugin:window|set_background_color', { color })),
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
