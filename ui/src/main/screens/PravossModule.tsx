// The interview practice screen: the coach profile, what the interview is
// for and who is interviewing, starting and ending a live session, and (from
// pravoss/InterviewSessionLibrary) the stored sessions and their recaps. The
// workspace keeps it mounted, so a running session survives view changes.
// The state is in pravoss/ (the profile, the setup texts, the interviewer
// kind, the session, the focus on view changes); this chooses the view and
// hands it its props.
import { useMemo, useState } from 'preact/hooks';
import { LiveMessage, usePlatformCapabilities } from '../../ui';
import { editorBinding, editorTexts } from '../pravoss/editors';
import { InterviewSessionLibrary } from '../pravoss/InterviewSessionLibrary';
import type { EditorId } from '../pravoss/model';
import { shellDeps, type InterviewDeps } from '../pravoss/session';
import { SessionSetup } from '../pravoss/SessionSetup';
import { ActiveSessionView, ReviewingView } from '../pravoss/SessionViews';
import { useInterviewerKind } from '../pravoss/useInterviewerKind';
import { useInterviewProfile } from '../pravoss/useInterviewProfile';
import { useInterviewSession } from '../pravoss/useInterviewSession';
import { useSetupTexts } from '../pravoss/useSetupTexts';
import { useViewFocus } from '../pravoss/useViewFocus';
import type { PravossModuleProps } from './props';

export function PravossModule({ userEmail }: PravossModuleProps) {
  return <PravossScreen userEmail={userEmail} />;
}

/** The screen with its outside world; tests pass their own `deps`. */
export function PravossScreen({ userEmail, deps: given }: PravossModuleProps & { deps?: InterviewDeps }) {
  const deps = useMemo(() => given ?? shellDeps(), [given]);
  const caps = usePlatformCapabilities();
  const [error, setError] = useState('');
  const [openEditor, setOpenEditor] = useState<EditorId | null>(null);
  const profile = useInterviewProfile(setError, (empty) => setOpenEditor((cur) => cur ?? empty));
  const texts = useSetupTexts(setError);
  const kind = useInterviewerKind();
  const session = useInterviewSession({ userEmail, deps, profile, texts, kind, setError, openEditor: setOpenEditor });
  const titles = useViewFocus(session.view);
  const { view } = session;

  return (
    <>
      <LiveMessage message={session.announcement} />
      {view === 'active-session' && <ActiveSessionView titleRef={titles.session} caps={caps} ending={session.ending} onEnd={session.end} />}
      {view === 'analyzing' && <ReviewingView titleRef={titles.review} recapError={session.recapError} />}
      {/* Kept mounted through a session, so the list loads once per mount of the screen. */}
      <div style={{ display: view === 'home' ? 'contents' : 'none' }}>
        <InterviewSessionLibrary openId={session.openId} setOpenId={session.setOpenId}>
          <SessionSetup
            titleRef={titles.setup}
            job={texts.job}
            kind={kind}
            starting={session.starting}
            onStart={session.start}
            error={error}
            texts={editorTexts(profile, texts)}
            openEditor={openEditor}
            onToggleEditor={(id) => setOpenEditor((cur) => (cur === id ? null : id))}
            editor={openEditor ? editorBinding(openEditor, profile, texts) : null}
          />
        </InterviewSessionLibrary>
      </div>
    </>
  );
}
