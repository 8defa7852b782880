// The shared capture state of the meetings screen, through which the home
// screen and the status bar start, stop and open meetings. The meetings
// screen registers its hooks when it mounts; a start or an open requested
// before that is kept until it does.
import { useEffect, useState } from 'preact/hooks';

export interface MeetingRecord {
  state: string; // "idle", "capturing" or "transcribing"
  startedAt: number | null;
}
export interface MeetingRecorderHooks {
  start(): void;
  stop(): void;
  open(meetingId: string): void;
}

let record: MeetingRecord = { state: 'idle', startedAt: null };
const subscribers = new Set<() => void>();
let hooks: MeetingRecorderHooks | null = null;
let pendingStart = false;
let pendingOpen: string | null = null;

export function meetingRecorderRecord(): MeetingRecord {
  return record;
}

export function setMeetingRecorderState(state: string, now: () => number = Date.now): void {
  if (state === record.state) return;
  record = { state, startedAt: state === 'capturing' ? now() : null };
  for (const s of [...subscribers]) s();
}

export function subscribeMeetingRecorder(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useMeetingRecorder(): MeetingRecord {
  const [current, setCurrent] = useState(record);
  useEffect(() => {
    setCurrent(record);
    return subscribeMeetingRecorder(() => setCurrent(record));
  }, []);
  return current;
}

export function registerMeetingRecorderHooks(h: MeetingRecorderHooks): () => void {
  hooks = h;
  if (pendingStart) {
    pendingStart = false;
    h.start();
  }
  if (pendingOpen !== null) {
    const id = pendingOpen;
    pendingOpen = null;
    h.open(id);
  }
  return () => {
    if (hooks === h) hooks = null;
  };
}

export function requestMeetingStart(): void {
  if (hooks) hooks.start();
  else pendingStart = true;
}

export function requestMeetingStop(): void {
  hooks?.stop();
}

export function requestMeetingOpen(meetingId: string): void {
  if (hooks) hooks.open(meetingId);
  else pendingOpen = meetingId;
}
