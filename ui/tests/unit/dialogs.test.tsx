// @vitest-environment happy-dom
// The dialogs of the main window for keyboard users: each takes the focus
// when it opens, keeps Tab and Shift+Tab inside, closes on Escape and gives
// the focus back to what opened it; and the key captures of the dictation
// key never see the keys the developer-key guard blocks.
import type { ComponentChildren } from 'preact';
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InterviewSessionRow } from '../../src/main/home/interviewSessions';
import { installInternals } from './fakeInternals';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
  vi.restoreAllMocks();
});

const pause = (ms = 5) => act(() => new Promise<void>((r) => setTimeout(r, ms)));
const press = (init: KeyboardEventInit) =>
  act(() => {
    const target = (document.activeElement as HTMLElement | null) ?? document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
const byText = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const active = () => document.activeElement as HTMLElement | null;
const enabledButtons = (box: Element) => [...box.querySelectorAll('button')].filter((b) => !b.disabled);

/** A page with controls before and after the one that opens the dialog. */
function Page({ opener, dialog }: { opener: string; dialog: (close: () => void) => ComponentChildren }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button">Before</button>
      <button type="button" onClick={() => setOpen(true)}>
        {opener}
      </button>
      {open && dialog(() => setOpen(false))}
      <button type="button">After</button>
    </div>
  );
}

const recapRow: InterviewSessionRow = {
  id: 'r1',
  user_id: 'u1',
  created_at: '2024-05-02T10:00:00Z',
  role: 'Staff engineer',
  duration_secs: 600,
  question_count: 0,
  verdict: 'good',
  score: 70,
  summary: '',
  analysis: { verdict: 'good', score: 70, summary: '', strengths: [], improvements: [], topics: [], per_question: [], speaking_metrics: {}, transcript: [] },
  transcript: [],
  notes: '',
  mode: null,
};

interface DialogCase {
  name: string;
  /** Renders the page; answers the control that opens the dialog and how to open it. */
  mount: () => Promise<{ opener: HTMLElement; open: () => Promise<void> }>;
  dialog: () => HTMLElement | null;
}

const cases: DialogCase[] = [
  {
    name: 'the update notice',
    mount: async () => {
      installInternals({});
      const { UpdateNotice } = await import('../../src/main/screens/UpdateDialog');
      const state = { status: 'available' as const, version: '1.2.0', notes: 'Faster start.', progress: 0, error: '' };
      await act(() =>
        render(<Page opener="Check" dialog={(close) => <UpdateNotice state={state} onInstall={() => {}} onRestart={() => {}} onRetry={() => {}} onDismiss={close} />} />, root),
      );
      return { opener: byText('Check'), open: () => act(() => byText('Check').click()) };
    },
    dialog: () => root.querySelector('[role="dialog"]'),
  },
  {
    name: 'the hotkey dialog, once a key is chosen',
    mount: async () => {
      installInternals({});
      const { HotkeyDialog } = await import('../../src/main/settings/HotkeyDialog');
      await act(() => render(<Page opener="Change key" dialog={(close) => <HotkeyDialog onHotkeyChange={() => {}} onConflict={() => {}} onClose={close} />} />, root));
      return {
        opener: byText('Change key'),
        open: async () => {
          await act(() => byText('Change key').click());
          await press({ key: 'F9' });
        },
      };
    },
    dialog: () => root.querySelector('[role="dialog"]'),
  },
  {
    name: 'the skip-setup question',
    mount: async () => {
      installInternals({ get_platform_capabilities: () => ({ os: 'linux' }) });
      const { OnboardingWizard } = await import('../../src/main/screens/OnboardingWizard');
      await act(() => render(<OnboardingWizard user={{ id: 'u1' }} initialHotkey="F8" onComplete={() => {}} onSkipped={() => {}} />, root));
      const skip = root.querySelector('[data-action="skip-setup"]') as HTMLButtonElement;
      return { opener: skip, open: () => act(() => skip.click()) };
    },
    dialog: () => root.querySelector('[role="alertdialog"]'),
  },
  {
    name: 'the delete confirmation of an interview recap',
    mount: async () => {
      installInternals({});
      const { InterviewRecap } = await import('../../src/main/pravoss/InterviewRecap');
      await act(() => render(<InterviewRecap session={recapRow} onBack={() => {}} onDelete={async () => false} saveNotes={async () => true} />, root));
      const more = root.querySelector('button[aria-label="More actions"]') as HTMLButtonElement;
      return {
        opener: more,
        open: async () => {
          await act(() => more.click());
          // The menu item that opens it closes with its menu.
          await act(() => byText('Delete session').click());
        },
      };
    },
    dialog: () => root.querySelector('[role="alertdialog"]'),
  },
];

describe('dialogs', () => {
  it.each(cases)('$name: takes the focus, keeps Tab inside, closes on Escape, gives the focus back', async ({ mount, dialog }) => {
    const { opener, open } = await mount();
    opener.focus();
    await open();
    const box = dialog()!;
    expect(box).toBeTruthy();
    expect(box.contains(active()), `focus on ${active()?.outerHTML.slice(0, 80)}`).toBe(true);

    const buttons = enabledButtons(box);
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    last.focus();
    await press({ key: 'Tab' });
    expect(active()).toBe(first);
    await press({ key: 'Tab', shiftKey: true });
    expect(active()).toBe(last);

    await press({ key: 'Escape' });
    expect(dialog()).toBeNull();
    await pause();
    expect(active()).toBe(opener);
  });

  it('the update notice keeps the focus while its buttons change, and a download cannot be dismissed with Escape', async () => {
    installInternals({});
    const { UpdateNotice } = await import('../../src/main/screens/UpdateDialog');
    const dismissed: string[] = [];
    let set: (s: 'available' | 'downloading') => void = () => {};
    function Harness() {
      const [status, setStatus] = useState<'available' | 'downloading'>('available');
      set = setStatus;
      const state = { status, version: '1.2.0', notes: '', progress: 0, error: '' };
      return <UpdateNotice state={state} onInstall={() => setStatus('downloading')} onRestart={() => {}} onRetry={() => {}} onDismiss={() => dismissed.push(status)} />;
    }
    await act(() => render(<Harness />, root));
    const box = root.querySelector('[role="dialog"]') as HTMLElement;
    // The box itself: its title and text are read before any button.
    expect(active()).toBe(box);
    byText('Install update').focus();
    await act(() => byText('Install update').click());
    expect(box.contains(active())).toBe(true);
    await press({ key: 'Escape' });
    expect(dismissed).toEqual([]);
    await act(() => set('available'));
    await press({ key: 'Escape' });
    expect(dismissed).toEqual(['available']);
  });
});

describe('key captures and the developer-key guard', () => {
  const captures: { name: string; mount: () => Promise<void>; taken: () => string }[] = [
    {
      name: 'the hotkey dialog',
      mount: async () => {
        const { HotkeyDialog } = await import('../../src/main/settings/HotkeyDialog');
        await act(() => render(<HotkeyDialog onHotkeyChange={() => {}} onConflict={() => {}} onClose={() => {}} />, root));
      },
      taken: () => root.querySelector('[data-part="combo"]')!.textContent!,
    },
    {
      name: 'the dictation step of the first-run setup',
      mount: async () => {
        const { OnboardingWizard } = await import('../../src/main/screens/OnboardingWizard');
        await act(() => render(<OnboardingWizard user={{ id: 'u1' }} initialHotkey="F8" onComplete={() => {}} onSkipped={() => {}} />, root));
        // Welcome, role, modules (dictation is chosen by default), then the dictation step.
        for (let i = 0; i < 3; i += 1) await act(() => (root.querySelector('[data-action="primary"]') as HTMLButtonElement).click());
        expect(root.querySelector('[data-part="dictation-key"]')!.getAttribute('data-listening')).toBe('true');
      },
      taken: () => root.querySelector('[data-part="dictation-key"]')!.getAttribute('data-hotkey')!,
    },
  ];

  it.each(captures)('$name never takes F12, Ctrl+Shift+I/J/C or Ctrl+U, and takes the next key', async ({ mount, taken }) => {
    installInternals({ get_platform_capabilities: () => ({ os: 'linux' }) });
    // The main page installs the guard before it renders anything.
    const { installInputGuards } = await import('../../src/theme');
    installInputGuards();
    await mount();
    const before = taken();
    for (const k of [{ key: 'F12' }, { key: 'I', ctrlKey: true, shiftKey: true }, { key: 'J', ctrlKey: true, shiftKey: true }, { key: 'C', ctrlKey: true, shiftKey: true }, { key: 'u', ctrlKey: true }]) {
      await press(k);
      expect(taken(), JSON.stringify(k)).toBe(before);
    }
    await press({ key: 'F9', code: 'F9' });
    expect(taken()).toBe('F9');
  });
});
