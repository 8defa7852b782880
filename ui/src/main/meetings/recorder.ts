// The recording side of the meetings screen as plain async flows: start,
// capture failure, stop and processing, and the detached upload with speaker
// identification. The screen hands in its state through RecorderIO; the
// flows talk to the native side through `command` and to the hosted service
// through the page's client.
import type { Session } from '@supabase/supabase-js';
import { command, errorText, frontendLog } from '../../shell';
import { attachMeetingCaptureContext, patchMeetingSpeakers, saveLastMeetingContext } from '../../ui';
import { completeSpeakerNames, distinctSpeakers, failureText, type Utterance } from './model';
import { postMeetingBackend, requestProcessing, type MeetingUploads, type UploadPeers } from './uploads';

export type Phase = 'idle' | 'capturing' | 'transcribing';

export interface CurrentCapture {
  meetingId: string;
  wavPath: string;
  durationSecs: number;
}

export const TRANSCRIBE_LIMIT_MS = 300_000;

export const TEXTS = {
  startFailed: 'Failed to start capture',
  startupStopped: 'Capture stopped during startup. Please retry.',
  stopFailed: 'Failed to stop capture',
  sessionExpired: 'Session expired — please sign in again',
  summaryFailed: 'Your transcript was saved, but the summary could not be generated.',
  slow: 'Processing is taking longer than expected. Your recording is saved — check back in a moment.',
  transcribeFailed: 'Transcription failed',
} as const;

export interface RecorderIO {
  email(): string;
  /** The current session, not refreshed. */
  session(): Session | null;
  /** The session, refreshed first when it is about to expire. */
  freshSession(): Promise<Session | null>;
  setError(text: string | null): void;
  setPhase(p: Phase): void;
  capture(): CurrentCapture | null;
  setCapture(c: CurrentCapture | null): void;
  /** Called when a start succeeded: name guesses reset, pending name cleared, name saved false. */
  resetForStart(): void;
  liveNames(): Record<string, string>;
  /** The pending meeting name, cleared. */
  takePendingName(): string;
  purpose(): string;
  userId(): string | null;
  coach(): { profession: string; about_me: string };
  refreshList(): Promise<void>;
  /** Empties the detected and active speakers and the live names. */
  clearLive(): void;
  setIdentifying(localId: string | null): void;
  uploads: MeetingUploads;
  peers: UploadPeers;
  transcribeLimitMs?: number;
}

/** Writes a line to the console and the native log. */
export function pageLog(label: string, value?: unknown): void {
  const line = value === undefined ? label : `${label} ${JSON.stringify(value)}`;
  console.log(line);
  frontendLog(line);
}

/** Start: capture, readiness check, then "capturing". */
export async function startMeeting(io: RecorderIO): Promise<void> {
  io.setError(null);
  let started: string | null = null;
  try {
    const session = await io.freshSession();
    const id = await command('start_meeting_capture', { deviceIndex: null, email: io.email(), token: session?.access_token ?? '' });
    started = id;
    io.setCapture({ meetingId: id, wavPath: '', durationSecs: 0 });
    await command('verify_capture_ready', { captureId: id });
    if (io.capture()?.meetingId !== id) throw new Error(TEXTS.startupStopped);
    io.resetForStart();
    io.setPhase('capturing');
  } catch (e) {
    // Only what this attempt started is undone: its own capture, never one
    // that another attempt or a capture failure put in its place.
    if (started !== null) {
      await command('stop_meeting_capture', { captureId: started }).catch(() => {});
      if (io.capture()?.meetingId === started) io.setCapture(null);
    }
    io.setError(failureText(e, TEXTS.startFailed));
  }
}

export interface CaptureErrorPayload {
  capture_id: string;
  code: string;
  message: string;
}

/** A capture failure of the current capture: message shown, capture stopped, the recording kept in the library. */
export function onCaptureError(io: RecorderIO, payload: CaptureErrorPayload): void {
  const current = io.capture();
  if (!current || !payload || payload.capture_id !== current.meetingId) return;
  io.setError(payload.message);
  io.setPhase('idle');
  // Once stopped, the library keeps the recording: the list shows it.
  command('stop_meeting_capture', { captureId: current.meetingId })
    .catch((e) => console.warn('[meeting] stop after capture error failed:', errorText(e)))
    .finally(() => void io.refreshList().catch(() => {}));
  io.setCapture(null);
}

const settleAll = (list: Promise<unknown>[]) => Promise.allSettled(list);

/** The tracks of one recording, as the stop gives them or a kept recording names them. */
export interface Recording {
  meetingId: string;
  wavPath: string;
  candidateWavPath: string | null;
  durationSecs: number;
}

/** Stop and processing; the upload and identification run detached afterwards. */
export async function stopMeeting(io: RecorderIO): Promise<void> {
  io.setError(null);
  const current = io.capture();
  let stopped;
  try {
    stopped = await command('stop_meeting_capture', { captureId: current?.meetingId ?? null });
  } catch (e) {
    io.setError(failureText(e, TEXTS.stopFailed));
    io.setPhase('idle');
    return;
  }
  io.setCapture({ meetingId: stopped.meeting_id, wavPath: stopped.wav_path, durationSecs: stopped.duration_secs });
  const recording = {
    meetingId: stopped.meeting_id,
    wavPath: stopped.wav_path,
    candidateWavPath: stopped.candidate_wav_path ? stopped.candidate_wav_path : null,
    durationSecs: stopped.duration_secs,
  };
  await processRecording(io, recording, { ...io.liveNames() }, true);
}

/**
 * Transcribes a recording the library kept without its transcript (the app
 * ended, or an earlier attempt failed), from its tracks on disk, as a stop
 * does: the meeting then replaces the kept one.
 */
export async function transcribeKept(io: RecorderIO, meetingId: string): Promise<void> {
  io.setError(null);
  let rec;
  try {
    rec = await command('get_meeting', { meetingId });
  } catch (e) {
    io.setError(failureText(e, TEXTS.transcribeFailed));
    return;
  }
  if (rec.transcription_status !== 'not_transcribed' || !rec.capture_audio_path) {
    // Already transcribed meanwhile: the list shows it.
    await io.refreshList().catch(() => {});
    return;
  }
  const recording = {
    meetingId: rec.meeting_id,
    wavPath: rec.capture_audio_path,
    candidateWavPath: rec.candidate_wav_path ? rec.candidate_wav_path : null,
    durationSecs: Number(rec.duration_secs) || 0,
  };
  await processRecording(io, recording, {}, false);
}

/**
 * The transcription of one recording and what follows it. `fromCapture`: the
 * recording just stopped, so the name typed during it is applied (also to a
 * recording that the library keeps after a failed transcription).
 */
async function processRecording(io: RecorderIO, recording: Recording, liveNames: Record<string, string>, fromCapture: boolean): Promise<void> {
  const capture = recording;
  io.setPhase('transcribing');
  const toDelete = [recording.wavPath, recording.candidateWavPath].filter((p): p is string => typeof p === 'string' && p !== '');
  let transcribed = false;

  const session = io.session();
  if (!session) {
    io.setError(TEXTS.sessionExpired);
    io.setPhase('idle');
    return;
  }

  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('processing-timeout')), io.transcribeLimitMs ?? TRANSCRIBE_LIMIT_MS);
  });
  try {
    const result = await Promise.race([
      command('transcribe_meeting', {
        meetingId: capture.meetingId,
        wavPath: capture.wavPath,
        candidateWavPath: capture.candidateWavPath,
        durationSecs: capture.durationSecs,
        email: io.email(),
        token: session.access_token,
      }),
      limit,
    ]);
    transcribed = true;
    if (result.summary_error) io.setError(TEXTS.summaryFailed);
    const recordingPath = result.capture_audio_path ? result.capture_audio_path : capture.wavPath;
    if (!toDelete.includes(recordingPath)) toDelete.push(recordingPath);
    const pendingName = fromCapture ? io.takePendingName() : '';
    if (pendingName) {
      await command('rename_meeting', { meetingId: capture.meetingId, newTitle: pendingName }).catch((e) => console.warn('[meeting] rename on save failed:', errorText(e)));
    }
    const uid = io.userId();
    const purpose = io.purpose();
    if (uid && purpose !== '') void saveLastMeetingContext(uid, purpose, io.peers.page.client);
    await settleAll(Object.entries(liveNames).map(([id, name]) => command('rename_speaker', { meetingId: capture.meetingId, speakerId: id, newName: name })));
    const suggested = result.suggested_speaker_names ?? {};
    await settleAll(
      Object.entries(suggested)
        .filter(([id]) => !(id in liveNames))
        .map(([id, name]) => command('rename_speaker', { meetingId: capture.meetingId, speakerId: id, newName: name })),
    );
    void io.refreshList();
    let clips: { speaker_id: number; audio_b64: string }[] = [];
    const utterances: Utterance[] = result.utterances ?? [];
    if (distinctSpeakers(utterances) >= 2) {
      try {
        clips = await command('extract_speaker_clips', { wavPath: recordingPath, utterances });
      } catch (e) {
        console.warn('[speaker-embed] clip extraction failed:', errorText(e));
        clips = [];
      }
    }
    void uploadAndIdentify(io, capture.meetingId, clips, purpose);
  } catch (e) {
    if (e instanceof Error && e.message === 'processing-timeout') {
      io.setError(TEXTS.slow);
      await io.refreshList().catch(() => {});
    } else {
      io.setError(failureText(e, TEXTS.transcribeFailed));
      // The library keeps the recording, to be transcribed again or deleted;
      // the name typed during the meeting goes with it.
      const pendingName = fromCapture ? io.takePendingName() : '';
      if (pendingName) {
        await command('rename_meeting', { meetingId: capture.meetingId, newTitle: pendingName }).catch((err) =>
          console.warn('[meeting] naming the kept recording failed:', errorText(err)),
        );
      }
      await io.refreshList().catch(() => {});
    }
  } finally {
    clearTimeout(timer);
  }
  if (transcribed) {
    await settleAll(
      toDelete.map((p) => command('cleanup_meeting_wav', { wavPath: p }).catch((e) => console.warn('[meeting cleanup] non-critical error:', errorText(e)))),
    );
  }
  io.clearLive();
  io.setPhase('idle');
}

interface EmbedSpeaker {
  speaker_id: number;
  name: string | null;
  suggested_name?: string | null;
  confidence?: number;
  profile_id?: string | null;
  embedding?: unknown;
}

const speakerSummary = (list: EmbedSpeaker[]) =>
  list.map((s) => ({
    speaker_id: s.speaker_id,
    name: s.name,
    suggested_name: s.suggested_name,
    confidence: typeof s.confidence === 'number' ? Math.round(s.confidence * 1000) / 1000 : s.confidence,
    profile_id: s.profile_id,
    embedding_dims: Array.isArray(s.embedding) ? s.embedding.length : 0,
  }));

/** Upload of the finished meeting and speaker identification; failures are only logged. */
export async function uploadAndIdentify(io: RecorderIO, localId: string, clips: { speaker_id: number; audio_b64: string }[], purpose: string): Promise<void> {
  const email = io.email();
  const session = io.session();
  let hostedId: string | null = null;
  try {
    const record = await command('get_meeting', { meetingId: localId });
    const user = session?.user;
    if (user) {
      const up = await io.uploads.uploadAfterStop(localId, record, user.id);
      hostedId = up.hostedId;
      if (hostedId) {
        const coach = io.coach();
        void attachMeetingCaptureContext(hostedId, coach.profession, purpose, coach.about_me, io.peers.page.client);
        if (up.inserted) void requestProcessing(io.peers, email, hostedId);
      } else {
        console.warn('[meeting upload] returned null - check RLS or auth');
      }
    }
  } catch (e) {
    console.warn('[meeting upload] failed:', errorText(e));
  }
  await io.refreshList().catch(() => {});
  if (clips.length === 0) return;
  io.setIdentifying(localId);
  try {
    const reply = await postMeetingBackend(io.peers, '/api/meeting/speaker-embed', email, session?.access_token ?? '', { speakers: clips }, { 'X-Meeting-Id': localId });
    if (!reply) throw new Error('the request could not be sent');
    if (!reply.ok) {
      const body = await reply.text().catch(() => '');
      pageLog('[speaker-embed] request failed:', { status: reply.status, body });
      return;
    }
    const json = (await reply.json()) as { success?: boolean; speakers?: unknown };
    const speakers = (Array.isArray(json.speakers) ? json.speakers : []) as EmbedSpeaker[];
    pageLog('[speaker-embed] response:', { success: json.success, speakerCount: speakers.length, speakers: speakerSummary(speakers) });
    if (json.success === true && speakers.length > 0) {
      const confirmed = speakers.filter((s) => s.name !== null && s.name !== undefined);
      if (confirmed.length === 0) {
        pageLog('[speaker-embed] no auto-confirmed speakers this meeting');
      } else {
        pageLog('[speaker-embed] auto-applying confirmed names:', speakerSummary(confirmed));
        await settleAll(confirmed.map((s) => command('rename_speaker', { meetingId: localId, speakerId: String(s.speaker_id), newName: String(s.name) })));
        if (hostedId) {
          const again = await command('get_meeting', { meetingId: localId });
          await patchMeetingSpeakers(hostedId, completeSpeakerNames(again.speaker_names, again.utterances), io.peers.page.client);
          pageLog(`[speaker-embed] patched hosted speakers for meeting ${hostedId}`);
        }
        void io.refreshList();
      }
    }
  } catch (e) {
    pageLog('[speaker-embed] non-critical error:', errorText(e));
  } finally {
    io.setIdentifying(null);
  }
}
