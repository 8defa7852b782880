// The library list: read at mount and again after a recording, a
// transcription or a delete.
import { useEffect, useState } from 'preact/hooks';
import { command, errorText } from '../../shell';
import type { MeetingEntry } from './model';
import { useAlive } from './useLatest';

export interface MeetingLibrary {
  meetings: MeetingEntry[];
  /** Reads the list again; a failure is logged and keeps the list shown. */
  refresh(): Promise<void>;
  /** A rename shown at once, without a read. */
  retitle(id: string, title: string): void;
}

export function useMeetingLibrary(): MeetingLibrary {
  const [meetings, setMeetings] = useState<MeetingEntry[]>([]);
  const alive = useAlive();
  const refresh = async () => {
    try {
      const list = await command('get_meetings');
      if (alive.current && Array.isArray(list)) setMeetings(list);
    } catch (e) {
      console.warn('[meeting] list refresh failed:', errorText(e));
    }
  };
  useEffect(() => {
    void refresh();
  }, []);
  const retitle = (id: string, title: string) => setMeetings((list) => list.map((m) => (m.meeting_id === id ? { ...m, title } : m)));
  return { meetings, refresh, retitle };
}
