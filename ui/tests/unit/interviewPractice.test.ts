// Starting and ending a practice interview against the stand-in backend and
// hosted tables, with the native commands answered by a scripted table.
import type { Session } from '@supabase/supabase-js';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInterviewSession } from '../../src/main/home/interviewSessions';
import { hasRealAnswers, roleTitle } from '../../src/main/pravoss/model';
import {
  CAPTURE_BUSY,
  CAPTURE_LOST,
  endInterview,
  NO_REAL_ANSWERS,
  NOT_STORED,
  onCaptureError,
  SESSION_EXPIRED,
  START_REFUSED,
  startInterview,
  type CaptureHolder,
  type InterviewDeps,
} from '../../src/main/pravoss/session';
import { createHostedPage } from '../../src/ui/hosted';
// @ts-expect-error: plain JavaScript tooling module without typings
import { interviewHistoryRoutes } from '../../../tools/standin/interview_history.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import type { Standin } from './standin';

type S = Standin & { interviewStarts: { session_id: string; email: string }[] };
let s: S;
beforeAll(async () => {
  s = await startStandin({ port: 0, mount: [interviewHistoryRoutes()] });
});
afterAll(async () => {
  await s.close();
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const CAPTURE = '0b7c6a55-6a0e-4a3e-9d55-2f1f4a1d7a10';
type Answer = (args: Record<string, unknown> | undefined) => unknown;

/** Native commands from a table; each call is written to `log` as its name. */
function world(answers: Record<string, Answer> = {}, opts: { session?: Session | null; backendUrl?: string } = {}) {
  const log: string[] = [];
  const args: Record<string, Record<string, unknown> | undefined> = {};
  const emitted: [string, unknown][] = [];
  const defaults: Record<string, Answer> = {
    get_capture_activity: () => false,
    start_meeting_capture: () => CAPTURE,
    show_copilot_window: () => null,
    start_interview_assist: () => null,
    verify_capture_ready: () => null,
    stop_interview_assist: () => ({ session_id: 'sess', candidate_wav_path: '/m/candidate-1.wav', candidate_duration_secs: 61.4 }),
    stop_meeting_capture: () => ({ meeting_id: CAPTURE, wav_path: `/m/${CAPTURE}.wav`, duration_secs: 95.6, candidate_wav_path: null }),
    hide_copilot_window: () => null,
  };
  const minted = s.mintSession('candidate@example.test');
  const session = opts.session === undefined ? (minted as unknown as Session) : opts.session;
  const deps: InterviewDeps = {
    run: async (cmd, a) => {
      log.push(cmd);
      args[cmd] = a;
      const answer = answers[cmd] ?? defaults[cmd];
      if (!answer) throw `Unknown command ${cmd}`;
      return answer(a);
    },
    emit: (event, payload) => emitted.push([event, payload]),
    getSession: async () => session,
    fetch: (input, init) => fetch(input, init),
    backendUrl: opts.backendUrl ?? s.url,
    requirePermissions: async () => {},
    createSession: (analysis, role, dur, mode) => {
      const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
      return page
        .adoptSession(minted.access_token, minted.refresh_token)
        .then(() => createInterviewSession(analysis, role, dur, mode, page.client, async () => page.currentSession()));
    },
    log: () => {},
  };
  return { deps, log, args, emitted, minted };
}

const INPUTS = { userEmail: 'candidate@example.test', jobDescription: '\n  \nStaff engineer, payments\nFull description…', projectText: '  ' };
const START = ['get_capture_activity', 'start_meeting_capture', 'show_copilot_window', 'start_interview_assist', 'verify_capture_ready'];
const UNDO = ['stop_interview_assist', 'stop_meeting_capture', 'hide_copilot_window'];

describe('starting a session', () => {
  it('asks the backend, then starts capture, copilot window and assistant in order', async () => {
    const w = world();
    const capture: CaptureHolder = { current: null };
    expect(await startInterview(INPUTS, capture, w.deps)).toBe('');
    expect(w.log).toEqual(START);
    expect(capture.current).toBe(CAPTURE);
    const issued = s.interviewStarts.at(-1)!;
    expect(issued.email).toBe('candidate@example.test');
    expect(w.args.start_interview_assist).toEqual({ jobDescription: INPUTS.jobDescription, email: INPUTS.userEmail, sessionId: issued.session_id });
    // The capture is started for this interview session, which the native side checks before the assistant starts.
    expect(w.args.start_meeting_capture).toEqual({ deviceIndex: null, email: INPUTS.userEmail, token: w.minted.access_token, interviewSessionId: issued.session_id });
    expect(w.args.verify_capture_ready).toEqual({ captureId: CAPTURE });
    expect(w.emitted).toEqual([['copilot-project-sync', { ready: false }]]);
  });

  // A failure at each step releases exactly what the start holds by then:
  // assistant and capture once a capture id is held, and the copilot window
  // is parked on every failure after the activity check.
  const refuse = (text: string) => () => {
    throw text;
  };
  const cases: { name: string; answers: Record<string, Answer>; error: string; calls: string[] }[] = [
    { name: 'activity check refused', answers: { get_capture_activity: refuse('Interview state unavailable') }, error: 'Interview state unavailable', calls: ['get_capture_activity', 'hide_copilot_window'] },
    { name: 'a recording is running', answers: { get_capture_activity: () => true }, error: `Error: ${CAPTURE_BUSY}`, calls: ['get_capture_activity', 'hide_copilot_window'] },
    {
      name: 'capture does not start',
      answers: { start_meeting_capture: refuse('Audio capture startup timed out') },
      error: 'Audio capture startup timed out',
      calls: ['get_capture_activity', 'start_meeting_capture', 'hide_copilot_window'],
    },
    { name: 'copilot window refused', answers: { show_copilot_window: refuse('show failed') }, error: 'show failed', calls: [...START.slice(0, 3), ...UNDO] },
    {
      name: 'assistant refused',
      answers: { start_interview_assist: refuse('Meeting microphone is not ready. Restart the capture.') },
      error: 'Meeting microphone is not ready. Restart the capture.',
      calls: [...START.slice(0, 4), ...UNDO],
    },
    { name: 'capture not ready', answers: { verify_capture_ready: refuse('Meeting capture is not active') }, error: 'Meeting capture is not active', calls: [...START, ...UNDO] },
    {
      name: 'undo steps that fail themselves are passed over',
      answers: { verify_capture_ready: refuse('not ready'), stop_interview_assist: refuse('This interview has already ended'), stop_meeting_capture: refuse('gone') },
      error: 'not ready',
      calls: [...START, ...UNDO],
    },
  ];
  it.each(cases)('$name', async ({ answers, error, calls }) => {
    const w = world(answers);
    const capture: CaptureHolder = { current: null };
    expect(await startInterview(INPUTS, capture, w.deps)).toBe(error);
    expect(w.log).toEqual(calls);
    expect(capture.current).toBeNull();
    if (calls.includes('stop_meeting_capture')) expect(w.args.stop_meeting_capture).toEqual({ captureId: CAPTURE });
  });

  it('a backend refusal or a missing session starts nothing and parks nothing', async () => {
    const noSession = world({}, { session: null });
    expect(await startInterview(INPUTS, { current: null }, noSession.deps)).toBe(SESSION_EXPIRED);
    expect(noSession.log).toEqual(['get_capture_activity']);

    for (const [status, body, want] of [
      [403, { error: 'Your plan has no interview sessions left.' }, 'Your plan has no interview sessions left.'],
      [200, { error: 'Quota reached' }, 'Quota reached'],
      [200, {}, START_REFUSED],
      [500, 'not json', START_REFUSED],
    ] as const) {
      s.failNext('/api/interview/session-start', status, body);
      const w = world();
      const capture: CaptureHolder = { current: null };
      expect(await startInterview(INPUTS, capture, w.deps), `${status} ${JSON.stringify(body)}`).toBe(want);
      expect(w.log).toEqual(['get_capture_activity']);
      expect(capture.current).toBeNull();
    }
  });

  it('a start without the desktop protocol header or with another user is refused by the backend', async () => {
    const minted = s.mintSession('candidate@example.test');
    const post = (headers: Record<string, string>) => fetch(`${s.url}/api/interview/session-start`, { method: 'POST', headers }).then((r) => r.status);
    expect(await post({ 'X-Email': 'candidate@example.test', 'X-Token': minted.access_token })).toBe(400);
    expect(await post({ 'X-Desktop-Protocol': '2', 'X-Email': 'someone@example.test', 'X-Token': minted.access_token })).toBe(401);
    expect(await post({ 'X-Desktop-Protocol': '2', 'X-Email': 'candidate@example.test', 'X-Token': minted.access_token })).toBe(200);
  });

  it('an unreachable backend reads as the network error and parks the copilot window', async () => {
    const closed = await startStandin({ port: 0 });
    const url = closed.url;
    await closed.close();
    const w = world({}, { backendUrl: url });
    const text = await startInterview(INPUTS, { current: null }, w.deps);
    expect(text).toMatch(/^TypeError: /);
    expect(w.log).toEqual(['get_capture_activity', 'hide_copilot_window']);
  });

  it.each([
    ['while the assistant starts', 'start_interview_assist'],
    ['while the capture is verified', 'verify_capture_ready'],
  ])('a capture error %s ends the start with its own message', async (_when, step) => {
    const capture: CaptureHolder = { current: null };
    const w = world({
      [step]: () => {
        expect(onCaptureError({ capture_id: CAPTURE, code: 'system_audio_failed', message: 'System audio device stopped responding.' }, capture, w.deps)).toBe(
          'System audio device stopped responding.',
        );
        return null;
      },
    });
    expect(await startInterview(INPUTS, capture, w.deps)).toBe(`Error: ${CAPTURE_LOST}`);
    expect(capture.current).toBeNull();
    // The listener released assistant, capture and window; the start only parks the window again.
    expect(w.log.filter((c) => c === 'stop_meeting_capture')).toHaveLength(1);
    expect(w.log.at(-1)).toBe('hide_copilot_window');
  });

  it('two starts on one holder: the refused one ends nothing of the running one', async () => {
    // One capture at a time, as the native side keeps it.
    let running: string | null = null;
    const w = world({
      get_capture_activity: () => running !== null,
      start_meeting_capture: () => {
        if (running) throw 'Meeting capture already in progress';
        running = CAPTURE;
        return CAPTURE;
      },
      stop_meeting_capture: (a) => {
        if (a?.captureId !== running) throw 'This capture has already ended';
        running = null;
        return {};
      },
    });
    const capture: CaptureHolder = { current: null };
    const [first, second] = await Promise.all([startInterview(INPUTS, capture, w.deps), startInterview(INPUTS, capture, w.deps)]);
    expect([first, second]).toEqual(['', 'Meeting capture already in progress']);
    expect(capture.current).toBe(CAPTURE);
    expect(running).toBe(CAPTURE);
    expect(w.log.filter((c) => /^stop_|^hide_/.test(c))).toEqual([]);

    // A later start, refused while the session runs, leaves it and its window alone too.
    expect(await startInterview(INPUTS, capture, w.deps)).toBe(`Error: ${CAPTURE_BUSY}`);
    expect(capture.current).toBe(CAPTURE);
    expect(w.log.filter((c) => /^stop_|^hide_/.test(c))).toEqual([]);
  });

  it('capture errors of other captures are not ours', () => {
    const w = world();
    const capture: CaptureHolder = { current: CAPTURE };
    expect(onCaptureError({ capture_id: 'dictation', message: 'Microphone capture stopped.' }, capture, w.deps)).toBeNull();
    expect(onCaptureError(null, capture, w.deps)).toBeNull();
    expect(capture.current).toBe(CAPTURE);
    expect(w.log).toEqual([]);
  });
});

const said = (speaker: string, text: string, start = 0) => ({ speaker, text, start });
const review = (candidate: string, extra: Record<string, unknown> = {}) => ({
  verdict: 'good',
  score: 74,
  summary: 'Clear answers.',
  per_question: [{ question: 'Why us?', rating: 'good', candidate_answer_summary: 'Payments', feedback: 'Be concrete.' }],
  transcript: [said('interviewer', 'Why do you want to work here at this company today?'), said('candidate', candidate, 3)],
  ...extra,
});

describe('the real-answers rule', () => {
  it.each([
    ['yes, yes, yes and okay', review('yes yes yes okay'), false],
    ['eight distinct words', review('I built the ledger service for retail payments'), true],
    ['case and punctuation fold together', review('Yes. YES! yes, the The THE ledger'), false],
    ['letters of any script and digits count', review('Я построил сервис платежей в 2021 году сам'), true],
    ['interviewer words never count', review('ok', { transcript: [said('interviewer', 'one two three four five six seven eight nine'), said('candidate', 'ok')] }), false],
    ['flagged empty', review('I built the ledger service for retail payments', { empty: true }), false],
    ['no transcript', { verdict: 'mixed' }, false],
    ['not a record', null, false],
  ])('%s', (_name, r, want) => expect(hasRealAnswers(r)).toBe(want));

  it.each([
    ['\n  \n  Staff engineer, payments  \nrest', 'Staff engineer, payments'],
    ['', 'Interview session'],
    [' \n\t\n', 'Interview session'],
    ['x'.repeat(130), 'x'.repeat(120)],
  ])('role title of %j', (jd, want) => expect(roleTitle(jd)).toBe(want));
});

describe('ending a session', () => {
  const END_INPUTS = { userEmail: 'candidate@example.test', jobDescription: INPUTS.jobDescription, aboutMe: 'About', resume: 'CV', mode: 'technical' };

  it('stops assistant and capture, has the session reviewed and stores one row', async () => {
    const r = review('I built the ledger service for retail payments at Acme');
    const w = world({ analyze_interview_session: () => r });
    const capture: CaptureHolder = { current: CAPTURE };
    const views: string[] = [];
    const out = await endInterview(END_INPUTS, capture, w.deps, { analyzing: () => views.push('analyzing') });
    expect(w.log).toEqual(['stop_interview_assist', 'stop_meeting_capture', 'hide_copilot_window', 'analyze_interview_session']);
    expect(views).toEqual(['analyzing']);
    expect(capture.current).toBeNull();
    expect(w.args.analyze_interview_session).toEqual({
      sessionId: 'sess',
      interviewerWavPath: `/m/${CAPTURE}.wav`,
      candidateWavPath: '/m/candidate-1.wav',
      role: 'Staff engineer, payments',
      jobDescription: INPUTS.jobDescription,
      aboutMe: 'About',
      resume: 'CV',
      mode: 'technical',
      email: 'candidate@example.test',
      token: w.minted.access_token,
    });
    expect(out.error).toBe('');
    expect(out.openId).toBeTruthy();
    const row = s.rows('interview_sessions').find((x) => x.id === out.openId)!;
    expect(row).toMatchObject({
      user_id: w.minted.user.id,
      role: 'Staff engineer, payments',
      duration_secs: 96,
      question_count: 1,
      verdict: 'good',
      score: 74,
      summary: 'Clear answers.',
      notes: '',
      mode: 'technical',
      transcript: r.transcript,
    });
  });

  it('a session without real answers is reviewed but not stored', async () => {
    const before = s.rows('interview_sessions').length;
    const w = world({ analyze_interview_session: () => review('yes yes yes okay') });
    const out = await endInterview(END_INPUTS, { current: CAPTURE }, w.deps, { analyzing: () => {} });
    expect(out).toMatchObject({ error: NO_REAL_ANSWERS, openId: null });
    expect(s.rows('interview_sessions')).toHaveLength(before);
  });

  it('a failed stop still reviews the track the other stop returned; the candidate track gives the duration', async () => {
    const w = world({
      stop_meeting_capture: () => {
        throw 'Meeting capture not found';
      },
      analyze_interview_session: () => review('I built the ledger service for retail payments at Acme'),
    });
    const out = await endInterview(END_INPUTS, { current: CAPTURE }, w.deps, { analyzing: () => {} });
    expect(w.args.analyze_interview_session).toMatchObject({ interviewerWavPath: '', candidateWavPath: '/m/candidate-1.wav' });
    expect(out.error).toBe('Meeting capture not found');
    expect(s.rows('interview_sessions').find((x) => x.id === out.openId)?.duration_secs).toBe(61);
  });

  it('no track back: no review, back home without a message', async () => {
    const w = world({ stop_interview_assist: () => ({ session_id: 'sess', candidate_wav_path: null, candidate_duration_secs: null }), stop_meeting_capture: () => ({}) });
    let analyzing = false;
    const out = await endInterview(END_INPUTS, { current: CAPTURE }, w.deps, { analyzing: () => (analyzing = true) });
    expect(analyzing).toBe(false);
    expect(out).toEqual({ ended: true, error: '', recapError: '', openId: null });
    expect(w.log).not.toContain('analyze_interview_session');
  });

  it('without a held capture nothing happens', async () => {
    const w = world();
    expect((await endInterview(END_INPUTS, { current: null }, w.deps, { analyzing: () => {} })).ended).toBe(false);
    expect(w.log).toEqual([]);
  });

  it('two ends of one session: the second finds nothing to end while the first stops', async () => {
    const w = world();
    const capture: CaptureHolder = { current: CAPTURE };
    const hooks = { analyzing: () => {} };
    const inputs = { userEmail: INPUTS.userEmail, jobDescription: 'Role', aboutMe: '', resume: '', mode: 'manager' };
    const [first, second] = await Promise.all([endInterview(inputs, capture, w.deps, hooks), endInterview(inputs, capture, w.deps, hooks)]);
    expect(first.ended).toBe(true);
    expect(second).toEqual({ ended: false, error: '', recapError: '', openId: null });
    expect(w.log.filter((c) => c.startsWith('stop_'))).toEqual(['stop_interview_assist', 'stop_meeting_capture']);
  });

  it.each([
    ['the review is refused', { analyze: () => Promise.reject('session-expired') }, {}, 'Analysis failed: session-expired'],
    ['no hosted session', {}, { session: null }, `Analysis failed: Error: ${SESSION_EXPIRED}`],
    ['the row is not stored', { store: true }, {}, NOT_STORED],
  ])('%s', async (_name, o: { analyze?: Answer; store?: boolean }, opts: { session?: null }, want) => {
    const w = world({ analyze_interview_session: o.analyze ?? (() => review('I built the ledger service for retail payments at Acme')) }, opts);
    if (o.store) w.deps.createSession = async () => null;
    const out = await endInterview(END_INPUTS, { current: CAPTURE }, w.deps, { analyzing: () => {} });
    expect(out.error).toBe(want);
    expect(out.recapError).toBe(want);
    expect(out.openId).toBeNull();
  });
});
