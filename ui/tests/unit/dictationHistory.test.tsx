// @vitest-environment happy-dom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { countWords } from '../../src/main/dayWords';
import {
  appDisplayName,
  dictationMetaLine,
  languageCodes,
  matchingEntries,
  normalizeLanguage,
  shownEntries,
  toggleFilter,
  transcribedOnly,
  untranscribedReason,
  type HistoryFilter,
} from '../../src/main/history/historyModel';
import type { HistoryEntry } from '../../src/main/screens/props';
import { installInternals, screenRoot } from './fakeInternals';

const NOW = new Date(2026, 2, 11, 15, 0, 0); // Wed, Mar 11 2026, 3 PM local
const at = (daysAgo: number, hour = 10) => new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() - daysAgo, hour).toISOString();
const entry = (time: string, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ time, display_time: '', text, ...extra });
const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');

describe('history rows', () => {
  it('twenty-five entries show twenty; hiding one shows nineteen without refilling', () => {
    const list = Array.from({ length: 25 }, (_, i) => entry(`t${i}`, `text ${i}`));
    expect(shownEntries(list, new Set())).toHaveLength(20);
    const after = shownEntries(list, new Set(['t3']));
    expect(after).toHaveLength(19);
    expect(after.map((e) => e.time)).not.toContain('t20');
  });

  it('language chips: en-US, English and en are one; at most four, in code order', () => {
    const list = ['en-US', 'English', 'en', 'ru', 'de', 'French', 'zh', '', undefined].map((l, i) => entry(`t${i}`, 'x', l === undefined ? {} : { language: l }));
    expect(languageCodes(list)).toEqual(['de', 'en', 'fr', 'ru']);
    expect(normalizeLanguage('pt-BR')).toBe('pt');
    expect(normalizeLanguage('Klingon')).toBe('klingon');
  });
});

describe('filters', () => {
  const list = [
    entry(at(0), words(60), { language: 'fr' }),
    entry(at(1), words(59), { language: 'en-US' }),
    entry(at(6, 16), 'six days ago'),
    entry(at(8), 'eight days ago', { language: 'French' }),
    entry('not a time', 'undated'),
  ];
  const cases: { name: string; query: string; filters: HistoryFilter[]; want: string[] }[] = [
    { name: 'no query, no filter', query: '', filters: [], want: [list[0].text, list[1].text, 'six days ago', 'eight days ago', 'undated'] },
    { name: 'query ignores case and blanks', query: '  DAYS ago ', filters: [], want: ['six days ago', 'eight days ago'] },
    { name: 'today (undated passes)', query: '', filters: [{ kind: 'today' }], want: [list[0].text, 'undated'] },
    { name: 'last 7 days', query: '', filters: [{ kind: 'week' }], want: [list[0].text, list[1].text, 'six days ago', 'undated'] },
    { name: '60 words is long, 59 is not', query: '', filters: [{ kind: 'long' }], want: [list[0].text] },
    { name: 'language by name or code', query: '', filters: [{ kind: 'lang', code: 'fr' }], want: [list[0].text, 'eight days ago'] },
    { name: 'two languages match nothing', query: '', filters: [{ kind: 'lang', code: 'fr' }, { kind: 'lang', code: 'en' }], want: [] },
    { name: 'filters and query together', query: 'w59', filters: [{ kind: 'week' }], want: [list[0].text] },
  ];
  it.each(cases)('$name', ({ query, filters, want }) => {
    expect(matchingEntries(list, query, filters, NOW).map((e) => e.text)).toEqual(want);
  });

  it('a chip toggles its filter; languages compare by code', () => {
    let f: HistoryFilter[] = [];
    f = toggleFilter(f, { kind: 'lang', code: 'fr' });
    f = toggleFilter(f, { kind: 'lang', code: 'de' });
    f = toggleFilter(f, { kind: 'lang', code: 'fr' });
    expect(f).toEqual([{ kind: 'lang', code: 'de' }]);
  });
});

describe('dictationMetaLine', () => {
  const cases: { e: Partial<HistoryEntry>; text?: string; want: string }[] = [
    { text: 'one', e: {}, want: '1 word' },
    { text: words(1234), e: {}, want: '1,234 words' },
    { text: '   ', e: {}, want: '0 words' },
    { e: { translated: true }, want: '2 words, translated to English' },
    { e: { translated: true, language: 'fr' }, want: '2 words, translated from French' },
    { e: { translated: true, language: 'en-GB' }, want: '2 words, translated to English' },
    { e: { language: 'de' }, want: '2 words, German' },
    { e: { language: 'en' }, want: '2 words' },
    { e: { language: 'sw' }, want: '2 words, Sw' },
    { e: { style: 'spoken' }, want: '2 words' },
    { e: { style: 'professional' }, want: '2 words, professional style' },
    { e: { app: 'code', style: 'casual', language: 'es' }, want: '2 words, Spanish, casual style, target: VS Code' },
    { text: '', e: { transcription_error: 'Could not connect', style: 'professional', app: 'code' }, want: 'recording kept, professional style, target: VS Code' },
  ];
  it.each(cases)('$want', ({ e, text, want }) => {
    expect(dictationMetaLine(entry('t', text ?? 'two words', e))).toBe(want);
  });

  it('a dictation still to be transcribed is left out of the counted dictations', () => {
    const kept = entry('t2', '', { transcription_error: 'session-expired', audio_path: '/a/t2.wav' });
    const list = [entry('t1', 'one two'), kept, entry('t3', '')];
    expect(transcribedOnly(list).map((e) => e.time)).toEqual(['t1', 't3']);
    expect(untranscribedReason(kept)).toBe('Your session had expired.');
    expect(untranscribedReason({ ...kept, transcription_error: 'Could not connect to server — check your connection' })).toBe(
      'Could not connect to server — check your connection',
    );
  });

  it('countWords counts runs of non-blanks', () => {
    expect([countWords(''), countWords(' a  b\tc\n'), countWords('x')]).toEqual([0, 3, 1]);
  });
});

describe('appDisplayName', () => {
  const cases: [string, string][] = [
    ['CHROME.EXE', 'Chrome'],
    ['msteams.exe', 'Teams'],
    ['firefox-esr', 'Firefox'],
    ['gnome-terminal-server', 'Terminal'],
    ['soffice.bin', 'LibreOffice'],
    ['code', 'VS Code'],
    ['myTool.EXE', 'MyTool'],
    ['paste_target', 'Paste_target'],
    ['zed', 'Zed'],
  ];
  it.each(cases)('%s → %s', (name, want) => expect(appDisplayName(name)).toBe(want));
});

describe('Dictation screen', () => {
  const host = screenRoot();

  async function mount(answers: Record<string, (a: unknown) => unknown>, over: Record<string, unknown> = {}) {
    const fake = installInternals(answers);
    const { Dictation } = await import('../../src/main/screens/Dictation');
    const consumed: number[] = [];
    const props = {
      lastPasteSucceeded: true,
      onConsumeRedo: () => consumed.push(1),
      onHistoryChanged: () => {},
      dictations: [entry(new Date().toISOString(), 'newest words'), entry(at(2), 'older one')],
      pipelineState: 'idle' as 'idle' | 'recording' | 'processing',
      hotkey: 'F8',
      userEmail: 'a@b.test',
      processingEnabled: false,
      translateToEn: false,
      onProcessingEnabledChange: () => {},
      onTranslateChange: () => {},
      onChangeKey: () => {},
      ...over,
    };
    const draw = (p = props) => act(() => render(<Dictation {...p} />, host.el));
    await draw();
    return { fake, consumed, props, draw };
  }
  const q = (sel: string) => host.el.querySelector(sel) as HTMLElement | null;

  it('Redo restores the target, waits 80 ms, sends undo; once; the notice says so', async () => {
    const order: string[] = [];
    const { fake, consumed, props, draw } = await mount({
      restore_foreground_window: () => order.push(`restore@${Date.now()}`) && null,
      send_undo_keystroke: () => order.push(`undo@${Date.now()}`) && null,
    });
    const redo = q('[data-action="redo"]');
    expect(redo?.closest('[data-entry]')?.textContent).toContain('newest words');
    vi.useFakeTimers({ now: 0 });
    await act(async () => {
      redo!.click();
      redo!.click();
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(80);
    });
    expect(order).toEqual(['restore@0', 'undo@80']);
    expect(consumed).toEqual([1]);
    expect(fake.calls.filter((c) => c.cmd === 'send_undo_keystroke')).toHaveLength(1);
    // AppRoot clears the flag: the button goes.
    await draw({ ...props, lastPasteSucceeded: false });
    expect(q('[data-action="redo"]')).toBeNull();
    expect(q('[data-part="redo-notice"]')?.textContent).toBe('The last paste was undone. Hold F8 and say it again.');
    // Hidden while a dictation runs, back while its time lasts, gone after 3.5 s.
    await draw({ ...props, lastPasteSucceeded: false, pipelineState: 'recording' });
    expect(q('[data-part="redo-notice"]')).toBeNull();
    await draw({ ...props, lastPasteSucceeded: false });
    expect(q('[data-part="redo-notice"]')).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3500);
    });
    expect(q('[data-part="redo-notice"]')).toBeNull();
  });

  it('a failed undo shows the "could not be undone" notice for 6 s', async () => {
    const { props, draw } = await mount({ restore_foreground_window: () => null, send_undo_keystroke: () => { throw new Error('Keyboard access failed: x'); } });
    vi.useFakeTimers();
    await act(async () => q('[data-action="redo"]')!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(80);
    });
    await draw({ ...props, lastPasteSucceeded: false });
    expect(q('[data-part="redo-notice"]')?.textContent).toContain('The last paste could not be undone. Delete it where it was typed, then hold F8');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5900);
    });
    expect(q('[data-part="redo-notice"]')).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(q('[data-part="redo-notice"]')).toBeNull();
  });

  it('no Redo while recording; removing the newest moves Redo to the next entry', async () => {
    const { props, draw } = await mount({});
    await draw({ ...props, pipelineState: 'processing' });
    expect(q('[data-action="redo"]')).toBeNull();
    await draw(props);
    const menu = host.el.querySelector('[data-entry] button[aria-haspopup="menu"]') as HTMLElement;
    await act(async () => menu.click());
    const remove = [...host.el.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Remove from this list') as HTMLElement;
    expect([...host.el.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent)).toEqual(['Remove from this list']);
    await act(async () => remove.click());
    expect(q('[data-action="redo"]')?.closest('[data-entry]')?.textContent).toContain('older one');
  });

  it('a search that leaves out the newest entry leaves no Redo; Clear search brings it back', async () => {
    await mount({});
    const input = q('input[type="search"]') as HTMLInputElement;
    await act(async () => {
      input.value = 'nothing like this';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(q('[data-part="no-match"]')?.textContent).toBe('No dictations match.');
    expect(q('[data-action="redo"]')).toBeNull();
    const clear = [...host.el.querySelectorAll('button')].find((b) => b.textContent === 'Clear search')!;
    await act(async () => clear.click());
    expect(q('[data-action="redo"]')).not.toBeNull();
  });

  it('Play opens the kept recording; the filter pill counts chosen chips', async () => {
    const { fake } = await mount({ open_dictation_audio: () => null }, { dictations: [entry(at(0), 'with audio', { audio_path: '/a/b.wav' })] });
    await act(async () => (host.el.querySelector('button[aria-haspopup="menu"]') as HTMLElement).click());
    const play = [...host.el.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Play the recording') as HTMLElement;
    await act(async () => play.click());
    expect(fake.calls.filter((c) => c.cmd === 'open_dictation_audio')).toEqual([{ cmd: 'open_dictation_audio', args: { audioPath: '/a/b.wav' } }]);
    const filter = q('[data-action="filter"]')!;
    expect(filter.textContent).toBe('Filter');
    await act(async () => filter.click());
    const today = [...host.el.querySelectorAll('[data-part="chips"] button')].find((b) => b.textContent === 'Today') as HTMLElement;
    await act(async () => today.click());
    expect(filter.textContent).toBe('Filter (1)');
    expect(today.getAttribute('aria-pressed')).toBe('true');
  });

  it('a dictation that was not transcribed says why and offers to transcribe it again, not Copy or Redo', async () => {
    const failed = entry(new Date().toISOString(), '', {
      transcription_error: 'Could not connect to server — check your connection',
      audio_path: '/a/kept.wav',
    });
    const { fake } = await mount({ retranscribe_dictation: () => null }, { dictations: [failed, entry(at(2), 'older one')] });
    const row = q(`[data-entry="${failed.time}"]`)!;
    expect(row.querySelector('[data-part="untranscribed"]')?.textContent).toBe(
      'Not transcribed yet. Could not connect to server — check your connection',
    );
    expect(row.querySelector('[data-action="copy"]')).toBeNull();
    expect(q('[data-action="redo"]')).toBeNull();
    // Nobody is signed in here: the row says what to do and nothing is sent.
    await act(async () => (row.querySelector('[data-action="transcribe-again"]') as HTMLElement).click());
    await vi.waitFor(() => expect(row.querySelector('[data-part="again-error"]')?.textContent).toBe('Sign in, then transcribe it again.'));
    expect(fake.calls.filter((c) => c.cmd === 'retranscribe_dictation')).toEqual([]);
    expect((row.querySelector('[data-action="transcribe-again"]') as HTMLButtonElement).disabled).toBe(false);
  });

  it('with no entries it says how to dictate', async () => {
    await mount({}, { dictations: [] });
    expect(q('[data-part="empty"]')?.textContent).toBe(
      'Nothing dictated yet. Hold F8 in any app, speak, and release. The text is typed where your cursor is, and a copy lands here.',
    );
    expect(q('input[type="search"]')).toBeNull();
  });
});
