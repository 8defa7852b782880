// @vitest-environment happy-dom
// The interview practice screen in the page, with the native side answered by
// the fake bridge and the backend by the stand-in.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InterviewDeps } from '../../src/main/pravoss/session';
// @ts-expect-error: plain JavaScript tooling module without typings
import { interviewHistoryRoutes } from '../../../tools/standin/interview_history.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import { fakeInternals } from './fakeInternals';
import type { Standin } from './standin';

let s: Standin;
beforeAll(async () => {
  s = await startStandin({ port: 0, mount: [interviewHistoryRoutes()] });
});
afterAll(async () => {
  await s.close();
});

const CAPTURE = '0b7c6a55-6a0e-4a3e-9d55-2f1f4a1d7a10';
let root: HTMLElement;
let fake: ReturnType<typeof fakeInternals>;
let config: Record<string, unknown>;
let saved: Record<string, unknown>[];

async function mount(answers: Record<string, (args: unknown) => unknown> = {}) {
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
  vi.resetModules();
  saved = [];
  fake = fakeInternals({
    get_interview_profile: () => ({ about_me: 'I build payment systems.', resume: '   ' }),
    load_config: () => ({ ...config }),
    save_config: (a) => {
      const c = (a as { config: Record<string, unknown> }).config;
      saved.push(c);
      config = { ...c };
      return null;
    },
    get_interview_answer_mode: () => 'project',
    set_interview_answer_mode: () => null,
    save_interview_profile: () => null,
    get_platform_capabilities: () => ({ os: 'linux', system_audio: true, stealth_mode: false, default_dictation_hotkey: 'F8', answer_hotkey: 'Alt+H', capture_exclusion: false }),
    get_capture_activity: () => false,
    start_meeting_capture: () => CAPTURE,
    show_copilot_window: () => null,
    hide_copilot_window: () => null,
    start_interview_assist: () => null,
    verify_capture_ready: () => null,
    stop_interview_assist: () => ({ session_id: 'x', candidate_wav_path: null, candidate_duration_secs: null }),
    stop_meeting_capture: () => ({ meeting_id: CAPTURE, wav_path: '', duration_secs: 3, candidate_wav_path: null }),
    ...answers,
  });
  const emitted: [string, unknown][] = [];
  fake.internals.emit = ((event: string, payload: unknown) => {
    emitted.push([event, payload]);
  }) as unknown as typeof fake.internals.emit;
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  const { PravossScreen } = await import('../../src/main/screens/PravossModule');
  const { shellDeps } = await import('../../src/main/pravoss/session');
  const minted = s.mintSession('candidate@example.test');
  const deps: InterviewDeps = { ...shellDeps(), backendUrl: s.url, getSession: async () => minted as never };
  await act(() => render(<PravossScreen userEmail="candidate@example.test" deps={deps} />, root));
  await settle(() => root.textContent!.includes('No sessions yet.'));
  return { emitted };
}

async function settle(until: () => boolean) {
  for (let i = 0; i < 100 && !until(); i += 1) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(until()).toBe(true);
}
const button = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const commands = () => fake.calls.map((c) => c.cmd);
const type = async (el: HTMLTextAreaElement, value: string) => {
  el.value = value;
  await act(() => {
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  config = { hotkey: 'F8', last_job_description: 'Staff engineer', last_company: 7, last_project: 'p'.repeat(70000) };
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.restoreAllMocks();
});

describe('the interview practice screen', () => {
  it('loads the profile and settings; a blank résumé blocks the start and opens its editor', async () => {
    await mount();
    expect((root.querySelector('#interview-role') as HTMLTextAreaElement).value).toBe('Staff engineer');
    // A stored "project" answer mode shows the hiring manager selected.
    expect(root.querySelector('[role="radio"][aria-checked="true"]')!.textContent).toBe('Hiring manager');
    // The résumé is the first empty part of the profile, so its editor is open.
    expect(root.querySelector('#interview-resume')).toBeTruthy();
    expect(root.querySelector('button[aria-label="Project, added"]')).toBeTruthy();
    expect(root.querySelector('button[aria-label="Company, not added yet"]')).toBeTruthy();

    await act(() => button('Project').click());
    expect((root.querySelector('#interview-project') as HTMLTextAreaElement).value).toHaveLength(68000);
    expect(root.textContent).toContain('68,000 of 68,000 characters');

    await act(() => button('Start session').click());
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Add your About me and Résumé below before starting a session.');
    expect(root.querySelector('#interview-resume')).toBeTruthy();
    expect(commands()).not.toContain('get_capture_activity');
  });

  it('the interviewer kind is stored and told to the copilot windows; theirs is taken without storing', async () => {
    const { emitted } = await mount();
    await act(() => (root.querySelector('[role="radio"]') as HTMLButtonElement).click());
    expect(fake.calls.find((c) => c.cmd === 'set_interview_answer_mode')!.args).toEqual({ mode: 'recruiter' });
    expect(emitted).toContainEqual(['copilot-mode-sync', { source: 'main', mode: 'recruiter' }]);
    await act(() => fake.internals.dispatch('copilot-mode-sync', { source: 'copilot', mode: 'technical' }));
    expect(root.querySelector('[role="radio"][aria-checked="true"]')!.textContent).toBe('Technical');
    await act(() => fake.internals.dispatch('copilot-mode-sync', { source: 'copilot', mode: 'project' }));
    expect(root.querySelector('[role="radio"][aria-checked="true"]')!.textContent).toBe('Technical');
    expect(fake.calls.filter((c) => c.cmd === 'set_interview_answer_mode')).toHaveLength(1);
  });

  it('a start saves what changed, runs the session; a capture error returns to the setup with its message', async () => {
    await mount();
    await type(root.querySelector('#interview-resume') as HTMLTextAreaElement, '  Acme, 2021 to present  ');
    await type(root.querySelector('#interview-role') as HTMLTextAreaElement, 'Principal engineer');
    await act(() => button('Start session').click());
    await settle(() => root.textContent!.includes('Interview session in progress'));
    expect(fake.calls.find((c) => c.cmd === 'save_interview_profile')!.args).toEqual({ aboutMe: 'I build payment systems.', resume: 'Acme, 2021 to present' });
    expect(saved.at(-1)).toMatchObject({ hotkey: 'F8', last_job_description: 'Principal engineer' });
    expect(commands().filter((c) => /capture|copilot|assist/.test(c))).toEqual([
      'get_capture_activity',
      'start_meeting_capture',
      'show_copilot_window',
      'start_interview_assist',
      'verify_capture_ready',
    ]);
    expect(root.textContent).not.toContain('screen capture.'); // this platform cannot hide the window from capture

    await act(() => fake.internals.dispatch('capture-error', { capture_id: 'dictation', code: 'microphone_failed', message: 'other' }));
    expect(root.textContent).toContain('Interview session in progress');
    await act(() => fake.internals.dispatch('capture-error', { capture_id: CAPTURE, code: 'system_audio_failed', message: 'System audio device stopped responding.' }));
    await settle(() => root.querySelector('[role="alert"]')?.textContent === 'System audio device stopped responding.');
    expect(commands().slice(-3)).toEqual(['stop_interview_assist', 'stop_meeting_capture', 'hide_copilot_window']);
    expect(button('Start session').disabled).toBe(false);
  });

  it('a dictation in progress refuses the start and parks the copilot window', async () => {
    await mount({ get_interview_profile: () => ({ about_me: 'Me', resume: 'CV' }), get_capture_activity: () => true });
    await act(() => button('Start session').click());
    await settle(() => !!root.querySelector('[role="alert"]'));
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Error: Finish the current recording before starting an interview.');
    expect(commands().slice(-2)).toEqual(['get_capture_activity', 'hide_copilot_window']);
  });

  it('a company save that fails keeps the text and shows why', async () => {
    await mount({ save_config: () => {
      throw 'Failed to write config: disk full';
    } });
    await act(() => button('Company').click());
    await type(root.querySelector('#interview-company') as HTMLTextAreaElement, 'Acme builds payments');
    await act(() => button('Save').click());
    await settle(() => !!root.querySelector('[role="alert"]'));
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('The company notes could not be saved: Failed to write config: disk full');
    expect((root.querySelector('#interview-company') as HTMLTextAreaElement).value).toBe('Acme builds payments');
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

/**
 * The native capture and interview as they refuse: one capture at a time,
 * and a stop of what has already ended fails with the native texts.
 */
function nativeCapture() {
  let running: string | null = null;
  let interview: string | null = null;
  let next = 0;
  return {
    get_capture_activity: () => running !== null,
    start_meeting_capture: () => {
      if (running) throw 'Meeting capture already in progress';
      next += 1;
      running = `${CAPTURE.slice(0, -1)}${next}`;
      return running;
    },
    start_interview_assist: () => {
      interview = running;
      return null;
    },
    verify_capture_ready: (a: unknown) => {
      if ((a as { captureId: string }).captureId !== running) throw 'This capture has already ended';
      return null;
    },
    stop_interview_assist: (a: unknown) => {
      if (!interview || (a as { captureId: string }).captureId !== interview) throw 'This interview has already ended';
      interview = null;
      return { session_id: 's', candidate_wav_path: '/m/candidate.wav', candidate_duration_secs: 30 };
    },
    stop_meeting_capture: (a: unknown) => {
      if (!running || (a as { captureId: string }).captureId !== running) throw 'This capture has already ended';
      const id = running;
      running = null;
      return { meeting_id: id, wav_path: `/m/${id}.wav`, duration_secs: 31, candidate_wav_path: null };
    },
    running: () => running,
  };
}

describe('double presses, focus and what a screen reader hears', () => {
  const count = (cmd: string) => commands().filter((c) => c === cmd).length;
  const live = () => root.querySelector('[data-part="live-message"]')!.textContent;
  const profile = { get_interview_profile: () => ({ about_me: 'Me', resume: 'CV' }) };

  it('a second "Start session" while the first saves the edits does nothing: one capture, and the session runs', async () => {
    const native = nativeCapture();
    const slowSave = deferred<null>();
    await mount({ ...profile, ...native, save_config: () => slowSave.promise });
    await type(root.querySelector('#interview-role') as HTMLTextAreaElement, 'Principal engineer');
    // Both presses land before the page re-renders the button.
    await act(() => {
      button('Start session').click();
      button('Start session').click();
    });
    expect(button('Starting…').disabled).toBe(true);
    await act(() => slowSave.resolve(null));
    await settle(() => root.textContent!.includes('Interview session in progress'));
    expect(count('start_meeting_capture')).toBe(1);
    expect(count('stop_meeting_capture')).toBe(0);
    expect(native.running()).not.toBeNull();
    expect(root.querySelector('[role="alert"]')).toBeNull();
    // The pressed button is gone with its view: the focus is on the new view's title, and the start is announced.
    expect(document.activeElement!.textContent).toBe('Interview session in progress');
    expect(live()).toBe('Interview session started.');
  });

  it('a second "End session" while the first stops does nothing: no false error, the review keeps its view', async () => {
    const native = nativeCapture();
    const review = deferred<unknown>();
    await mount({ ...profile, ...native, analyze_interview_session: () => review.promise });
    await act(() => button('Start session').click());
    await settle(() => root.textContent!.includes('Interview session in progress'));
    await act(() => {
      button('End session').click();
      button('End session').click();
    });
    await settle(() => root.textContent!.includes('Reviewing your interview'));
    expect(count('stop_interview_assist')).toBe(1);
    expect(count('stop_meeting_capture')).toBe(1);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(document.activeElement!.textContent).toBe('Reviewing your interview');
    expect(live()).toBe('Interview session ended.');
    await pauseFor(50);
    expect(root.textContent).toContain('Reviewing your interview');

    await act(() => review.resolve({ empty: true }));
    await settle(() => root.querySelector('[role="alert"]')?.textContent === 'No real answers were detected, so this session was not saved.');
    expect(document.activeElement!.textContent).toBe('Interviews');
  });

  it('stored texts that answer after the user typed keep the typing', async () => {
    const storedProfile = deferred<unknown>();
    const storedConfig = deferred<unknown>();
    await mount({ get_interview_profile: () => storedProfile.promise, load_config: () => storedConfig.promise });
    await type(root.querySelector('#interview-role') as HTMLTextAreaElement, 'Typed role');
    await act(() => button('About me').click());
    await type(root.querySelector('#interview-aboutMe') as HTMLTextAreaElement, 'Typed about me');
    await act(() => {
      storedProfile.resolve({ about_me: 'Stored about me', resume: 'Stored résumé' });
      storedConfig.resolve({ last_job_description: 'Stored role', last_company: 'Stored company' });
    });
    await pauseFor(20);
    expect((root.querySelector('#interview-role') as HTMLTextAreaElement).value).toBe('Typed role');
    expect((root.querySelector('#interview-aboutMe') as HTMLTextAreaElement).value).toBe('Typed about me');
    // Compared with what is stored, the typing is unsaved; the parts not typed into take the stored text.
    expect(button('Save')).toBeTruthy();
    expect(root.querySelector('button[aria-label="Résumé, added"]')).toBeTruthy();
    await act(() => button('Company').click());
    expect((root.querySelector('#interview-company') as HTMLTextAreaElement).value).toBe('Stored company');
  });
});

const pauseFor = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));
