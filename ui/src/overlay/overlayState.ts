// What the overlay pill shows, as plain functions the component and the
// tests share.

export type OverlayState = 'idle' | 'recording' | 'processing' | 'done' | 'error';

const STATES: readonly OverlayState[] = ['idle', 'recording', 'processing', 'done', 'error'];

export const OVERLAY_LABELS: Record<OverlayState, string> = {
  idle: '',
  recording: 'Listening',
  processing: 'Writing…',
  done: 'Done',
  error: 'Could not paste',
};

/** Bar weights, left to right. */
export const BAR_WEIGHTS = [0.45, 0.8, 1, 0.65, 0.4] as const;

/** How long "done" and "error" stay before the pill returns to idle. The native side hides the window at 380 / 2100 ms. */
export const RETURN_TO_IDLE_MS: Partial<Record<OverlayState, number>> = { done: 400, error: 2000 };

export function parseOverlayState(payload: unknown): OverlayState | null {
  return typeof payload === 'string' && (STATES as readonly string[]).includes(payload) ? (payload as OverlayState) : null;
}

/** A finite number clamped into 0..1; anything else is silence. */
export function parseLevel(payload: unknown): number {
  if (typeof payload !== 'number' || !Number.isFinite(payload)) return 0;
  return Math.min(1, Math.max(0, payload));
}

/** Bar heights in px: 4 at silence, the middle bar 20 at full level. */
export function barHeights(level: number): number[] {
  return BAR_WEIGHTS.map((w) => 4 + 16 * w * level);
}
