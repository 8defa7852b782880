// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import {
  back,
  chosenModules,
  forward,
  initialAnswers,
  primaryLabel,
  setupConfig,
  shownStep,
  stepCount,
  summaryRows,
  toggleMany,
  toggleSingle,
  type ModuleId,
  type Position,
} from '../../src/main/onboarding/wizardModel';
import { installInternals, screenRoot } from './fakeInternals';

const ALL: ModuleId[] = ['nolt', 'quorvel', 'pravoss'];
const p = (step: 1 | 2 | 3 | 4 | 5, moduleIndex = 0): Position => ({ step, moduleIndex });
const where = (x: Position | 'finish') => (x === 'finish' ? 'finish' : `${x.step}.${x.moduleIndex}`);

describe('walking the steps', () => {
  // [chosen, from, forward, back, primary label, shown "Step n of m"]
  const cases: [ModuleId[], Position, string, string, string, string][] = [
    [ALL, p(1), '2.0', '1.0', 'Start setup', '1 of 7'],
    [ALL, p(2), '3.0', '1.0', 'Continue', '2 of 7'],
    [ALL, p(3), '4.0', '2.0', 'Continue', '3 of 7'],
    [ALL, p(4, 0), '4.1', '3.0', 'Next: Meetings', '4 of 7'],
    [ALL, p(4, 1), '4.2', '4.0', 'Next: Interviews', '5 of 7'],
    [ALL, p(4, 2), '5.2', '4.1', 'Finish', '6 of 7'],
    [ALL, p(5, 2), 'finish', '4.2', 'Open Quillbrook', '7 of 7'],
    [[], p(3), '5.0', '2.0', 'Continue', '3 of 4'],
    [[], p(5), 'finish', '3.0', 'Open Quillbrook', '4 of 4'],
    [['quorvel'], p(4, 0), '5.0', '3.0', 'Finish', '4 of 5'],
    [['quorvel', 'pravoss'], p(4, 0), '4.1', '3.0', 'Next: Interviews', '4 of 6'],
    // The summary's "Change" on a later row, then back: lands before it.
    [['nolt', 'quorvel'], p(5, 1), 'finish', '4.1', 'Open Quillbrook', '6 of 6'],
  ];
  it.each(cases)('%j at %j', (chosen, from, fwd, bck, label, shown) => {
    expect(where(forward(from, chosen))).toBe(fwd);
    expect(where(back(from, chosen))).toBe(bck);
    expect(primaryLabel(from, chosen, false)).toBe(label);
    expect(`${shownStep(from, chosen)} of ${stepCount(chosen)}`).toBe(shown);
    expect(primaryLabel(from, chosen, true)).toBe('Saving…');
  });
});

describe('answers', () => {
  it('summary rows follow the chosen modules and jump to their own steps', () => {
    const a = { ...initialAnswers('Ctrl+Shift+D'), modules: { nolt: false, quorvel: true, pravoss: true }, meetingApps: ['slack', 'zoom'], role: 'pm' };
    expect(summaryRows(a, 1).map((r) => [r.term, r.value, where(r.target)])).toEqual([
      ['Role', 'PM or founder', '2.1'],
      ['Set up', 'Meetings, Interviews', '3.1'],
      ['Meeting apps', 'Slack Huddle, Zoom', '4.0'],
      ['Record meetings', 'Always', '4.0'],
      ['Preparing for', 'Not chosen', '4.1'],
      ['Coach answers', 'Bullet points', '4.1'],
    ]);
    const none = { ...initialAnswers('F8'), modules: { nolt: false, quorvel: false, pravoss: false } };
    expect(summaryRows(none, 0).map((r) => r.value)).toEqual(['Not chosen', 'Nothing yet']);
    const dict = summaryRows({ ...initialAnswers('F9'), meetingApps: [] }, 0);
    expect(dict.find((r) => r.term === 'Dictation key')).toMatchObject({ value: 'F9', keys: true });
    expect(dict.find((r) => r.term === 'Meeting apps')?.value).toBe('None chosen');
  });

  it('pills: single choice clears on a second click, apps keep the order chosen', () => {
    expect(toggleSingle(null, 'swe')).toBe('swe');
    expect(toggleSingle('swe', 'swe')).toBeNull();
    expect(toggleSingle('swe', 'pm')).toBe('pm');
    expect(toggleMany(['zoom', 'meet'], 'discord')).toEqual(['zoom', 'meet', 'discord']);
    expect(toggleMany(['zoom', 'meet'], 'zoom')).toEqual(['meet']);
  });

  it.each([
    ['finish, first run', {}, 'finish', { onboarding_complete: true, onboarding_skipped: false }],
    ['skip, first run', {}, 'skip', { onboarding_complete: false, onboarding_skipped: true }],
    ['skip of a re-run stays complete', { onboarding_complete: true }, 'skip', { onboarding_complete: true, onboarding_skipped: true }],
    ['finish after an earlier skip', { onboarding_skipped: true }, 'finish', { onboarding_complete: true, onboarding_skipped: false }],
  ] as const)('%s', (_n, earlier, how, flags) => {
    const a = { ...initialAnswers('Alt+`'), modules: { nolt: true, quorvel: false, pravoss: true }, interviewFocus: 'ds' };
    const cfg = setupConfig({ hotkey: 'F8', last_email: 'me@example.test', ...earlier }, a, how);
    expect(cfg).toEqual({
      hotkey: 'Alt+`',
      last_email: 'me@example.test',
      ...flags,
      onboarding_prefs: {
        role: null,
        enabled_modules: chosenModules(a.modules),
        nolt_tone: 'pro',
        quorvel_apps: ['zoom', 'meet', 'teams'],
        quorvel_autocap: 'always',
        pravoss_agent: 'ds',
        pravoss_style: 'bullet',
      },
    });
    expect((cfg.onboarding_prefs as { enabled_modules: string[] }).enabled_modules).toEqual(['nolt', 'pravoss']);
  });
});

describe('OnboardingWizard', () => {
  const host = screenRoot();

  const settle = () => act(async () => new Promise((r) => setTimeout(r, 10)));
  const q = (sel: string) => host.el.querySelector(sel) as HTMLElement | null;
  const click = async (sel: string) => {
    const el = q(sel);
    if (!el) throw new Error(`no ${sel} on step ${q('[data-page]')?.dataset.step}`);
    await act(async () => el.click());
    await settle();
  };
  const key = (init: KeyboardEventInit) => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
  const text = () => host.el.textContent ?? '';

  async function mount(answers: Record<string, (a: unknown) => unknown> = {}, initialHotkey = 'F8') {
    const config: Record<string, unknown> = { hotkey: initialHotkey, history_days: 7, last_email: '', onboarding_complete: false };
    const fake = installInternals({
      load_config: () => ({ ...config }),
      save_config: (a) => Object.assign(config, (a as { config: Record<string, unknown> }).config) && null,
      set_hotkey: () => null,
      get_platform_capabilities: () => ({ os: 'linux', system_audio: true, stealth_mode: true, default_dictation_hotkey: 'F8', answer_hotkey: 'Alt+H', capture_exclusion: false }),
      ...answers,
    });
    const { OnboardingWizard } = await import('../../src/main/screens/OnboardingWizard');
    const done: string[] = [];
    const draw = (hk: string) =>
      render(<OnboardingWizard user={{ id: 'u1' }} initialHotkey={hk} onComplete={(k) => done.push('complete ' + k)} onSkipped={(k) => done.push('skipped ' + k)} />, host.el);
    await act(async () => draw(initialHotkey));
    await settle();
    return { fake, config, done, redraw: (hk: string) => act(async () => draw(hk)) };
  }

  it('captures the key by pressing it, then finishes with every answer saved and the key registered', async () => {
    const { fake, config, done, redraw } = await mount();
    expect(q('[data-action="back"]')).toBeNull();
    await click('[data-action="primary"]');
    await click('[data-role="consultant"]');
    await click('[data-role="consultant"]'); // a second click does not clear
    await click('[data-action="primary"]');
    await click('[data-module="pravoss"]');
    expect(q('[data-part="step-count"]')?.textContent).toBe('Step 3 of 6');
    await click('[data-action="primary"]');
    expect(q('[data-page]')?.dataset.step).toBe('4-nolt');
    expect(q('[data-part="dictation-key"]')?.dataset.listening).toBe('true');
    // The registered key arriving later does not change the answer.
    await redraw('F9');
    expect(q('[data-part="dictation-key"]')?.dataset.hotkey).toBe('F8');

    await key({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
    expect(q('[data-part="dictation-key"]')?.dataset.listening).toBe('true');
    await key({ key: 'F13', code: 'F13' });
    expect(q('[data-part="key-refused"]')?.textContent).toBe('F13 cannot be used as the dictation key. Choose another key, such as F8.');
    expect(q('[data-part="dictation-key"]')?.dataset.hotkey).toBe('F8');
    const tab = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', metaKey: true, bubbles: true, cancelable: true });
    await act(async () => void window.dispatchEvent(tab));
    expect(tab.defaultPrevented).toBe(true);
    expect(q('[data-part="dictation-key"]')?.dataset).toMatchObject({ hotkey: 'Super+Tab', listening: 'false' });
    // Not listening any more: presses pass.
    await key({ key: 'F7', code: 'F7' });
    expect(q('[data-part="dictation-key"]')?.dataset.hotkey).toBe('Super+Tab');
    await click('[data-action="press-again"]');
    await key({ key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true, shiftKey: true });
    expect(q('[data-part="dictation-key"]')?.dataset.hotkey).toBe('Ctrl+Shift+Up');
    await click('[role="radiogroup"][aria-label="Starting tone"] [data-option="technical"]');
    expect(q('[data-action="primary"]')?.textContent).toBe('Next: Meetings');
    await click('[data-action="primary"]');
    await click('[data-choice="meeting-apps"] [data-option="zoom"]');
    await click('[data-choice="meeting-apps"] [data-option="discord"]');
    await click('[data-action="skip-step"]');
    expect(q('[data-page]')?.dataset.step).toBe('5');
    expect(text()).toContain('Meeting appsGoogle Meet, Teams, Discord');
    expect(text()).toContain('hold CtrlShiftUp and say “hello Quillbrook”.');

    // Change the meetings answer from the summary: its step at its own position.
    await click('[data-row="Meeting apps"] [data-action="change"]');
    expect(q('[data-page]')?.dataset.step).toBe('4-quorvel');
    expect(q('[data-action="primary"]')?.textContent).toBe('Finish');
    await click('[data-action="primary"]');
    await click('[data-action="primary"]');
    expect(done).toEqual(['complete Ctrl+Shift+Up']);
    expect(fake.calls.filter((c) => c.cmd === 'set_hotkey').map((c) => c.args)).toEqual([{ key: 'Ctrl+Shift+Up' }]);
    expect(config).toMatchObject({
      hotkey: 'Ctrl+Shift+Up',
      onboarding_complete: true,
      onboarding_skipped: false,
      onboarding_prefs: { role: 'consultant', enabled_modules: ['nolt', 'quorvel'], nolt_tone: 'technical', quorvel_apps: ['meet', 'teams', 'discord'], pravoss_agent: null },
    });
  });

  it('with no module the summary follows step 3 and has no key tip', async () => {
    await mount();
    await click('[data-action="primary"]');
    await click('[data-action="primary"]');
    for (const m of ['nolt', 'quorvel', 'pravoss']) await click(`[data-module="${m}"]`);
    expect(q('[data-part="step-count"]')?.textContent).toBe('Step 3 of 4');
    await click('[data-action="primary"]');
    expect(q('[data-page]')?.dataset.step).toBe('5');
    expect(text()).toContain('Set upNothing yet');
    expect(q('[data-part="try-it"]')).toBeNull();
    // A valid description list: each row a div of one term and its description, nothing else.
    const rows = [...q('dl')!.children];
    expect(rows.map((r) => `${r.tagName} ${[...r.children].map((c) => c.tagName).join(' ')}`)).toEqual(rows.map(() => 'DIV DT DD'));
    // The page's one landmark for its content.
    expect(document.querySelectorAll('main')).toHaveLength(1);
    await click('[data-action="back"]');
    expect(q('[data-page]')?.dataset.step).toBe('3');
  });

  it('skip asks first; Cancel leaves all as it was, OK saves the answers given so far', async () => {
    const { config, done } = await mount({}, 'F8');
    await click('[data-action="primary"]');
    await click('[data-role="eng"]');
    await click('[data-action="skip-setup"]');
    expect(q('[role="alertdialog"]')?.textContent).toContain('Skip setup? You can run it again from Settings.');
    await click('[data-action="confirm-cancel"]');
    expect(q('[role="alertdialog"]')).toBeNull();
    expect(done).toEqual([]);
    expect(q('[data-page]')?.dataset.step).toBe('2');
    await click('[data-action="skip-setup"]');
    await click('[data-action="confirm-ok"]');
    expect(done).toEqual(['skipped F8']);
    expect(config).toMatchObject({ onboarding_complete: false, onboarding_skipped: true, hotkey: 'F8', onboarding_prefs: { role: 'eng' } });
  });

  it('a failed save keeps the step and answers and says why; a failed registration is not a failure', async () => {
    let failSave = true;
    const { config, done } = await mount({
      set_hotkey: () => {
        throw new Error('could not register the hotkey');
      },
      save_config: (a) => {
        if (failSave) throw new Error('disk full');
        config.saved = (a as { config: Record<string, unknown> }).config;
        return null;
      },
    });
    await click('[data-action="primary"]');
    await click('[data-action="primary"]');
    for (const m of ['nolt', 'quorvel', 'pravoss']) await click(`[data-module="${m}"]`);
    await click('[data-action="primary"]');
    await click('[data-action="primary"]');
    expect(q('[data-part="setup-message"]')?.textContent).toBe('Setup could not be saved. Please try again. disk full');
    expect(q('[data-page]')?.dataset.step).toBe('5');
    expect(done).toEqual([]);
    failSave = false;
    await click('[data-action="primary"]');
    expect(q('[data-part="setup-message"]')).toBeNull();
    expect(done).toEqual(['complete F8']);
    expect(config.saved).toMatchObject({ onboarding_complete: true, hotkey: 'F8', onboarding_prefs: { enabled_modules: [] } });
  });
});
