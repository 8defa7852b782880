// The meeting whose recap is open, and its full record once read. The async
// flows re-read `openRef` after each await: the user may have opened another
// meeting or gone back meanwhile.
import { useState } from 'preact/hooks';
import { command } from '../../shell';
import { failureText, type MeetingFull } from './model';
import { useLatest } from './useLatest';

export interface OpenMeeting {
  openId: string | null;
  /** The full record of the open meeting, or null while it is read. */
  full: MeetingFull | null;
  loading: boolean;
  openRef: { current: string | null };
  loadedRef: { current: MeetingFull | null };
  /** Opens a meeting's recap, or closes it when it is the open one. */
  toggle(id: string): Promise<void>;
  /** Opens a meeting's recap unless it is already open. */
  show(id: string): void;
  close(): void;
  /** Reads the record again when that meeting is still open. */
  reload(id: string): Promise<void>;
  retitle(id: string, title: string): void;
}

export function useOpenMeeting(setError: (text: string | null) => void): OpenMeeting {
  const [openId, setOpenId, openRef] = useLatest<string | null>(null);
  const [loaded, setLoaded, loadedRef] = useLatest<MeetingFull | null>(null);
  const [loadingId, setLoadingId] = useState<string | null>(null);

  const toggle = async (id: string) => {
    if (openRef.current === id) {
      setOpenId(null);
      setLoaded(null);
      return;
    }
    setOpenId(id);
    setLoaded(null);
    setLoadingId(id);
    try {
      const rec = await command('get_meeting', { meetingId: id });
      if (openRef.current === id) setLoaded(rec);
    } catch (e) {
      setError(failureText(e, 'Failed to load recap'));
      if (openRef.current === id) setOpenId(null);
    }
    setLoadingId((l) => (l === id ? null : l));
  };
  const reload = async (id: string) => {
    if (openRef.current !== id) return;
    const rec = await command('get_meeting', { meetingId: id }).catch(() => null);
    if (rec && openRef.current === id) setLoaded(rec);
  };
  return {
    openId,
    full: loaded && loaded.meeting_id === openId ? loaded : null,
    loading: openId !== null && loadingId === openId,
    openRef,
    loadedRef,
    toggle,
    show: (id) => {
      if (openRef.current !== id) void toggle(id);
    },
    close: () => {
      setOpenId(null);
      setLoaded(null);
    },
    reload,
    retitle: (id, title) => setLoaded((l) => (l && l.meeting_id === id ? { ...l, title } : l)),
  };
}
