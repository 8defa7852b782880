// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import type { AccountOf } from '../../src/main/frame/useAccount';
import { configQueue, type ConfigRecord } from '../../src/main/settings/configSave';
import {
  addTerm,
  captureStep,
  REGISTER_FAILED,
  saveHotkey,
  typingKeyWarning,
  unsupportedKeyMessage,
  VOCABULARY_LIMIT,
  type KeyPress,
} from '../../src/main/settings/hotkeyModel';
import { installInternals, screenRoot } from './fakeInternals';

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('key capture names the combination the registrar parses', () => {
  const cases: [string, KeyPress, string][] = [
    ['Ctrl and Shift held', press('Shift', 'ShiftLeft', { ctrlKey: true, shiftKey: true }), 'partial Ctrl+Shift+...'],
    ['Control pressed (flag not yet set)', press('Control', 'ControlLeft'), 'partial Ctrl+...'],
    ['Ctrl+Shift then K', press('K', 'KeyK', { ctrlKey: true, shiftKey: true }), 'done Ctrl+Shift+K'],
    ['modifier order is Ctrl, Alt, Shift, Super', press('k', 'KeyK', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'done Ctrl+Alt+Shift+Super+K'],
    ['Meta is written Super, never Cmd', press('F8', 'F8', { metaKey: true }), 'done Super+F8'],
    ['Meta alone', press('Meta', 'MetaLeft', { metaKey: true }), 'partial Super+...'],
    ['F9', press('F9', 'F9'), 'done F9'],
    ['space bar', press(' ', 'Space'), 'done Space'],
    ['Shift+1 names the key, not "!"', press('!', 'Digit1', { shiftKey: true }), 'done Shift+1'],
    ['a letter in upper case', press('a', 'KeyA', { altKey: true }), 'done Alt+A'],
    ['ArrowUp', press('ArrowUp', 'ArrowUp', { ctrlKey: true }), 'done Ctrl+Up'],
    ['ArrowLeft', press('ArrowLeft', 'ArrowLeft'), 'done Left'],
    ['Enter keeps its name', press('Enter', 'Enter', { altKey: true }), 'done Alt+Enter'],
    ['F13 is named as it is', press('F13', 'F13'), 'done F13'],
    ['Escape closes', press('Escape', 'Escape'), 'escape'],
    // The layout's letters, which the registrar grabs, not the US places.
    ['French: the A key sits at the US Q place', press('a', 'KeyQ', { ctrlKey: true }), 'done Ctrl+A'],
    ['French: the same with Shift', press('A', 'KeyQ', { ctrlKey: true, shiftKey: true }), 'done Ctrl+Shift+A'],
    ['French: the comma at the US M place', press(',', 'KeyM', { altKey: true }), 'done Alt+,'],
    ['French: a digit that needs Shift is named by its place', press('&', 'Digit1', { ctrlKey: true }), 'done Ctrl+1'],
    ['German: Z at the US Y place', press('z', 'KeyY', { ctrlKey: true }), 'done Ctrl+Z'],
    ['German: ß stays ß, never SS', press('ß', 'Minus', { ctrlKey: true }), 'done Ctrl+ß'],
    ['German: an umlaut in upper case', press('ö', 'Semicolon', { altKey: true }), 'done Alt+Ö'],
    ['Turkish: the dotless i is not I', press('ı', 'KeyI', { altKey: true }), 'done Alt+ı'],
    ['Russian: a Cyrillic letter is the letter of its US place', press('ф', 'KeyA', { ctrlKey: true }), 'done Ctrl+A'],
  ];
  it.each(cases)('%s', (_name, e, want) => {
    const step = captureStep(e);
    expect(step.kind === 'escape' ? 'escape' : `${step.kind} ${step.combo}`).toBe(want);
  });

  it('keys the registrar lacks get a message before anything is saved', async () => {
    expect(unsupportedKeyMessage('F13')).toBe('F13 cannot be used as the dictation key. Choose another key, such as F8.');
    expect(unsupportedKeyMessage('Ctrl+PrintScreen')).toBe('PrintScreen cannot be used as the dictation key. Choose another key, such as F8.');
    expect(unsupportedKeyMessage('Ctrl+ß')).toBe('ß cannot be used as the dictation key. Choose another key, such as F8.');
    for (const ok of ['F12', 'Ctrl+Up', 'Alt+PageDown', 'Shift+1', 'Ctrl+`', 'Alt+Backspace', 'Ctrl+Shift+...', '']) expect(unsupportedKeyMessage(ok)).toBe('');
    const calls: string[] = [];
    const steps = { checkConflict: async () => (calls.push('check'), null), register: async () => calls.push('register'), store: async () => calls.push('store'), errorText: String };
    expect(await saveHotkey('F13', steps, { onConflict: () => {}, onHotkeyChange: () => {} })).toMatch(/^F13 cannot be used/);
    expect(calls).toEqual([]);
  });
});

describe('typingKeyWarning', () => {
  const warn = (c: string) => `${c} is a typing key, so holding it to dictate stops it typing in every app. Add Ctrl or Alt, or use a function key.`;
  it.each([
    ['A', warn('A')],
    ['Shift+A', warn('Shift+A')],
    ['Space', warn('Space')],
    ['Shift+Enter', warn('Shift+Enter')],
    ['Tab', warn('Tab')],
    ['Alt+A', ''],
    ['Ctrl+Space', ''],
    ['Super+A', ''],
    ['F9', ''],
    ['Up', ''],
    ['Shift+...', ''],
    ['', ''],
  ])('%s', (combo, want) => expect(typingKeyWarning(combo)).toBe(want));
});

describe('the save chain', () => {
  type Step = 'check' | 'register' | 'store';
  const run = async (fail: Step | null, failure = '', conflict: string | null = null) => {
    const log: string[] = [];
    const step = (name: Step, value: unknown = null) => async () => {
      log.push(name);
      if (fail === name) throw failure;
      return value;
    };
    const message = await saveHotkey(
      'Ctrl+Shift+M',
      { checkConflict: step('check', conflict) as () => Promise<string | null>, register: step('register'), store: step('store'), errorText: String },
      { onConflict: (w) => log.push(`conflict:${w}`), onHotkeyChange: (k) => log.push(`change:${k}`) },
    );
    return { message, log };
  };

  it.each([
    { name: 'every step', fail: null, failure: '', want: '', log: ['check', 'conflict:', 'register', 'change:Ctrl+Shift+M', 'store'] },
    {
      name: 'a registration failure names F8',
      fail: 'register' as Step,
      failure: "Failed to register hotkey 'Ctrl+Shift+M': BadAccess",
      want: REGISTER_FAILED,
      log: ['check', 'conflict:', 'register'],
    },
    { name: 'an unknown key', fail: 'register' as Step, failure: "Unknown key: 'F13'", want: "The key could not be saved: Unknown key: 'F13'", log: ['check', 'conflict:', 'register'] },
    {
      name: 'the stored key fails after registration',
      fail: 'store' as Step,
      failure: 'Failed to write config: disk full',
      want: 'The key could not be saved: Failed to write config: disk full',
      log: ['check', 'conflict:', 'register', 'change:Ctrl+Shift+M', 'store'],
    },
    { name: 'the conflict check itself fails', fail: 'check' as Step, failure: 'Hotkey system not initialized', want: 'The key could not be saved: Hotkey system not initialized', log: ['check'] },
    { name: 'a failure naming the hotkey', fail: 'register' as Step, failure: 'the hotkey is taken', want: REGISTER_FAILED, log: ['check', 'conflict:', 'register'] },
  ])('$name', async ({ fail, failure, want, log }) => {
    const r = await run(fail, failure);
    expect(r.message).toBe(want);
    expect(r.log).toEqual(log);
  });

  it('a conflict warning is passed on and does not stop the save', async () => {
    const r = await run(null, '', 'Ctrl+Shift+M is a shortcut of another app.');
    expect(r.message).toBe('');
    expect(r.log).toContain('conflict:Ctrl+Shift+M is a shortcut of another app.');
    expect(r.log.at(-1)).toBe('store');
  });
  expect(REGISTER_FAILED).toBe('This shortcut could not be registered. Another app may already use it. Try a different one, such as F8.');
});

describe('vocabulary list', () => {
  it.each([
    { name: 'trimmed', terms: [], pending: '  Acme  ', want: ['Acme'] },
    { name: 'same term in another case adds nothing', terms: ['ACME'], pending: 'Acme', want: ['ACME'] },
    { name: 'blank adds nothing', terms: ['a'], pending: '   ', want: ['a'] },
    { name: 'appended in order', terms: ['a'], pending: 'b', want: ['a', 'b'] },
  ])('$name', ({ terms, pending, want }) => expect(addTerm(terms, pending)).toEqual(want));

  it('at 96 terms a new one is dropped', () => {
    const full = Array.from({ length: VOCABULARY_LIMIT }, (_, i) => `t${i}`);
    expect(addTerm(full, 'one more')).toHaveLength(96);
    expect(addTerm(full, 'one more')).not.toContain('one more');
  });
});

describe('settings queue', () => {
  // A settings store whose load and save each take a turn of the event loop,
  // as the native calls do.
  function store(initial: ConfigRecord) {
    let stored = { ...initial };
    const saves: ConfigRecord[] = [];
    let failNextSave = false;
    const tick = () => new Promise((r) => setTimeout(r, 1));
    return {
      io: {
        load: async () => {
          await tick();
          return { ...stored };
        },
        save: async (c: ConfigRecord) => {
          await tick();
          if (failNextSave) {
            failNextSave = false;
            throw 'Failed to write config: disk full';
          }
          saves.push(c);
          stored = { ...c };
        },
      },
      get stored() {
        return stored;
      },
      saves,
      failOnce: () => (failNextSave = true),
    };
  }

  it('changes from several screens at once all survive; a failed one does not stop the next', async () => {
    const s = store({ hotkey: 'F8', history_days: 7, translate_to_en: false });
    const update = configQueue(s.io);
    s.failOnce();
    const results = await Promise.allSettled([
      update((c) => ({ ...c, keep_audio: true })),
      update((c) => ({ ...c, translate_to_en: true })),
      update((c) => ({ ...c, history_days: 12 })),
      update((c) => ({ ...c, hotkey: 'F9' })),
    ]);
    expect(results.map((r) => r.status)).toEqual(['rejected', 'fulfilled', 'fulfilled', 'fulfilled']);
    expect(s.stored).toEqual({ hotkey: 'F9', history_days: 12, translate_to_en: true });
    expect(s.saves).toHaveLength(3);
  });
});

describe('SettingsScreen', () => {
  const host = screenRoot();

  async function mount(answers: Record<string, (a: unknown) => unknown>, hotkey = 'F8') {
    const config: ConfigRecord = { hotkey, history_days: 7, launch_at_startup: false, last_email: '' };
    const fake = installInternals({
      load_config: () => ({ ...config }),
      save_config: (a) => Object.assign(config, (a as { config: ConfigRecord }).config) && null,
      get_permission_status: () => ({ microphone: 'not_required', screen: 'not_required', accessibility: 'not_required' }),
      get_platform_capabilities: () => ({ os: 'linux', system_audio: true, stealth_mode: true, default_dictation_hotkey: 'F8', answer_hotkey: 'Alt+H', capture_exclusion: false }),
      get_stealth_mode: () => false,
      'plugin:autostart|is_enabled': () => false,
      ...answers,
    });
    const { SettingsScreen } = await import('../../src/main/screens/SettingsScreen');
    const noop = () => {};
    await act(async () => {
      render(
        <SettingsScreen
          hotkey={hotkey}
          onHotkeyChange={noop}
          translateToEn={false}
          processingEnabled={false}
          customVocabulary={[]}
          voiceCommandsEnabled={false}
          keepAudioEnabled={false}
          onTranslateChange={noop}
          onProcessingEnabledChange={noop}
          onCustomVocabularyChange={noop}
          onVoiceCommandsChange={noop}
          onKeepAudioChange={noop}
          appVersion="1.2.3"
          currentTab="bundle"
          onRestartOnboarding={noop}
        />,
        host.el,
      );
    });
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    return { fake, config };
  }
  const sw = (label: string) => host.el.querySelector(`[role="switch"][aria-label="${label}"]`) as HTMLElement;
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

  it('launch at login: refused by the shell, the switch returns and nothing is saved; accepted, both keys are saved', async () => {
    const refused = await mount({ 'plugin:autostart|enable': () => { throw new Error('cannot write the autostart entry'); } });
    const launch = () => sw('Open Quillbrook when the computer starts');
    await act(async () => launch().click());
    await settle();
    expect(launch().getAttribute('aria-checked')).toBe('false');
    expect(refused.fake.calls.filter((c) => c.cmd === 'save_config')).toHaveLength(0);

    render(null, host.el);
    const ok = await mount({ 'plugin:autostart|enable': () => null });
    await act(async () => launch().click());
    await settle();
    expect(launch().getAttribute('aria-checked')).toBe('true');
    expect(ok.config).toMatchObject({ launch_at_startup: true, history_days: 7 });
    expect(host.el.querySelector('[data-part="save-status"]')?.textContent).toBe('Saved.');
  });

  it('the slider saves once, on release, and names days', async () => {
    const { fake, config } = await mount({});
    const slider = host.el.querySelector('input[type="range"]') as HTMLInputElement;
    for (const v of ['8', '9', '10', '11', '12']) {
      await act(async () => {
        slider.value = v;
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    expect(fake.calls.filter((c) => c.cmd === 'save_config')).toHaveLength(0);
    await act(async () => {
      slider.dispatchEvent(new Event('pointerup', { bubbles: true }));
    });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === 'save_config')).toHaveLength(1);
    expect(config.history_days).toBe(12);
    await act(async () => {
      slider.value = '1';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(host.el.querySelector('[data-part="days"]')?.textContent).toBe('1 day');
    expect(host.el.querySelector('[data-row="history-days"] [data-part="note"]')?.textContent).toBe('Dictations older than 1 day are deleted automatically.');
  });

  it('stored values that answer after the user moved the slider or the switch leave them as moved', async () => {
    let answerConfig: (v: unknown) => void = () => {};
    let answerLaunch: (v: unknown) => void = () => {};
    const first = new Promise((r) => (answerConfig = r));
    const launchStored = new Promise((r) => (answerLaunch = r));
    let loads = 0;
    await mount({
      // The screen's own read waits; the save queue's later reads answer at once.
      load_config: () => (loads++ === 0 ? first : { hotkey: 'F8', history_days: 3, launch_at_startup: false }),
      'plugin:autostart|is_enabled': () => launchStored,
      'plugin:autostart|enable': () => null,
    });
    const slider = host.el.querySelector('input[type="range"]') as HTMLInputElement;
    await act(async () => {
      slider.value = '12';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const launch = () => sw('Open Quillbrook when the computer starts');
    await act(async () => launch().click());
    await act(async () => {
      answerConfig({ hotkey: 'F8', history_days: 3, launch_at_startup: false });
      answerLaunch(false);
    });
    await settle();
    expect(host.el.querySelector('[data-part="days"]')?.textContent).toBe('12 days');
    expect(launch().getAttribute('aria-checked')).toBe('true');
  });

  it('stealth: a failed switch returns; Linux texts: microphone not required, no Windows names', async () => {
    await mount({ set_stealth_mode: () => { throw new Error('Failed to write config: x'); } });
    await act(async () => sw('Hide Quillbrook from the taskbar').click());
    await settle();
    expect(sw('Hide Quillbrook from the taskbar').getAttribute('aria-checked')).toBe('false');
    expect(host.el.querySelector('[data-part="permission-status"]')?.textContent).toBe('Not required');
    expect(host.el.querySelector('[data-row="microphone"] button')).toBeNull();
    expect(host.el.querySelector('[data-row="dictation-key"] [data-part="note"]')?.textContent).toBe('Hold it in any app on Linux to dictate.');
    expect(host.el.querySelector('[data-row="coach-profile"]')).not.toBeNull();
    expect(host.el.textContent).not.toContain('Windows');
  });

  it('a typing key as hotkey shows its warning as the key note', async () => {
    await mount({}, 'A');
    expect(host.el.querySelector('[data-row="dictation-key"] [data-part="note"]')?.textContent).toBe(typingKeyWarning('A'));
  });

  it('the dialog: capture, conflict note after save, registration failure keeps it open', async () => {
    const { fake } = await mount({ check_hotkey_conflict: () => 'Ctrl+S is used by most apps and will conflict.', set_hotkey: () => null });
    const open = () => act(async () => (host.el.querySelector('[data-action="change-key"]') as HTMLElement).click());
    await open();
    const key = (init: KeyboardEventInit) => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));
    await key({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
    const save = () => host.el.querySelector('[data-action="save-hotkey"]') as HTMLButtonElement;
    expect(save().disabled).toBe(true);
    await key({ key: 's', code: 'KeyS', ctrlKey: true });
    expect(host.el.querySelector('[data-part="combo"]')?.textContent).toBe('CtrlS');
    await act(async () => save().click());
    await settle();
    expect(host.el.querySelector('[data-part="hotkey-dialog"]')).toBeNull();
    expect(fake.calls.filter((c) => c.cmd === 'set_hotkey').map((c) => c.args)).toEqual([{ key: 'Ctrl+S' }]);
    expect(host.el.querySelector('[data-row="dictation-key"] [data-part="note"]')?.textContent).toBe('Ctrl+S is used by most apps and will conflict.');

    render(null, host.el);
    await mount({ check_hotkey_conflict: () => null, set_hotkey: () => { throw new Error("Failed to register hotkey 'F9': taken"); } });
    await open();
    await act(async () => (host.el.querySelector('[data-preset="F9"]') as HTMLElement).click());
    await act(async () => save().click());
    await settle();
    expect(host.el.querySelector('[data-part="hotkey-error"]')?.textContent).toBe(REGISTER_FAILED);
    expect(host.el.querySelector('[data-part="hotkey-dialog"]')).not.toBeNull();
  });
});

describe("the custom vocabulary and the account's list", () => {
  const host = screenRoot();

  it("an edit made before the account's list arrived is kept: emptying the list is not undone", async () => {
    const config: ConfigRecord = { hotkey: 'F8', custom_vocabulary: ['Quillbrook'] };
    installInternals({
      load_startup_preferences: () => ({ onboarding_complete: true, custom_vocabulary: ['Quillbrook'] }),
      get_hotkey: () => 'F8',
      load_config: () => ({ ...config }),
      save_config: (a) => Object.assign(config, (a as { config: ConfigRecord }).config) && null,
    });
    const { useDictationSettings } = await import('../../src/main/settings/useDictationSettings');
    let settings: ReturnType<typeof useDictationSettings> | null = null;
    function Harness({ account }: { account: AccountOf | null }) {
      settings = useDictationSettings('u1', account);
      return null;
    }
    await act(async () => render(<Harness account={null} />, host.el));
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(settings!.settings.customVocabulary).toEqual(['Quillbrook']);
    await act(async () => settings!.onCustomVocabularyChange([]));
    await act(async () => render(<Harness account={{ userId: 'u1', row: { custom_vocabulary: ['Quillbrook'] } as AccountOf['row'] }} />, host.el));
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(settings!.settings.customVocabulary).toEqual([]);
    expect(config.custom_vocabulary).toEqual([]);
  });
});
