// The delete question: which meeting it is asked for, and the delete once
// confirmed (an open recap of that meeting closes, the list is read again).
import { useState } from 'preact/hooks';
import { command } from '../../shell';
import { failureText } from './model';
import type { MeetingLibrary } from './useMeetingLibrary';
import type { OpenMeeting } from './useOpenMeeting';

export interface DeleteQuestionState {
  /** The meeting the question is asked for. */
  asking: string | null;
  ask(id: string | null): void;
  confirm(id: string): void;
}

export function useDeleteQuestion(setError: (text: string | null) => void, open: OpenMeeting, library: MeetingLibrary): DeleteQuestionState {
  const [asking, setAsking] = useState<string | null>(null);
  const confirm = async (id: string) => {
    try {
      await command('delete_meeting', { meetingId: id });
      setAsking(null);
      if (open.openRef.current === id) open.close();
      await library.refresh();
    } catch (e) {
      setError(failureText(e, 'Failed to delete meeting'));
    }
  };
  return { asking, ask: setAsking, confirm: (id) => void confirm(id) };
}
