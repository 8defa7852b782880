// @vitest-environment happy-dom
// The recording flows against the shell's command table (a fake bridge that
// answers like the native side) and, for the upload and speaker
// identification, the stand-in's tables and backend routes.
import type { Session } from '@supabase/supabase-js';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { meetingRoutes } from '../../../tools/standin/meeting.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import type { CurrentCapture, Phase, RecorderIO } from '../../src/main/meetings/recorder';
import { createHostedPage, type HostedPage } from '../../src/ui/hosted';
import { fakeInternals } from './fakeInternals';

type Recorder = typeof import('../../src/main/meetings/recorder');
type Uploads = typeof import('../../src/main/meetings/uploads');

let fake: ReturnType<typeof fakeInternals>;
let recorder: Recorder;
let uploadsMod: Uploads;

async function install(answers: Record<string, (args: unknown) => unknown>) {
  vi.resetModules();
  fake = fakeInternals({ frontend_log: () => null, ...answers });
  (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__ = fake.internals;
  recorder = await import('../../src/main/meetings/recorder');
  uploadsMod = await import('../../src/main/meetings/uploads');
}

/** The screen's state as the flows see it. */
function screenState(page: HostedPage | null, o: { session?: Session | null; liveNames?: Record<string, string>; pendingName?: string; purpose?: string; userId?: string | null } = {}) {
  const st = {
    phase: 'idle' as Phase,
    phases: [] as Phase[],
    error: null as string | null,
    capture: null as CurrentCapture | null,
    liveNames: { ...(o.liveNames ?? {}) },
    pendingName: o.pendingName ?? '',
    cleared: false,
    identifying: [] as (string | null)[],
    refreshes: 0,
    resets: 0,
  };
  const peers = { page: page as HostedPage, backendUrl: () => standinUrl, fetch: (...a: Parameters<typeof fetch>) => fetch(...a) };
  const io: RecorderIO = {
    email: () => 'rec@example.test',
    session: () => (o.session === undefined ? page?.currentSession() ?? null : o.session),
    freshSession: async () => (o.session === undefined ? page?.currentSession() ?? null : o.session),
    setError: (t) => (st.error = t),
    setPhase: (p) => {
      st.phase = p;
      st.phases.push(p);
    },
    capture: () => st.capture,
    setCapture: (c) => (st.capture = c),
    resetForStart: () => st.resets++,
    liveNames: () => st.liveNames,
    takePendingName: () => {
      const n = st.pendingName;
      st.pendingName = '';
      return n;
    },
    purpose: () => o.purpose ?? '',
    userId: () => o.userId ?? null,
    coach: () => ({ profession: 'Engineer', about_me: '' }),
    refreshList: async () => {
      st.refreshes++;
      await fake.internals.invoke('get_meetings');
    },
    clearLive: () => {
      st.liveNames = {};
      st.cleared = true;
    },
    setIdentifying: (id) => st.identifying.push(id),
    uploads: uploadsMod.createMeetingUploads(peers),
    peers,
  };
  return { st, io };
}

let standinUrl = 'http://127.0.0.1:9';
const fakeSession = { access_token: 'tok' } as Session;
const stopped = { meeting_id: 'm1', wav_path: '/d/m1.wav', candidate_wav_path: '/d/candidate-a.wav', duration_secs: 30 };
const u = (speaker: number, start: number) => ({ speaker, text: `s${speaker}`, start, end: start + 3 });
const names = () => fake.calls.map((c) => c.cmd);

afterEach(() => {
  vi.useRealTimers();
  delete (window as unknown as { __QBK_INTERNALS__?: unknown }).__QBK_INTERNALS__;
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('stop and processing', () => {
  it('renames, then speaker names (typed beats suggested), list, clips, and only then the files are deleted', async () => {
    await install({
      stop_meeting_capture: () => stopped,
      transcribe_meeting: () => ({
        meeting_id: 'm1',
        capture_audio_path: '/d/mix-m1.wav',
        summary_error: 'Summarization failed (500)',
        suggested_speaker_names: { '0': 'Server Zero', '1': 'Server One' },
        utterances: [u(0, 0), u(1, 4)],
      }),
      rename_meeting: () => null,
      rename_speaker: () => null,
      get_meetings: () => [],
      get_meeting: () => ({ meeting_id: 'm1' }),
      extract_speaker_clips: () => [],
      cleanup_meeting_wav: () => null,
    });
    const { st, io } = screenState(null, { session: fakeSession, liveNames: { '0': 'Typed' }, pendingName: 'Budget review' });
    st.capture = { meetingId: 'm1', wavPath: '', durationSecs: 0 };
    await recorder.stopMeeting(io);
    // The detached upload (get_meeting, then a list refresh of its own) runs beside the tail.
    const seq = names().filter((n) => n !== 'get_meeting' && n !== 'frontend_log');
    expect(seq.slice(0, 10)).toEqual([
      'stop_meeting_capture',
      'transcribe_meeting',
      'rename_meeting',
      'rename_speaker',
      'rename_speaker',
      'get_meetings',
      'extract_speaker_clips',
      'cleanup_meeting_wav',
      'cleanup_meeting_wav',
      'cleanup_meeting_wav',
    ]);
    const args = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args('stop_meeting_capture')).toEqual([{ captureId: 'm1' }]);
    expect(args('transcribe_meeting')).toEqual([
      { meetingId: 'm1', wavPath: '/d/m1.wav', candidateWavPath: '/d/candidate-a.wav', durationSecs: 30, email: 'rec@example.test', token: 'tok' },
    ]);
    expect(args('rename_meeting')).toEqual([{ meetingId: 'm1', newTitle: 'Budget review' }]);
    expect(args('rename_speaker')).toEqual([
      { meetingId: 'm1', speakerId: '0', newName: 'Typed' },
      { meetingId: 'm1', speakerId: '1', newName: 'Server One' },
    ]);
    expect(args('extract_speaker_clips')).toEqual([{ wavPath: '/d/mix-m1.wav', utterances: [u(0, 0), u(1, 4)] }]);
    expect(args('cleanup_meeting_wav').map((a) => (a as { wavPath: string }).wavPath)).toEqual(['/d/m1.wav', '/d/candidate-a.wav', '/d/mix-m1.wav']);
    expect(st.error).toBe('Your transcript was saved, but the summary could not be generated.');
    expect(st.phases).toEqual(['transcribing', 'idle']);
    expect(st.cleared).toBe(true);
    expect(st.pendingName).toBe('');
  });

  it('without a microphone track candidateWavPath is null; one speaker extracts no clips', async () => {
    await install({
      stop_meeting_capture: () => ({ ...stopped, candidate_wav_path: null }),
      transcribe_meeting: () => ({ meeting_id: 'm1', utterances: [u(0, 0), u(0, 5)] }),
      get_meetings: () => [],
      get_meeting: () => ({ meeting_id: 'm1' }),
      cleanup_meeting_wav: () => null,
    });
    const { st, io } = screenState(null, { session: fakeSession });
    await recorder.stopMeeting(io);
    expect(fake.calls.find((c) => c.cmd === 'transcribe_meeting')?.args).toMatchObject({ candidateWavPath: null });
    expect(names()).not.toContain('extract_speaker_clips');
    expect(fake.calls.filter((c) => c.cmd === 'cleanup_meeting_wav').map((c) => c.args)).toEqual([{ wavPath: '/d/m1.wav' }]);
    expect(st.error).toBeNull();
  });

  it('a transcription past 300 s shows the wait text, refreshes the list and keeps the files', async () => {
    vi.useFakeTimers();
    await install({
      stop_meeting_capture: () => stopped,
      transcribe_meeting: () => new Promise(() => {}),
      get_meetings: () => [],
      cleanup_meeting_wav: () => null,
    });
    const { st, io } = screenState(null, { session: fakeSession });
    const done = recorder.stopMeeting(io);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(st.phase).toBe('transcribing');
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(st.error).toBe('Processing is taking longer than expected. Your recording is saved — check back in a moment.');
    expect(st.refreshes).toBe(1);
    expect(names()).not.toContain('cleanup_meeting_wav');
    expect(st.phase).toBe('idle');
  });

  it.each([
    { name: 'the stop fails', answers: { stop_meeting_capture: () => { throw new Error('This capture has already ended'); } }, session: fakeSession, want: 'This capture has already ended', phases: ['idle'] },
    { name: 'no session', answers: { stop_meeting_capture: () => stopped }, session: null, want: 'Session expired — please sign in again', phases: ['transcribing', 'idle'] },
    {
      name: 'the transcription fails',
      answers: { stop_meeting_capture: () => stopped, transcribe_meeting: () => { throw new Error('No speech detected. Your recording has been kept locally for recovery.'); } },
      session: fakeSession,
      want: 'No speech detected. Your recording has been kept locally for recovery.',
      phases: ['transcribing', 'idle'],
    },
  ])('$name: its text, phase idle, files kept', async ({ answers, session, want, phases }) => {
    await install({ ...(answers as Record<string, (a: unknown) => unknown>), cleanup_meeting_wav: () => null });
    const { st, io } = screenState(null, { session });
    await recorder.stopMeeting(io);
    expect(st.error).toBe(want);
    expect(st.phases).toEqual(phases);
    expect(names()).not.toContain('cleanup_meeting_wav');
  });
});

describe('a recording the library kept without its transcript', () => {
  const keptRecord = {
    meeting_id: 'k1',
    title: 'Budget review',
    transcription_status: 'not_transcribed',
    transcription_error: 'Could not connect to server — check your connection',
    capture_audio_path: '/d/k1.wav',
    candidate_wav_path: '/d/candidate-b.wav',
    duration_secs: 42,
  };

  it('is transcribed from its kept tracks, which are removed once it is saved', async () => {
    await install({
      get_meeting: () => keptRecord,
      transcribe_meeting: () => ({ meeting_id: 'k1', capture_audio_path: '/d/mix-k1.wav', utterances: [u(0, 0)] }),
      get_meetings: () => [],
      cleanup_meeting_wav: () => null,
    });
    const { st, io } = screenState(null, { session: fakeSession, pendingName: 'typed during another meeting' });
    await recorder.transcribeKept(io, 'k1');
    const args = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(args('transcribe_meeting')).toEqual([
      { meetingId: 'k1', wavPath: '/d/k1.wav', candidateWavPath: '/d/candidate-b.wav', durationSecs: 42, email: 'rec@example.test', token: 'tok' },
    ]);
    expect(args('rename_meeting')).toEqual([]);
    expect(st.pendingName).toBe('typed during another meeting');
    expect(args('cleanup_meeting_wav').map((a) => (a as { wavPath: string }).wavPath)).toEqual(['/d/k1.wav', '/d/candidate-b.wav', '/d/mix-k1.wav']);
    expect(st.phases).toEqual(['transcribing', 'idle']);
    expect(st.error).toBeNull();
  });

  it('a failed attempt says why, keeps the tracks and refreshes the list; a transcribed one is not sent again', async () => {
    await install({
      get_meeting: () => keptRecord,
      transcribe_meeting: () => {
        throw new Error('Could not connect to server — check your connection');
      },
      get_meetings: () => [],
      cleanup_meeting_wav: () => null,
    });
    const { st, io } = screenState(null, { session: fakeSession });
    await recorder.transcribeKept(io, 'k1');
    expect(st.error).toBe('Could not connect to server — check your connection');
    expect(st.phases).toEqual(['transcribing', 'idle']);
    expect(st.refreshes).toBe(1);
    expect(names()).not.toContain('cleanup_meeting_wav');

    await install({ get_meeting: () => ({ ...keptRecord, transcription_status: undefined }), get_meetings: () => [] });
    const again = screenState(null, { session: fakeSession });
    await recorder.transcribeKept(again.io, 'k1');
    expect(names()).not.toContain('transcribe_meeting');
    expect(again.st.refreshes).toBe(1);
  });

  it('a transcription that fails right after the stop names the kept recording as typed', async () => {
    await install({
      stop_meeting_capture: () => stopped,
      transcribe_meeting: () => {
        throw new Error('Could not connect to server — check your connection');
      },
      rename_meeting: () => null,
      get_meetings: () => [],
    });
    const { st, io } = screenState(null, { session: fakeSession, pendingName: 'Budget review' });
    await recorder.stopMeeting(io);
    expect(fake.calls.filter((c) => c.cmd === 'rename_meeting').map((c) => c.args)).toEqual([{ meetingId: 'm1', newTitle: 'Budget review' }]);
    expect(st.pendingName).toBe('');
    expect(st.refreshes).toBe(1);
  });
});

describe('start and capture failures', () => {
  it('a failed start undoes only its own capture, never one that took its place', async () => {
    let verify!: (ok: boolean) => void;
    await install({
      start_meeting_capture: () => 'cap-own',
      verify_capture_ready: () => new Promise((resolve, reject) => (verify = (ok) => (ok ? resolve(null) : reject(new Error('Microphone state unavailable'))))),
      stop_meeting_capture: () => stopped,
    });
    const { st, io } = screenState(null, { session: fakeSession });
    const starting = recorder.startMeeting(io);
    await vi.waitFor(() => expect(verify).toBeTypeOf('function'));
    st.capture = { meetingId: 'cap-other', wavPath: '', durationSecs: 0 };
    verify(false);
    await starting;
    expect(fake.calls.filter((c) => c.cmd === 'stop_meeting_capture').map((c) => c.args)).toEqual([{ captureId: 'cap-own' }]);
    expect(st.capture).toEqual({ meetingId: 'cap-other', wavPath: '', durationSecs: 0 });
  });

  it('a failed readiness check stops the capture it started and shows its text', async () => {
    await install({
      start_meeting_capture: () => 'cap-1',
      verify_capture_ready: () => {
        throw new Error('Microphone state unavailable');
      },
      stop_meeting_capture: () => stopped,
    });
    const { st, io } = screenState(null, { session: fakeSession });
    await recorder.startMeeting(io);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['start_meeting_capture', { deviceIndex: null, email: 'rec@example.test', token: 'tok' }],
      ['verify_capture_ready', { captureId: 'cap-1' }],
      ['stop_meeting_capture', { captureId: 'cap-1' }],
    ]);
    expect(st.error).toBe('Microphone state unavailable');
    expect(st.capture).toBeNull();
    expect(st.phases).toEqual([]);
  });

  it('a capture failure during the readiness check fails the start; other capture ids are ignored', async () => {
    let verify!: () => void;
    await install({
      start_meeting_capture: () => 'cap-2',
      verify_capture_ready: () => new Promise<null>((r) => (verify = () => r(null))),
      stop_meeting_capture: () => stopped,
    });
    const { st, io } = screenState(null, { session: null });
    const starting = recorder.startMeeting(io);
    await vi.waitFor(() => expect(verify).toBeTypeOf('function'));
    recorder.onCaptureError(io, { capture_id: 'dictation', code: 'microphone_failed', message: 'ignored' });
    expect(st.error).toBeNull();
    recorder.onCaptureError(io, { capture_id: 'cap-2', code: 'system_audio_failed', message: 'System audio device stopped responding. Reconnect it and retry: gone' });
    expect(st.error).toBe('System audio device stopped responding. Reconnect it and retry: gone');
    verify();
    await starting;
    expect(st.error).toBe('Capture stopped during startup. Please retry.');
    expect(st.phases).toEqual(['idle']);
    expect(fake.calls.filter((c) => c.cmd === 'start_meeting_capture')[0].args).toMatchObject({ token: '' });
  });

  it('a capture failure while recording: message shown, capture stopped, nothing transcribed', async () => {
    await install({ stop_meeting_capture: () => stopped });
    const { st, io } = screenState(null, { session: fakeSession });
    st.capture = { meetingId: 'cap-3', wavPath: '', durationSecs: 0 };
    st.phase = 'capturing';
    recorder.onCaptureError(io, { capture_id: 'cap-3', code: 'system_audio_failed', message: 'Sink gone' });
    expect(st).toMatchObject({ error: 'Sink gone', phase: 'idle', capture: null });
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([['stop_meeting_capture', { captureId: 'cap-3' }]]);
  });
});

describe('upload and speaker identification, against the stand-in', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let s: any;
  let page: HostedPage;
  beforeAll(async () => {
    s = await startStandin({ port: 0, mount: [meetingRoutes({ processDelayMs: 50 })] });
    standinUrl = s.url;
    page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    const minted = s.mintSession('rec@example.test', { expiresIn: 3600 });
    await page.adoptSession(minted.access_token, minted.refresh_token);
    s.insertRows('tolvaring_accounts', { user_id: minted.user.id });
  });
  afterAll(() => s.close());

  it('uploads the meeting, asks for processing, applies confirmed names and patches the hosted speakers', async () => {
    const saved: Record<string, string> = {};
    await install({
      get_meeting: () => ({
        meeting_id: 'local-9',
        title: 'Sync',
        transcript: 'a b',
        duration_secs: 12,
        timestamp: '2026-03-12T08:00:00Z',
        utterances: [u(0, 0), u(1, 4)],
        speaker_names: { ...saved },
      }),
      rename_speaker: (a) => {
        const { speakerId, newName } = a as { speakerId: string; newName: string };
        saved[speakerId] = newName;
        return null;
      },
      get_meetings: () => [],
    });
    await fetch(`${s.url}/__standin/meeting-processing`, { method: 'POST', body: JSON.stringify({ speaker_names: { '1': 'Bea' } }) });
    const { st, io } = screenState(page, { purpose: 'Weekly sync', userId: null });
    await recorder.uploadAndIdentify(io, 'local-9', [{ speaker_id: 0, audio_b64: 'AA==' }, { speaker_id: 1, audio_b64: 'AQ==' }], 'Weekly sync');
    const row = s.rows('meetings').find((r: { source_local_id: string }) => r.source_local_id === 'local-9');
    expect(row).toBeTruthy();
    expect(io.uploads.uploadedIds.get('local-9')).toBe(row.id);
    const embed = s.meetingRequests.find((r: { path: string }) => r.path === '/api/meeting/speaker-embed');
    expect(embed).toEqual({ path: '/api/meeting/speaker-embed', meeting_id: 'local-9', speakers: [0, 1] });
    expect(saved).toEqual({ '1': 'Bea' });
    expect(row.speakers).toEqual({ '0': 'Speaker 0', '1': 'Bea' });
    await vi.waitFor(() => expect(row.captured_role).toBe('Weekly sync'));
    expect(s.meetingRequests.filter((r: { path: string }) => r.path === '/api/meeting/process-async')).toEqual([{ path: '/api/meeting/process-async', meeting_id: row.id }]);
    expect(st.identifying).toEqual(['local-9', null]);
  });

  it('a failing identification request is only logged', async () => {
    await install({ get_meeting: () => ({ meeting_id: 'local-10', transcript: 'x', timestamp: '2026-03-12T09:00:00Z', duration_secs: 3 }), get_meetings: () => [] });
    s.failNext('/api/meeting/speaker-embed', 503, { error: 'busy' });
    const { st, io } = screenState(page);
    await recorder.uploadAndIdentify(io, 'local-10', [{ speaker_id: 0, audio_b64: 'AA==' }], '');
    expect(st.error).toBeNull();
    const logged = fake.calls.filter((c) => c.cmd === 'frontend_log').map((c) => (c.args as { message: string }).message);
    expect(logged).toContain('[speaker-embed] request failed: {"status":503,"body":"{\\"error\\":\\"busy\\"}"}');
    expect(st.identifying).toEqual(['local-10', null]);
  });
});

describe('the recorder store', () => {
  it('each change is a new record with startedAt only while capturing; an equal state notifies nobody', async () => {
    vi.resetModules();
    const store = await import('../../src/main/meetingRecorderStore');
    const seen: unknown[] = [];
    const off = store.subscribeMeetingRecorder(() => seen.push(store.meetingRecorderRecord()));
    store.setMeetingRecorderState('capturing', () => 1000);
    const capturing = store.meetingRecorderRecord();
    store.setMeetingRecorderState('capturing', () => 2000);
    store.setMeetingRecorderState('transcribing', () => 3000);
    store.setMeetingRecorderState('idle', () => 4000);
    off();
    store.setMeetingRecorderState('capturing', () => 5000);
    expect(seen).toEqual([
      { state: 'capturing', startedAt: 1000 },
      { state: 'transcribing', startedAt: null },
      { state: 'idle', startedAt: null },
    ]);
    expect(seen[0]).toBe(capturing);
  });

  it('hooks of an unmounted screen stay removed when a newer screen registered meanwhile', async () => {
    vi.resetModules();
    const store = await import('../../src/main/meetingRecorderStore');
    const calls: string[] = [];
    const offOld = store.registerMeetingRecorderHooks({ start: () => calls.push('old'), stop: () => {}, open: () => {} });
    store.registerMeetingRecorderHooks({ start: () => calls.push('new'), stop: () => {}, open: () => {} });
    offOld();
    store.requestMeetingStart();
    expect(calls).toEqual(['new']);
  });
});
