// @vitest-environment happy-dom
// The meetings screen drawn in a page DOM, with the shell answering its
// commands: the list, the capture view's speakers and naming, and the recap
// header's rename and delete.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeInternals } from './fakeInternals';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
});

const q = (sel: string) => root.querySelector(sel) as HTMLElement | null;
const qa = (sel: string) => [...root.querySelectorAll(sel)] as HTMLElement[];
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

async function mount(answers: Record<string, (a: unknown) => unknown>) {
  vi.resetModules();
  const fake = fakeInternals({ frontend_log: () => null, ...answers });
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  const { MeetingsTab } = await import('../../src/main/screens/MeetingsTab');
  const store = await import('../../src/main/meetingRecorderStore');
  await act(() => render(<MeetingsTab userEmail="tab@example.test" />, root));
  await settle();
  return { fake, store };
}

const entry = (i: number, timestamp = new Date().toISOString()) => ({
  meeting_id: `m${i}`,
  title: `Meeting ${i}`,
  timestamp,
  display_time: `shown ${i}`,
  duration_secs: 120,
  speaker_count: 2,
  speaker_names: {},
});

function type(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const key = (el: HTMLElement, k: string): void => {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
};

describe('the list', () => {
  it('shows ten of eleven meetings with the web pill; an unparsable time goes under "Earlier" with its display time', async () => {
    await mount({ get_meetings: () => [...Array.from({ length: 10 }, (_, i) => entry(i)), entry(10, 'garbled')] });
    expect(qa('[data-meeting-row]')).toHaveLength(10);
    expect(q('[data-action="see-all-meetings"]')?.textContent).toBe('See all 11 meetings on the web');
    expect(qa('[data-meeting-group]').map((g) => g.getAttribute('data-meeting-group'))).toEqual(['Today']);
  });

  it('with ten meetings there is no pill; "Earlier" rows show display_time', async () => {
    await mount({ get_meetings: () => [entry(1), entry(2, 'garbled')] });
    expect(q('[data-action="see-all-meetings"]')).toBeNull();
    const earlier = q('[data-meeting-group="Earlier"]');
    expect(earlier?.textContent).toContain('shown 2');
  });

  it('with no meeting: the empty text', async () => {
    await mount({ get_meetings: () => [] });
    expect(q('[data-meetings="empty"]')?.textContent).toContain('No meetings yet.');
  });
});

describe('the capture view', () => {
  it('a start asked for before the screen mounted runs; speakers appear, get named by typing and by two guesses', async () => {
    vi.resetModules();
    const early = await import('../../src/main/meetingRecorderStore');
    early.requestMeetingStart();
    const fake = fakeInternals({ frontend_log: () => null, get_meetings: () => [], start_meeting_capture: () => 'cap-1', verify_capture_ready: () => null });
    (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
    const { MeetingsTab } = await import('../../src/main/screens/MeetingsTab');
    await act(() => render(<MeetingsTab userEmail="tab@example.test" />, root));
    await settle();
    expect(q('[data-view="capture"]')).not.toBeNull();
    expect(early.meetingRecorderRecord().state).toBe('capturing');
    expect(q('[data-capture-title]')?.textContent).toBe('Recording a meeting');
    expect(q('[data-speakers]')?.textContent).toContain('Waiting for voices…');

    await act(() => fake.internals.dispatch('meeting-speakers', { detected: [1, 0], active: [0] }));
    expect(qa('[data-speaker-chip]').map((c) => c.textContent)).toEqual(['Speaker 1', 'Speaker 0']);

    await act(() => q('[data-speaker-chip="1"]')!.click());
    const field = q('[data-speaker-field="1"]') as HTMLInputElement;
    expect(field.getAttribute('aria-label')).toBe('Name for Speaker 1');
    expect(field.value).toBe('Speaker 1');
    await act(() => type(field, '  Bea '));
    await act(() => key(field, 'Escape'));
    await settle();
    expect(q('[data-speaker-chip="1"]')?.textContent).toBe('Speaker 1');
    await act(() => q('[data-speaker-chip="1"]')!.click());
    const again = q('[data-speaker-field="1"]') as HTMLInputElement;
    await act(() => type(again, '  Bea '));
    await act(() => key(again, 'Enter'));
    expect(q('[data-speaker-chip="1"]')?.textContent).toBe('Bea');

    await act(() => fake.internals.dispatch('meeting-transcript-chunk', { speaker: 1, text: "Sorry, I'm Cleo." }));
    expect(q('[data-speaker-chip="1"]')?.textContent).toBe('Bea');
    await act(() => fake.internals.dispatch('meeting-transcript-chunk', { speaker: 1, text: 'I am Cleo, again.' }));
    expect(q('[data-speaker-chip="1"]')?.textContent).toBe('Cleo');

    const purpose = q('[data-field="purpose"]') as HTMLInputElement;
    expect((q('[data-action="use-as-name"]') as HTMLButtonElement).disabled).toBe(true);
    await act(() => type(purpose, ' Pitching Q2 budget '));
    await act(() => q('[data-action="use-as-name"]')!.click());
    expect(q('[data-capture-title]')?.textContent).toBe('Pitching Q2 budget');
    expect(q('[data-action="use-as-name"]')?.textContent).toBe('Name saved');
  });
});

describe('the recap header', () => {
  it('rename: blanks rename nothing, Escape keeps the title, Enter renames in the list too; delete asks, then removes', async () => {
    let list = [entry(1), entry(2)];
    const { fake } = await mount({
      get_meetings: () => list,
      get_meeting: (a) => ({ ...entry(Number(String((a as { meetingId: string }).meetingId).slice(1))), summary: 'S', utterances: [], transcript: 't', language: ['en', 'pt-BR'] }),
      rename_meeting: () => null,
      delete_meeting: (a) => {
        list = list.filter((m) => m.meeting_id !== (a as { meetingId: string }).meetingId);
        return null;
      },
    });
    await act(() => q('[data-meeting-row="m1"]')!.click());
    await settle();
    expect(q('[data-recap-title]')?.textContent).toBe('Meeting 1');
    expect(q('[data-recap-chips]')?.textContent).toContain('2 speakers');

    const openRename = async () => {
      await act(() => q('[aria-label="More actions"]')!.click());
      await act(() => qa('[role="menuitem"]').find((b) => b.textContent === 'Rename')!.click());
      return q('[data-field="meeting-name"]') as HTMLInputElement;
    };
    let field = await openRename();
    expect(field.value).toBe('Meeting 1');
    await act(() => type(field, '   '));
    await act(() => key(field, 'Enter'));
    await settle();
    expect(q('[data-recap-title]')?.textContent).toBe('Meeting 1');
    field = await openRename();
    await act(() => type(field, 'Other'));
    await act(() => key(field, 'Escape'));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'rename_meeting')).toEqual([]);
    field = await openRename();
    await act(() => type(field, '  Budget  '));
    await act(() => key(field, 'Enter'));
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'rename_meeting').map((c) => c.args)).toEqual([{ meetingId: 'm1', newTitle: 'Budget' }]);
    expect(q('[data-recap-title]')?.textContent).toBe('Budget');

    // The question is modal; Escape and Cancel give the focus back to the
    // menu's button (the item that opened it closed with the menu).
    const askDelete = async () => {
      await act(() => q('[aria-label="More actions"]')!.click());
      const item = qa('[role="menuitem"]').find((b) => b.textContent === 'Delete meeting')!;
      item.focus();
      await act(() => item.click());
    };
    for (const answer of ['Escape', 'Cancel']) {
      await askDelete();
      const question = q('[data-confirm-delete]')!;
      expect(question.getAttribute('aria-modal'), answer).toBe('true');
      expect(document.getElementById(question.getAttribute('aria-describedby')!)?.textContent).toBe(
        'Delete this meeting? Its recap and transcript are removed from this computer.',
      );
      if (answer === 'Escape') await act(() => key(document.activeElement as HTMLElement, 'Escape'));
      else await act(() => qa('[data-confirm-delete] button').find((b) => b.textContent === 'Cancel')!.click());
      await settle();
      expect(q('[data-confirm-delete]'), answer).toBeNull();
      expect(document.activeElement, answer).toBe(q('[aria-label="More actions"]'));
    }
    await askDelete();
    await act(() => q('[data-action="confirm-delete"]')!.click());
    await settle();
    expect(q('[data-view="list"]')).not.toBeNull();
    expect(qa('[data-meeting-row]').map((r) => r.getAttribute('data-meeting-row'))).toEqual(['m2']);
  });

  it('a recap that cannot be loaded closes with the failure\'s text', async () => {
    await mount({
      get_meetings: () => [entry(1)],
      get_meeting: () => {
        throw new Error('Meeting not found: m1');
      },
    });
    await act(() => q('[data-meeting-row="m1"]')!.click());
    await settle();
    expect(q('[data-view="list"]')).not.toBeNull();
    expect(q('[data-meeting-error]')?.textContent).toContain('Meeting not found: m1');
  });
});

describe('one action at a time, focus and announcements', () => {
  it('a second "Stop recording" while the first stops does nothing; focus and the live region follow the views', async () => {
    let release!: () => void;
    let stops = 0;
    const { fake } = await mount({
      get_meetings: () => [entry(1)],
      start_meeting_capture: () => 'cap-1',
      verify_capture_ready: () => null,
      // As the native side: the first stop ends the capture, a second finds it ended.
      stop_meeting_capture: () => {
        stops += 1;
        if (stops > 1) throw new Error('This capture has already ended');
        return new Promise((r) => (release = () => r({ meeting_id: 'cap-1', wav_path: '/d/cap-1.wav', candidate_wav_path: null, duration_secs: 5 })));
      },
      get_meeting: () => ({ ...entry(1), summary: 'S', utterances: [], transcript: 't' }),
    });
    const announced = () => q('[data-part="live-message"]')?.textContent;
    await act(() => q('[data-action="start-meeting"]')!.click());
    await settle();
    expect(q('[data-view="capture"]')).not.toBeNull();
    expect(document.activeElement).toBe(q('[data-action="stop-meeting"]'));
    expect(announced()).toBe('Recording started.');

    await act(() => q('[data-action="stop-meeting"]')!.click());
    await act(() => q('[data-action="stop-meeting"]')!.click());
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'stop_meeting_capture')).toHaveLength(1);
    expect(q('[data-meeting-error]')).toBeNull();
    expect(q('[data-view="capture"]')).not.toBeNull();
    release();
    await settle();
    expect(q('[data-view="list"]')).not.toBeNull();
    expect(document.activeElement).toBe(q('[data-meetings-heading]'));
    expect(fake.calls.filter((c) => c.cmd === 'stop_meeting_capture')).toHaveLength(1);
    // Without a session here the transcription cannot start; that is the only message.
    expect(q('[data-meeting-error]')?.textContent).toContain('Session expired');
    expect(announced()).toMatch(/^Recording stopped/);

    await act(() => q('[data-meeting-row="m1"]')!.click());
    await settle();
    expect(document.activeElement).toBe(q('[data-recap-title]'));
    await act(() => q('[data-action="recap-back"]')!.click());
    await settle();
    expect(document.activeElement).toBe(q('[data-meetings-heading]'));
  });

  it('the live region is one element through list, capture and recap, so a change of view is said, not just drawn', async () => {
    await mount({
      get_meetings: () => [entry(1)],
      start_meeting_capture: () => 'cap-1',
      verify_capture_ready: () => null,
      stop_meeting_capture: () => ({ meeting_id: 'cap-1', wav_path: '/d/cap-1.wav', candidate_wav_path: null, duration_secs: 5 }),
      get_meeting: () => ({ ...entry(1), summary: 'S', utterances: [], transcript: 't' }),
    });
    const region = q('[data-part="live-message"]');
    expect(region).not.toBeNull();
    const steps: [string, string][] = [
      ['[data-action="start-meeting"]', 'capture'],
      ['[data-action="stop-meeting"]', 'list'],
      ['[data-meeting-row="m1"]', 'recap'],
      ['[data-action="recap-back"]', 'list'],
    ];
    for (const [press, view] of steps) {
      await act(() => q(press)!.click());
      await settle();
      expect(q(`[data-screen="meetings"][data-view="${view}"]`), view).not.toBeNull();
      expect(qa('[data-part="live-message"]')).toEqual([region]);
    }
    expect(region!.textContent).toMatch(/^Recording stopped/);
  });
});

describe('recordings kept without a transcript', () => {
  const kept = (i: number, error: string | null = null) => ({ ...entry(i), title: 'Meeting recording', speaker_count: 0, transcription_status: 'not_transcribed', transcription_error: error });

  it('are listed as such with transcribe (or try again) and delete, in the list and in their recap', async () => {
    let list: ReturnType<typeof kept>[] = [kept(1), kept(2, 'Could not connect to server — check your connection')];
    const { fake } = await mount({
      get_meetings: () => list,
      get_meeting: (a) => {
        const id = (a as { meetingId: string }).meetingId;
        return { ...list.find((m) => m.meeting_id === id), capture_audio_path: `/d/${id}.wav`, transcript: '', utterances: [] };
      },
      delete_meeting: (a) => {
        list = list.filter((m) => m.meeting_id !== (a as { meetingId: string }).meetingId);
        return null;
      },
    });
    const detail = (id: string) => q(`[data-kept-recording="${id}"] [data-meeting-detail]`)?.textContent;
    expect(detail('m1')).toBe('2 minutes, not transcribed');
    expect(detail('m2')).toBe('2 minutes, transcription failed');
    expect(q('[data-action="transcribe-meeting"][data-meeting="m1"]')?.textContent).toBe('Transcribe');
    expect(q('[data-action="transcribe-meeting"][data-meeting="m2"]')?.textContent).toBe('Try again');

    // The recap offers the same, and never syncs a meeting that has no transcript.
    await act(() => q('[data-meeting-row="m2"]')!.click());
    await settle();
    expect(q('[data-not-transcribed]')?.textContent).toContain('The last attempt failed: Could not connect to server — check your connection');
    expect(q('[data-recap-body]')).toBeNull();
    expect(q('[data-action="share"]')).toBeNull();
    await act(() => q('[data-not-transcribed] [data-action="transcribe-meeting"]')!.click());
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'get_meeting').map((c) => c.args)).toContainEqual({ meetingId: 'm2' });
    await act(() => q('[data-action="recap-back"]')!.click());
    await settle();

    // Pressed as a pointer does in the app: the button takes the focus first.
    q('[data-action="delete-recording"][data-meeting="m1"]')!.focus();
    await act(() => q('[data-action="delete-recording"][data-meeting="m1"]')!.click());
    expect(q('[data-confirm-delete]')?.textContent).toContain('Delete this recording? Its audio is removed from this computer.');
    // The question holds the focus; Escape cancels it and the focus goes back to the row's Delete.
    expect(q('[data-confirm-delete]')!.contains(document.activeElement)).toBe(true);
    expect(q('[data-confirm-delete]')!.getAttribute('aria-modal')).toBe('true');
    await act(() => key(document.activeElement as HTMLElement, 'Escape'));
    await settle();
    expect(q('[data-confirm-delete]')).toBeNull();
    expect(document.activeElement).toBe(q('[data-action="delete-recording"][data-meeting="m1"]'));
    await act(() => q('[data-action="delete-recording"][data-meeting="m1"]')!.click());
    await act(() => q('[data-action="confirm-delete"]')!.click());
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'delete_meeting').map((c) => c.args)).toEqual([{ meetingId: 'm1' }]);
    expect(qa('[data-meeting-row]').map((r) => r.getAttribute('data-meeting-row'))).toEqual(['m2']);
  });
});

