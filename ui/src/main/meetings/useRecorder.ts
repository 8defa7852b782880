// The recorder: its phase, the start and the stop (one run of each at a
// time), capture failures, the hooks through which the home screen and the
// status bar start, stop and open meetings, and what the live region says
// as a recording starts, stops and is transcribed. The flows themselves are
// in recorder.ts; this hands them the screen's state through `RecorderIO`.
import type { Session } from '@supabase/supabase-js';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { safeListen } from '../../shell';
import { getValidSession, hostedPage, oneAtATime } from '../../ui';
import { registerMeetingRecorderHooks, setMeetingRecorderState } from '../meetingRecorderStore';
import { uploadPeers, uploads } from './pageUploads';
import { onCaptureError, startMeeting, stopMeeting, type CaptureErrorPayload, type CurrentCapture, type Phase, type RecorderIO } from './recorder';
import { useLiveSpeakers, type LiveSpeakers } from './useLiveSpeakers';
import type { MeetingPurpose } from './useMeetingPurpose';
import { useAlive, useCurrent, useLatest } from './useLatest';

export interface RecorderDeps {
  email: { current: string };
  setError(text: string | null): void;
  refreshList(): Promise<void>;
  purpose: MeetingPurpose;
  /** Opens a meeting's recap (asked for from outside the screen). */
  open(id: string): void;
}

export interface Recorder {
  phase: Phase;
  /** The meeting whose speakers are being identified after the stop. */
  identifying: string | null;
  announcement: string;
  speakers: LiveSpeakers;
  io: { current: RecorderIO };
  start(): void;
  stop(): void;
}

export function useRecorder({ email, setError, refreshList, purpose, open }: RecorderDeps): Recorder {
  const [phase, setPhase, phaseRef] = useLatest<Phase>('idle');
  const [identifying, setIdentifying] = useState<string | null>(null);
  const captureRef = useRef<CurrentCapture | null>(null);
  const alive = useAlive();
  const speakers = useLiveSpeakers(phase);
  const openRef = useCurrent(open);

  const io = useCurrent<RecorderIO>({
    email: () => email.current,
    session: (): Session | null => hostedPage.currentSession(),
    freshSession: () => getValidSession(),
    setError,
    setPhase,
    capture: () => captureRef.current,
    setCapture: (c) => {
      captureRef.current = c;
    },
    resetForStart: () => {
      speakers.resetGuesses();
      purpose.resetName();
    },
    liveNames: () => speakers.namesRef.current,
    takePendingName: purpose.takePendingName,
    purpose: () => purpose.purposeRef.current,
    userId: () => purpose.userIdRef.current,
    coach: () => purpose.coachRef.current,
    refreshList,
    clearLive: speakers.clear,
    setIdentifying: (id) => alive.current && setIdentifying(id),
    uploads: uploads(),
    peers: uploadPeers,
  });

  // A second press while a flow runs does nothing.
  const start = useMemo(() => oneAtATime(() => startMeeting(io.current)), []);
  const stop = useMemo(() => oneAtATime(() => stopMeeting(io.current)), []);

  useEffect(() => {
    const unlisten = safeListen<CaptureErrorPayload>('capture-error', (e) => onCaptureError(io.current, e.payload));
    const unregister = registerMeetingRecorderHooks({
      start: () => {
        if (phaseRef.current === 'idle') void start();
      },
      stop: () => {
        if (phaseRef.current === 'capturing') void stop();
      },
      open: (id) => openRef.current(id),
    });
    return () => {
      unlisten();
      unregister();
      setMeetingRecorderState('idle');
    };
  }, []);

  const announcement = usePhaseAnnouncement(phase);
  return { phase, identifying, announcement, speakers, io, start: () => void start(), stop: () => void stop() };
}

/** Said through the live region: a recording starts, stops, and is transcribed. */
function usePhaseAnnouncement(phase: Phase): string {
  const [announcement, setAnnouncement] = useState('');
  const lastPhase = useRef<Phase>('idle');
  useEffect(() => {
    setMeetingRecorderState(phase);
    const before = lastPhase.current;
    lastPhase.current = phase;
    if (phase === 'capturing' && before !== 'capturing') setAnnouncement('Recording started.');
    else if (before === 'capturing') setAnnouncement(phase === 'transcribing' ? 'Recording stopped. Transcribing the recording.' : 'Recording stopped.');
    else if (before === 'transcribing' && phase === 'idle') setAnnouncement('Transcription finished.');
  }, [phase]);
  return announcement;
}
