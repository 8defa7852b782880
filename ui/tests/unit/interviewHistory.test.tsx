// @vitest-environment happy-dom
// The interview history: the recap text, the summary line and trend bars, and
// the library and recap against the stand-in's hosted table.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'preact/hooks';
import {
  deleteInterviewSession,
  interviewScoreStats,
  listInterviewSessions,
  normalizeInterviewSession,
  updateInterviewSessionNotes,
  type InterviewSessionRow,
} from '../../src/main/home/interviewSessions';
import { InterviewSessionLibrary, type SessionStore } from '../../src/main/pravoss/InterviewSessionLibrary';
import { counterText, editorStatus, recapText, speakingBullets, summaryLine, trendBars, trendLabel } from '../../src/main/pravoss/model';
import { createHostedPage, type HostedPage } from '../../src/ui/hosted';
import { start, type Standin } from './standin';

const NOW = new Date(2026, 2, 11, 15, 0, 0);
const at = (daysAgo: number, hour = 10) => new Date(NOW.getFullYear(), NOW.getMonth(), NOW.getDate() - daysAgo, hour).toISOString();

const row = (over: Record<string, unknown> = {}, analysis: Record<string, unknown> = {}): InterviewSessionRow =>
  normalizeInterviewSession({ id: 'r1', started_at: at(0), role: null, duration_secs: 0, question_count: 0, verdict: 'mixed', score: 0, summary: '', notes: null, mode: null, ...over, analysis }, () => NOW);

describe('the recap text', () => {
  const fixed = () => 'WHEN';

  it('a session without summary, lists or notes gives exactly two lines', () => {
    expect(recapText(row({ duration_secs: 89, score: 55 }), fixed)).toBe('# Interview Recap - Session\nWHEN | 1 min | verdict: mixed (55)');
  });

  it('every section in order, with raw verdict and rating values', () => {
    const s = row(
      { role: 'Staff engineer', duration_secs: 1830, verdict: 'strong', score: 88, summary: 'Good.\nCalm.', notes: 'Ask about on-call.' },
      {
        strengths: ['Clear', 'Concrete'],
        improvements: ['Shorter intros'],
        per_question: [
          { question: 'Why us?', rating: 'excellent', candidate_answer_summary: 'Payments', feedback: 'Name the product.', model_answer: 'Because…' },
          { question: 'A failure?', rating: 'weak', candidate_answer_summary: 'Outage', feedback: 'Own it.' },
        ],
      },
    );
    expect(recapText(s, fixed).split('\n')).toEqual([
      '# Interview Recap - Staff engineer',
      'WHEN | 31 min | verdict: strong (88)',
      '',
      'Good.',
      'Calm.',
      '',
      '## Strengths',
      '- Clear',
      '- Concrete',
      '',
      '## Improvements',
      '- Shorter intros',
      '',
      '## Per-question',
      '',
      'Q1 (excellent): Why us?',
      'You said: Payments',
      'Name the product.',
      'Model answer: Because…',
      '',
      'Q2 (weak): A failure?',
      'You said: Outage',
      'Own it.',
      '',
      '## My notes',
      'Ask about on-call.',
    ]);
  });
});

describe('the summary line and the trend', () => {
  it.each([
    [[70], '1 session so far, average score 70.'],
    [[70, 60, 50, 40], '4 sessions so far, average score 55, and improving.'], // newest first: trend 40, 50, 60, 70
    [[50, 51, 52], '3 sessions so far, average score 51.'],
  ])('%j', (newestFirst, want) => expect(summaryLine(interviewScoreStats(newestFirst.map((score) => ({ score }))))).toBe(want));

  it('bars scale to the highest score, never below 4 px', () => {
    expect(trendBars([40, 50, 60, 70])).toEqual([16, 20, 24, 28]);
    expect(trendBars([0, 0])).toEqual([4, 4]);
    expect(trendBars([1, 100])).toEqual([4, 28]);
    expect(trendLabel([40, 70])).toBe('Scores of your last 2 sessions, oldest first: 40, 70');
  });
});

describe('editor lines', () => {
  const base = { profileLoaded: true, profileJustSaved: false, profileReady: false, justSaved: false, text: '' };
  it.each([
    ['aboutMe', { profileLoaded: false, profileJustSaved: true }, 'Loading…'],
    ['resume', { profileJustSaved: true, profileReady: true }, 'Saved.'],
    ['aboutMe', { profileReady: true }, 'Your profile is ready.'],
    ['resume', {}, 'Both About me and Résumé are needed before a session.'],
    ['company', { justSaved: true, text: 'Acme' }, 'Saved.'],
    ['company', { text: ' Acme ' }, 'The coaching is tailored to this employer.'],
    ['project', { text: '  \n' }, 'Optional.'],
    ['project', { text: 'Fraud scoring' }, 'Project mode is available in the coach window.'],
  ] as const)('%s %j', (id, over, want) => expect(editorStatus(id, { ...base, ...over })).toBe(want));

  it('counters and speaking bullets', () => {
    expect(counterText('  abc  ', 4000)).toBe('3 of 4,000 characters');
    expect(counterText('x'.repeat(1234), null)).toBe('1,234 characters');
    expect(speakingBullets({ candidate_talk_ratio: 0.456, avg_answer_words: 42, filler_words: 1 })).toEqual([
      'You talked for 46% of the conversation.',
      'Your answers averaged 42 words.',
      'You used 1 filler word.',
    ]);
    expect(speakingBullets({})[2]).toBe('You used 0 filler words.');
    expect(speakingBullets({ filler_words: 2 })[2]).toBe('You used 2 filler words.');
  });
});

describe('the library and the recap against the hosted table', () => {
  let s: Standin;
  let page: HostedPage;
  let userId: string;
  let store: SessionStore;
  let root: HTMLElement;
  beforeAll(async () => {
    s = await start();
  });
  afterAll(async () => {
    await s.close();
  });
  beforeEach(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const email = `lib${Math.random().toString(36).slice(2)}@example.test`;
    const minted = s.mintSession(email);
    userId = minted.user.id;
    page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    await page.adoptSession(minted.access_token, minted.refresh_token);
    const session = async () => page.currentSession();
    store = {
      list: () => listInterviewSessions(page.client, session),
      updateNotes: (id, notes) => updateInterviewSessionNotes(id, notes, page.client),
      remove: (id) => deleteInterviewSession(id, page.client),
    };
    root = document.createElement('div');
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.restoreAllMocks();
  });

  const seed = (over: Record<string, unknown>) =>
    s.insertRows('interview_sessions', {
      user_id: userId,
      role: 'Staff engineer',
      duration_secs: 600,
      question_count: 2,
      verdict: 'good',
      score: 70,
      summary: 'Solid.',
      analysis: { verdict: 'good', score: 70, transcript: [{ speaker: 'candidate', text: 'Hello there', start: 0 }, { speaker: 'interviewer', text: 'Hi', start: 1 }] },
      transcript: [{ speaker: 'candidate', text: 'Hello there', start: 0 }, { speaker: 'interviewer', text: 'Hi', start: 1 }],
      notes: '',
      mode: 'technical',
      ...over,
    })[0];

  let setOpen: (id: string | null) => void = () => {};
  function Harness({ initial = null }: { initial?: string | null }) {
    const [openId, setOpenId] = useState<string | null>(initial);
    setOpen = setOpenId;
    return (
      <InterviewSessionLibrary openId={openId} setOpenId={setOpenId} store={store}>
        <h1 tabIndex={-1}>Interviews</h1>
      </InterviewSessionLibrary>
    );
  }

  const settle = async (until: () => boolean) => {
    for (let i = 0; i < 100 && !until(); i += 1) await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(until()).toBe(true);
  };
  const button = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

  it('lists sessions with the summary line, the trend and rows; an empty list says so', async () => {
    await act(() => render(<Harness />, root));
    await settle(() => root.textContent!.includes('No sessions yet.'));
    render(null, root);

    seed({ score: 40, started_at: at(1) });
    seed({ score: 70, role: null, question_count: 1, duration_secs: 20, verdict: 'weak', started_at: at(0) });
    await act(() => render(<Harness />, root));
    await settle(() => root.textContent!.includes('sessions so far'));
    expect(root.textContent).toContain('2 sessions so far, average score 55.');
    expect(root.querySelector('[role="img"]')!.getAttribute('aria-label')).toBe('Scores of your last 2 sessions, oldest first: 40, 70');
    const rows = [...root.querySelectorAll('button.qbk-row')].map((b) => b.textContent);
    expect(rows[0]).toContain('Interview session1 question, under a minuteWeak, 70');
    expect(rows[1]).toContain('Staff engineer2 questions, 10 minutesGood, 40');
  });

  it('opens a session stored after the list loaded, saves notes and deletes it after a failed try', async () => {
    await act(() => render(<Harness />, root));
    await settle(() => root.textContent!.includes('No sessions yet.'));
    const stored = seed({ notes: null });
    await act(() => setOpen(String(stored.id)));
    await settle(() => !!button('Copy recap'));
    expect(root.textContent).toContain('Good, 70 out of 100');
    expect(root.textContent).toContain('Technical round');

    const write = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    await act(async () => button('Copy recap').click());
    expect(write.mock.calls[0][0]).toMatch(/^# Interview Recap - Staff engineer\n.* \| 10 min \| verdict: good \(70\)\n\nSolid\.$/);
    expect(button('Copied')).toBeTruthy();

    await act(() => button('Transcript').click());
    expect(root.textContent).toContain('YouHello thereInterviewerHi');

    await act(() => button('Notes').click());
    const area = root.querySelector('textarea[aria-label="Your notes on this interview"]') as HTMLTextAreaElement;
    expect(button('Save notes').disabled).toBe(true);
    area.value = 'Follow up on the ledger question';
    await act(() => {
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    s.failNext('/rest/v1/interview_sessions', 500, { message: 'down' }, 1, 'PATCH');
    await act(() => button('Save notes').click());
    await settle(() => root.textContent!.includes('Could not save your notes. Check your connection and try again.'));
    await act(() => button('Save notes').click());
    await settle(() => root.textContent!.includes('Saved.'));
    expect(s.rows('interview_sessions').find((r) => r.id === stored.id)!.notes).toBe('Follow up on the ledger question');
    expect(button('Save notes').disabled).toBe(true);

    await act(() => (root.querySelector('button[aria-label="More actions"]') as HTMLButtonElement).click());
    await act(() => button('Delete session').click());
    expect(root.querySelector('[role="alertdialog"]')!.textContent).toContain('Delete this session? Its recap, transcript and notes are removed for good.');
    s.failNext('/rest/v1/interview_sessions', 500, { message: 'down' }, 1, 'DELETE');
    await act(() => button('Delete').click());
    await settle(() => root.textContent!.includes('This session could not be deleted. Check your connection and try again.'));
    expect(s.rows('interview_sessions').some((r) => r.id === stored.id)).toBe(true);
    await act(() => button('Delete').click());
    await settle(() => root.textContent!.includes('No sessions yet.'));
    expect(s.rows('interview_sessions').some((r) => r.id === stored.id)).toBe(false);
  });

  it('a notes save or a delete that throws shows its failure; opening and leaving a recap moves the focus to the titles', async () => {
    const stored = seed({});
    const down = async (): Promise<boolean> => {
      throw new Error('Failed to fetch');
    };
    store = { ...store, updateNotes: down, remove: down };
    await act(() => render(<Harness />, root));
    await settle(() => root.textContent!.includes('1 session so far'));
    const row = root.querySelector('button.qbk-row') as HTMLButtonElement;
    row.focus();
    await act(() => row.click());
    await settle(() => !!button('Copy recap'));
    // The pressed row is gone: the recap's title has the focus.
    expect(document.activeElement!.textContent).toBe('Staff engineer');

    await act(() => button('Notes').click());
    const area = root.querySelector('textarea[aria-label="Your notes on this interview"]') as HTMLTextAreaElement;
    area.value = 'Kept';
    await act(() => {
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => button('Save notes').click());
    await settle(() => root.textContent!.includes('Could not save your notes. Check your connection and try again.'));
    expect(area.value).toBe('Kept');

    await act(() => (root.querySelector('button[aria-label="More actions"]') as HTMLButtonElement).click());
    await act(() => button('Delete session').click());
    await act(() => button('Delete').click());
    await settle(() => root.textContent!.includes('This session could not be deleted. Check your connection and try again.'));
    expect(s.rows('interview_sessions').some((r) => r.id === stored.id)).toBe(true);

    await act(() => button('Cancel').click());
    await act(() => button('Interviews').click());
    await settle(() => root.textContent!.includes('1 session so far'));
    expect(document.activeElement!.textContent).toBe('Interviews');
  });

  it('an identifier that is not found after the reload goes back to the list', async () => {
    seed({});
    await act(() => render(<Harness initial="00000000-0000-4000-8000-000000000000" />, root));
    await settle(() => root.textContent!.includes('1 session so far'));
    expect(root.textContent).not.toContain('Opening the recap…');
  });
});
