// The meetings screen: recording (capture view with live speakers, purpose
// and copilot), the library of recent meetings, and a meeting's recap with
// its toolbar. The state is one hook per concern in meetings/ (the library,
// the open meeting, the purpose, the recorder with its live speakers, the
// kept recordings, the recap's actions, the delete question, the focus on
// view changes); this chooses the view and hands it its props.
import '../meetings/meetings.css';
import { useState } from 'preact/hooks';
import { LiveMessage, screenStyle } from '../../ui';
import { ErrorBanner } from '../meetings/Banners';
import { CaptureView } from '../meetings/CaptureView';
import { LibraryView } from '../meetings/LibraryView';
import { isNotTranscribed } from '../meetings/model';
import { RecapView } from '../meetings/RecapView';
import { useDeleteQuestion } from '../meetings/useDeleteQuestion';
import { useKeptRecordings } from '../meetings/useKeptRecordings';
import { useCurrent } from '../meetings/useLatest';
import { useMeetingLibrary } from '../meetings/useMeetingLibrary';
import { useMeetingPurpose } from '../meetings/useMeetingPurpose';
import { useMeetingsViewFocus } from '../meetings/useMeetingsViewFocus';
import { useOpenMeeting } from '../meetings/useOpenMeeting';
import { useRecapActions } from '../meetings/useRecapActions';
import { useRecorder } from '../meetings/useRecorder';
import type { MeetingsTabProps } from './props';

export function MeetingsTab({ userEmail }: MeetingsTabProps) {
  const email = useCurrent(userEmail);
  const [error, setError] = useState<string | null>(null);
  const library = useMeetingLibrary();
  const open = useOpenMeeting(setError);
  const purpose = useMeetingPurpose();
  const recorder = useRecorder({ email, setError, refreshList: library.refresh, purpose, open: open.show });
  const kept = useKeptRecordings(recorder.io, open);
  const actions = useRecapActions({ email, setError, open, library });
  const question = useDeleteQuestion(setError, open, library);
  const { phase, identifying } = recorder;
  const id = open.openId;
  const view = phase === 'capturing' ? 'capture' : id ? 'recap' : 'list';
  const screenRef = useMeetingsViewFocus(view);

  const banner = error ? <ErrorBanner text={error} onDismiss={() => setError(null)} /> : null;
  const entry = id ? (library.meetings.find((m) => m.meeting_id === id) ?? open.full) : null;
  return (
    <div style={screenStyle} data-screen="meetings" data-view={view} data-meeting={view === 'recap' ? id : undefined} ref={screenRef}>
      <LiveMessage message={recorder.announcement} />
      {view === 'capture' && <CaptureView purpose={purpose} speakers={recorder.speakers} banner={banner} onStop={recorder.stop} />}
      {view === 'recap' && id && (
        <RecapView
          id={id}
          entry={entry}
          kept={isNotTranscribed(open.full ?? entry)}
          full={open.full}
          loading={open.loading}
          identifying={identifying === id}
          userEmail={userEmail}
          actions={actions}
          asking={question.asking === id}
          busy={phase !== 'idle'}
          banner={banner}
          onBack={() => {
            open.close();
            actions.editName(null);
            question.ask(null);
          }}
          onAskDelete={question.ask}
          onDelete={question.confirm}
          onTranscribe={kept.transcribe}
        />
      )}
      {view === 'list' && (
        <LibraryView
          meetings={library.meetings}
          phase={phase}
          identifying={identifying}
          asking={question.asking}
          banner={banner}
          onStart={recorder.start}
          onOpen={(m) => void open.toggle(m)}
          onTranscribe={kept.transcribe}
          onAskDelete={question.ask}
          onDelete={question.confirm}
        />
      )}
    </div>
  );
}
