// The interview practice screen of the built main page in Chromium, under the
// served policy: native commands from the page bridge's table, the backend's
// session start and the hosted table from the stand-in.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { interviewHistoryRoutes } from '../../../tools/standin/interview_history.mjs';
import { start as startStandin, type Standin } from '../unit/standin';
import { calls, dispatchEvent, installRelay, openWindow, refuse, violations } from './fakeBridge';
import { servePages, type PageServer } from './server';

const dist = path.resolve(import.meta.dirname, '../../dist');
const CHROMIUM = process.env.QBK_CHROMIUM ?? '/usr/bin/chromium';
const CAPTURE = '0b7c6a55-6a0e-4a3e-9d55-2f1f4a1d7a10';

let browser: Browser;
let server: PageServer;
let standin: Standin & { interviewStarts: { session_id: string }[] };
let context: BrowserContext;
let problems: string[];

beforeAll(async () => {
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error(`no build in ${dist}: run npm run build first`);
  standin = (await startStandin()) as typeof standin;
  interviewHistoryRoutes()((standin as unknown as { router: unknown }).router, standin);
  server = await servePages(dist, [standin.url]);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await standin?.close();
});
beforeEach(async () => {
  context = await browser.newContext();
  problems = [];
  context.on('page', (p) => {
    p.on('pageerror', (e) => problems.push(e.message));
    p.on('console', (m) => {
      if (/Content.Security.Policy|Refused to/i.test(m.text())) problems.push(m.text());
    });
  });
  await installRelay(context);
});
afterEach(async () => {
  await context?.close();
});

const REVIEW = {
  verdict: 'strong',
  score: 82,
  summary: 'Clear and concrete.',
  strengths: ['Concrete numbers'],
  improvements: [],
  per_question: [{ question: 'Tell me about a hard bug.', rating: 'strong', candidate_answer_summary: 'A race in the ledger', feedback: 'Well told.' }],
  speaking_metrics: { candidate_talk_ratio: 0.6, avg_answer_words: 50, filler_words: 1 },
  transcript: [
    { speaker: 'interviewer', text: 'Tell me about a hard bug.', start: 0 },
    { speaker: 'candidate', text: 'I found a race in the ledger service that double counted refunds.', start: 4 },
  ],
};

let count = 0;
async function openInterviews(answers: Record<string, unknown> = {}): Promise<Page> {
  const email = `interview-${++count}@example.test`;
  const s = standin.mintSession(email);
  standin.insertRows('accounts', { user_id: s.user.id, created_at: '2025-03-14T09:00:00Z' });
  standin.insertRows('tolvaring_accounts', { user_id: s.user.id });
  const p = await openWindow(context, `${server.url}/index.html`, {
    label: 'main',
    endpoints: { auth_url: standin.url, auth_anon_key: standin.anonKey, backend_url: standin.url },
    answers: {
      load_config: { saved_access_token: s.access_token, saved_refresh_token: s.refresh_token, last_email: email, last_job_description: 'Staff engineer\nPayments team' },
      get_interview_profile: { about_me: 'I build payment systems.', resume: 'Acme, 2021 to present' },
      get_interview_answer_mode: 'technical',
      get_capture_activity: false,
      start_meeting_capture: CAPTURE,
      show_copilot_window: null,
      hide_copilot_window: null,
      start_interview_assist: null,
      verify_capture_ready: null,
      stop_interview_assist: { session_id: 'issued', candidate_wav_path: '/m/candidate-1.wav', candidate_duration_secs: 250 },
      stop_meeting_capture: { meeting_id: CAPTURE, wav_path: `/m/${CAPTURE}.wav`, duration_secs: 300, candidate_wav_path: null },
      analyze_interview_session: REVIEW,
      ...answers,
    },
  });
  await p.waitForSelector('[data-screen="workspace"]');
  await p.click('nav [data-view="pravoss"]');
  await p.getByRole('heading', { name: 'Interviews', exact: true }).waitFor();
  return p;
}

const interviewCalls = async (p: Page) => (await calls(p)).map((c) => c.cmd).filter((c) => /capture|copilot|interview_assist|analyze/.test(c));

describe('interview practice in the page', () => {
  it('a session runs from start to recap: backend start, capture, review, stored row', async () => {
    const p = await openInterviews();
    await p.getByRole('button', { name: 'Start session' }).click();
    await p.getByRole('heading', { name: 'Interview session in progress' }).waitFor();
    const issued = standin.interviewStarts.at(-1)!.session_id;
    expect((await calls(p)).find((c) => c.cmd === 'start_interview_assist')!.args).toEqual({
      jobDescription: 'Staff engineer\nPayments team',
      email: expect.stringMatching(/^interview-\d+@example\.test$/),
      sessionId: issued,
    });
    await p.getByRole('button', { name: 'End session' }).click();
    await p.getByRole('button', { name: 'Copy recap' }).waitFor();
    expect(await interviewCalls(p)).toEqual([
      'get_capture_activity',
      'start_meeting_capture',
      'show_copilot_window',
      'start_interview_assist',
      'verify_capture_ready',
      'stop_interview_assist',
      'stop_meeting_capture',
      'hide_copilot_window',
      'analyze_interview_session',
    ]);
    const text = await p.locator('[data-screen="workspace"]').innerText();
    expect(text).toContain('Staff engineer');
    expect(text).toContain('Strong, 82 out of 100');
    expect(text).toContain('Technical round');
    expect(text).toContain('You used 1 filler word.');
    expect(standin.rows('interview_sessions').at(-1)).toMatchObject({ role: 'Staff engineer', duration_secs: 300, score: 82, mode: 'technical', question_count: 1 });

    await p.getByRole('region', { name: 'Interview practice' }).getByRole('button', { name: 'Interviews' }).click();
    await p.getByText('1 session so far, average score 82.').waitFor();
    expect(await violations(p)).toEqual([]);
    expect(problems).toEqual([]);
  });

  it('a start the backend refuses starts no capture and leaves the screen usable', async () => {
    const p = await openInterviews();
    standin.failNext('/api/interview/session-start', 403, { error: 'No interview sessions left on this plan.' });
    await p.getByRole('button', { name: 'Start session' }).click();
    await p.getByRole('alert').getByText('No interview sessions left on this plan.').waitFor();
    expect(await interviewCalls(p)).toEqual(['get_capture_activity']);
    expect(await p.getByRole('button', { name: 'Start session' }).isEnabled()).toBe(true);
  });

  it('a capture whose microphone is missing is released and the copilot window parked', async () => {
    const p = await openInterviews({ verify_capture_ready: refuse('Meeting microphone is not ready. Restart the capture.') });
    await p.getByRole('button', { name: 'Start session' }).click();
    await p.getByRole('alert').getByText('Meeting microphone is not ready. Restart the capture.').waitFor();
    expect((await interviewCalls(p)).slice(-3)).toEqual(['stop_interview_assist', 'stop_meeting_capture', 'hide_copilot_window']);
    await dispatchEvent(p, 'capture-error', { capture_id: CAPTURE, code: 'system_audio_failed', message: 'late' });
    expect(await p.getByRole('alert').innerText()).toBe('Meeting microphone is not ready. Restart the capture.');
  });
});
