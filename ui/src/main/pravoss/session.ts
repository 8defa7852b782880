// Starting and ending a practice interview. The capture identifier is the one
// token the start, the end and the capture-error listener share: it lives in
// a holder, and every step re-reads it after an await instead of trusting a
// copy, because a capture error may clear it at any moment. A start also
// keeps the identifier of the capture it started itself, so that its
// rollback ends only what it began.
import type { Session } from '@supabase/supabase-js';
import { command, emit } from '../../shell';
import type { CommandArgs, CommandName } from '../../shell';
import { endpoints, getValidSession, requireCapturePermissions } from '../../ui';
import { createInterviewSession, type InterviewSessionRow } from '../home/interviewSessions';
import { failureText, hasRealAnswers, roleTitle } from './model';

export interface CaptureHolder {
  current: string | null;
}

/** What the start and the end need of the world; tests hand their own. */
export interface InterviewDeps {
  run: (cmd: CommandName, args?: Record<string, unknown>) => Promise<unknown>;
  emit: (event: string, payload: unknown) => void;
  getSession: () => Promise<Session | null>;
  fetch: typeof fetch;
  backendUrl: string;
  requirePermissions: () => Promise<void>;
  createSession: (analysis: Record<string, unknown>, role: string, durationSecs: number, mode: string) => Promise<InterviewSessionRow | null>;
  log: (...parts: unknown[]) => void;
}

export function shellDeps(): InterviewDeps {
  return {
    run: (cmd, args) => command(cmd as CommandName, args as CommandArgs[CommandName] as never),
    emit,
    getSession: () => getValidSession(),
    fetch: (input, init) => fetch(input, init),
    backendUrl: endpoints().backendUrl,
    requirePermissions: () => requireCapturePermissions(),
    createSession: (analysis, role, durationSecs, mode) => createInterviewSession(analysis, role, durationSecs, mode),
    log: (...parts) => console.warn(...parts),
  };
}

export const SESSION_EXPIRED = 'Session expired. Please sign in again.';
export const CAPTURE_BUSY = 'Finish the current recording before starting an interview.';
export const START_REFUSED = 'Could not start session. Try again.';
export const CAPTURE_LOST = 'Capture stopped during startup. Please retry.';
export const NO_REAL_ANSWERS = 'No real answers were detected, so this session was not saved.';
export const NOT_STORED = 'The recap was generated but could not be saved.';

export interface StartInputs {
  userEmail: string;
  jobDescription: string;
  projectText: string;
}

/** What one start attempt began, so that its rollback undoes that and nothing of another attempt or session. */
interface Attempt {
  captureId: string | null;
  copilotShown: boolean;
}

/** Empty text when the session runs; else the line the screen shows. */
export async function startInterview(inputs: StartInputs, capture: CaptureHolder, deps: InterviewDeps): Promise<string> {
  const mine: Attempt = { captureId: null, copilotShown: false };
  try {
    if ((await deps.run('get_capture_activity')) === true) throw new Error(CAPTURE_BUSY);
    await deps.requirePermissions();
    const session = await deps.getSession();
    // Nothing has been started yet: stop without undoing anything.
    if (!session) return SESSION_EXPIRED;
    const email = session.user?.email || inputs.userEmail;
    const res = await deps.fetch(`${deps.backendUrl}/api/interview/session-start`, {
      method: 'POST',
      headers: { 'X-Desktop-Protocol': '2', 'X-Email': email, 'X-Token': session.access_token },
    });
    let answer: Record<string, unknown> = {};
    try {
      const body: unknown = await res.json();
      if (body && typeof body === 'object' && !Array.isArray(body)) answer = body as Record<string, unknown>;
    } catch {
      answer = {};
    }
    const sessionId = typeof answer.session_id === 'string' ? answer.session_id : '';
    if (res.status < 200 || res.status > 299 || !sessionId) {
      return typeof answer.error === 'string' && answer.error ? answer.error : START_REFUSED;
    }
    // Started for this interview: the native side refuses an interview on any other recording.
    const captureId = await deps.run('start_meeting_capture', { deviceIndex: null, email: inputs.userEmail, token: session.access_token, interviewSessionId: sessionId });
    mine.captureId = typeof captureId === 'string' ? captureId : String(captureId);
    capture.current = mine.captureId;
    // Marked before the call: a show that fails half way may still have shown it.
    mine.copilotShown = true;
    await deps.run('show_copilot_window');
    try {
      deps.emit('copilot-project-sync', { ready: inputs.projectText.trim() !== '' });
    } catch {
      // The copilot window asks for the project again when it opens.
    }
    await deps.run('start_interview_assist', { jobDescription: inputs.jobDescription, email: inputs.userEmail, sessionId });
    if (capture.current !== mine.captureId) throw new Error(CAPTURE_LOST);
    await deps.run('verify_capture_ready', { captureId: mine.captureId });
    if (capture.current !== mine.captureId) throw new Error(CAPTURE_LOST);
    return '';
  } catch (e) {
    await undoStart(mine, capture, deps);
    return failureText(e);
  }
}

/**
 * Releases what a failed attempt began: the interview on its capture (the
 * assistant may have opened it part way before refusing), the capture, then
 * the copilot window. Only this attempt's own capture is stopped, and only
 * while the holder still has it: a capture error has released it already,
 * and a capture that another start holds is not this attempt's to end. The
 * window stays up while another session holds the capture.
 */
async function undoStart(mine: Attempt, capture: CaptureHolder, deps: InterviewDeps): Promise<void> {
  const captureId = mine.captureId;
  if (captureId && capture.current === captureId) {
    await deps.run('stop_interview_assist', { captureId }).catch(() => undefined);
    await deps.run('stop_meeting_capture', { captureId }).catch(() => undefined);
    if (capture.current === captureId) capture.current = null;
  }
  if (mine.copilotShown || capture.current === null) await deps.run('hide_copilot_window').catch(() => undefined);
}

/**
 * A capture error for the held capture: release it without waiting. Answers
 * whether the error was ours (errors of other captures, such as the
 * dictation's, are not).
 */
export function onCaptureError(payload: unknown, capture: CaptureHolder, deps: InterviewDeps): string | null {
  const p = (payload ?? {}) as { capture_id?: unknown; message?: unknown };
  const captureId = capture.current;
  if (!captureId || p.capture_id !== captureId) return null;
  capture.current = null;
  const log = (what: string) => (e: unknown) => deps.log(`[pravoss] ${what} after capture error failed:`, failureText(e));
  deps.run('stop_interview_assist', { captureId }).catch(log('stop_interview_assist'));
  deps.run('stop_meeting_capture', { captureId }).catch(log('stop_meeting_capture'));
  deps.run('hide_copilot_window').catch(log('hide_copilot_window'));
  return typeof p.message === 'string' ? p.message : '';
}

export interface EndInputs {
  userEmail: string;
  jobDescription: string;
  aboutMe: string;
  resume: string;
  mode: string;
}

export interface EndHooks {
  /** The review begins (the screen shows "analyzing"). */
  analyzing: () => void;
}

export interface EndOutcome {
  /** Whether a capture was held, so that anything happened at all. */
  ended: boolean;
  error: string;
  recapError: string;
  /** The stored row's id, to open its recap. */
  openId: string | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export async function endInterview(inputs: EndInputs, capture: CaptureHolder, deps: InterviewDeps, hooks: EndHooks): Promise<EndOutcome> {
  const out: EndOutcome = { ended: false, error: '', recapError: '', openId: null };
  const captureId = capture.current;
  if (!captureId) return out;
  // Taken at once: a second end, or a capture error of this capture while
  // it stops, finds nothing to end.
  capture.current = null;
  out.ended = true;
  let stop: Record<string, unknown> = {};
  let captured: Record<string, unknown> = {};
  try {
    stop = ((await deps.run('stop_interview_assist', { captureId })) ?? {}) as Record<string, unknown>;
  } catch (e) {
    out.error = failureText(e);
  }
  try {
    captured = ((await deps.run('stop_meeting_capture', { captureId })) ?? {}) as Record<string, unknown>;
  } catch (e) {
    out.error = failureText(e);
  }
  await deps.run('hide_copilot_window').catch((e) => deps.log('[pravoss] hide_copilot_window failed:', failureText(e)));

  const interviewerWavPath = text(captured.wav_path);
  const candidateWavPath = text(stop.candidate_wav_path);
  if (!interviewerWavPath && !candidateWavPath) return out;

  out.recapError = '';
  hooks.analyzing();
  const role = roleTitle(inputs.jobDescription);
  try {
    const session = await deps.getSession();
    if (!session) throw new Error(SESSION_EXPIRED);
    const review = await deps.run('analyze_interview_session', {
      sessionId: text(stop.session_id),
      interviewerWavPath,
      candidateWavPath,
      role,
      jobDescription: inputs.jobDescription,
      aboutMe: inputs.aboutMe,
      resume: inputs.resume,
      mode: inputs.mode,
      email: session.user?.email || inputs.userEmail,
      token: session.access_token,
    });
    if (!hasRealAnswers(review)) {
      out.error = NO_REAL_ANSWERS;
      return out;
    }
    const duration = numberOr(captured.duration_secs, numberOr(stop.candidate_duration_secs, 0));
    const row = await deps.createSession(review, role, duration, inputs.mode);
    if (row?.id) out.openId = row.id;
    else {
      out.recapError = NOT_STORED;
      out.error = NOT_STORED;
    }
  } catch (e) {
    deps.log('[pravoss] interview analysis failed:', e);
    out.recapError = `Analysis failed: ${failureText(e)}`;
    out.error = out.recapError;
  }
  return out;
}

function numberOr(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}
