// A live practice session as the screen runs it: the view (setup, session in
// progress, review), the start and the end (one of each at a time), a
// capture failure that ends the session, what a screen reader is told, and
// the recap to open once the review is stored. The steps themselves are in
// session.ts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { safeListen } from '../../shell';
import { useOneAtATime } from '../../ui';
import type { EditorId } from './model';
import { endInterview, onCaptureError, startInterview, type CaptureHolder, type InterviewDeps } from './session';
import type { InterviewerKindState } from './useInterviewerKind';
import type { InterviewProfile } from './useInterviewProfile';
import type { SetupTexts } from './useSetupTexts';

export type SessionView = 'home' | 'active-session' | 'analyzing';

export const PROFILE_BLOCKED = 'Add your About me and Résumé below before starting a session.';
export const SESSION_STARTED = 'Interview session started.';
export const SESSION_ENDED = 'Interview session ended.';

export interface SessionInputs {
  userEmail: string;
  deps: InterviewDeps;
  profile: InterviewProfile;
  texts: SetupTexts;
  kind: InterviewerKindState;
  setError: (s: string) => void;
  /** Opens a profile part's editor (a start refused for a missing part shows it). */
  openEditor: (id: EditorId) => void;
}

export interface InterviewSession {
  view: SessionView;
  /** The last start or end, for the live region. */
  announcement: string;
  recapError: string;
  openId: string | null;
  setOpenId: (id: string | null) => void;
  start: () => void;
  starting: boolean;
  end: () => void;
  ending: boolean;
}

export function useInterviewSession({ userEmail, deps, profile, texts, kind, setError, openEditor }: SessionInputs): InterviewSession {
  const [view, setView] = useState<SessionView>('home');
  const [announcement, setAnnouncement] = useState('');
  const [recapError, setRecapError] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const capture = useRef<CaptureHolder>({ current: null }).current;
  const liveDeps = useRef(deps);
  liveDeps.current = deps;
  const { job, company, project } = texts;

  useEffect(() => {
    const offError = safeListen('capture-error', (e) => {
      const message = onCaptureError(e.payload, capture, liveDeps.current);
      if (message === null) return;
      setError(message);
      setAnnouncement(SESSION_ENDED);
      setView('home');
    });
    return () => offError();
  }, []);

  // One start and one end at a time: presses while one runs do nothing.
  const starter = useOneAtATime(async () => {
    if (!profile.ready) {
      setError(PROFILE_BLOCKED);
      openEditor(profile.aboutMe.trim() !== '' ? 'resume' : 'aboutMe');
      return;
    }
    await profile.save();
    await job.save();
    await company.save();
    await project.save();
    setError('');
    const failure = await startInterview({ userEmail, jobDescription: job.text, projectText: project.text }, capture, deps);
    if (failure) setError(failure);
    else {
      setAnnouncement(SESSION_STARTED);
      setView('active-session');
    }
  });

  const ender = useOneAtATime(async () => {
    if (!capture.current) return;
    const outcome = await endInterview(
      { userEmail, jobDescription: job.text, aboutMe: profile.aboutMe, resume: profile.resume, mode: kind.kind },
      capture,
      deps,
      {
        analyzing: () => {
          setRecapError('');
          setAnnouncement(SESSION_ENDED);
          setView('analyzing');
        },
      },
    );
    if (outcome.ended) setAnnouncement(SESSION_ENDED);
    if (outcome.error) setError(outcome.error);
    setRecapError(outcome.recapError);
    if (outcome.openId) setOpenId(outcome.openId);
    setView('home');
  });

  return {
    view,
    announcement,
    recapError,
    openId,
    setOpenId,
    start: () => void starter.run(),
    starting: starter.busy,
    end: () => void ender.run(),
    ending: ender.busy,
  };
}
