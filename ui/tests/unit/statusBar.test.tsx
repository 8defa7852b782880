// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { barHeights, barState, formatElapsed, levelEvent, type CaptureState } from '../../src/main/screens/DictationStatusBar';
import type { PipelineState } from '../../src/main/dictation/pipeline';
import { installInternals, screenRoot } from './fakeInternals';

describe('bar state precedence', () => {
  const cases: [PipelineState, CaptureState, string, string | null][] = [
    ['idle', 'idle', 'idle', null],
    ['recording', 'idle', 'dictating', 'overlay-volume'],
    ['recording', 'capturing', 'dictating', 'overlay-volume'],
    ['idle', 'capturing', 'recording', 'meeting-volume'],
    ['processing', 'capturing', 'recording', 'meeting-volume'],
    ['processing', 'idle', 'writing', null],
    ['processing', 'transcribing', 'writing', null],
    ['idle', 'transcribing', 'recap', null],
    ['recording', 'transcribing', 'dictating', 'overlay-volume'],
  ];
  it.each(cases)('pipeline %s, capture %s → %s following %s', (p, c, want, event) => {
    expect(barState(p, c)).toBe(want);
    expect(levelEvent(barState(p, c))).toBe(event);
  });

  it.each([
    [0, '00:00'],
    [0.9, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [6000, '100:00'],
    [-3, '00:00'],
  ])('formatElapsed(%s) = %s', (s, want) => expect(formatElapsed(s)).toBe(want));

  it('level bars: clamped, 6 px at rest, 24 px for the full-weight bar', () => {
    expect(barHeights(0)).toEqual([6, 6, 6, 6, 6]);
    expect(barHeights(1.5)).toEqual(barHeights(1));
    expect(barHeights(1)[2]).toBe(24);
    expect(barHeights(-1)).toEqual(barHeights(0));
  });
});

describe('DictationStatusBar', () => {
  const host = screenRoot();

  it('follows one level event per state, counts the elapsed time, and returns to the meeting clock', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const fake = installInternals({});
    const { DictationStatusBar } = await import('../../src/main/screens/DictationStatusBar');
    const meetingStart = Date.now() - 125_000;
    const draw = (pipelineState: PipelineState, state: CaptureState, today = 0) =>
      act(() =>
        render(
          <DictationStatusBar
            hotkey="F8"
            pipelineState={pipelineState}
            dictationsToday={Array.from({ length: today }, () => ({ time: '', display_time: '', text: 'x' }))}
            onOpenDictation={() => {}}
            capture={{ state, startedAt: state === 'capturing' ? meetingStart : null, onStop: () => {} }}
          />,
          host.el,
        ),
      );
    const bar = () => host.el.querySelector('[data-part="dictation-status-bar"]') as HTMLElement;
    const events = () => [...fake.listeners.values()].map((l) => l.event);

    await draw('idle', 'idle');
    expect(bar().textContent).toBe('Hold F8 in any app to dictate.');
    await draw('idle', 'idle', 1);
    expect(bar().textContent).toContain('1 dictation today');
    expect(events()).toEqual([]);

    await draw('idle', 'capturing');
    expect(events()).toEqual(['meeting-volume']);
    expect(host.el.querySelector('[data-part="elapsed"]')?.textContent).toBe('02:05');

    await draw('recording', 'capturing');
    expect(events()).toEqual(['overlay-volume']);
    expect(bar().getAttribute('data-state')).toBe('dictating');
    expect(host.el.querySelector('[data-part="elapsed"]')?.textContent).toBe('00:00');
    await act(async () => fake.internals.dispatch('overlay-volume', 2));
    const heights = [...host.el.querySelectorAll('[data-part="level-bars"] > span')].map((s) => (s as HTMLElement).style.height);
    expect(heights[2]).toBe('24px');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(host.el.querySelector('[data-part="elapsed"]')?.textContent).toBe('00:03');

    await draw('processing', 'capturing');
    expect(bar().getAttribute('data-state')).toBe('recording');
    expect(host.el.querySelector('[data-part="elapsed"]')?.textContent).toBe('02:08');
    await draw('idle', 'transcribing');
    expect(bar().textContent).toBe('Writing the recap of your meeting…');
    expect(events()).toEqual([]);
  });
});
