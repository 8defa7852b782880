import { describe, expect, it } from 'vitest';
import { barHeights, OVERLAY_LABELS, parseLevel, parseOverlayState } from '../../src/overlay/overlayState';

describe('overlay pill state', () => {
  it.each([
    ['recording', 'recording'],
    ['done', 'done'],
    ['idle', 'idle'],
    ['Recording', null],
    ['paused', null],
    [3, null],
    [null, null],
  ])('parseOverlayState(%j) = %j', (payload, want) => {
    expect(parseOverlayState(payload)).toBe(want);
  });

  it.each([
    [0.5, 0.5],
    [2.5, 1],
    [-1, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ['0.7', 0],
    [null, 0],
  ])('parseLevel(%j) = %j', (payload, want) => {
    expect(parseLevel(payload)).toBe(want);
  });

  it('draws 4 px bars at silence and a 20 px middle bar at full level', () => {
    expect(barHeights(0)).toEqual([4, 4, 4, 4, 4]);
    expect(barHeights(1)).toEqual([4 + 16 * 0.45, 4 + 16 * 0.8, 20, 4 + 16 * 0.65, 4 + 16 * 0.4]);
  });

  it('shows one label per state; every error reads the same', () => {
    expect(OVERLAY_LABELS).toEqual({
      idle: '',
      recording: 'Listening',
      processing: 'Writing…',
      done: 'Done',
      error: 'Could not paste',
    });
  });
});
