// The hosted copy of local meetings: one `meetings` row per local meeting.
// The stop flow's upload and the recap's ensureMeetingUploaded share one
// flight per meeting, so a recap opened while the stop flow still uploads
// waits for that upload instead of inserting a second row.
import { errorText } from '../../shell';
import { findUploadedMeetingId, hostedPage, uploadMeeting, type HostedPage } from '../../ui';
import { completeSpeakerNames, type MeetingFull } from './model';

export interface UploadPeers {
  page: HostedPage;
  backendUrl: () => string;
  fetch: typeof fetch;
}

export const defaultUploadPeers = (backendUrl: () => string): UploadPeers => ({ page: hostedPage, backendUrl, fetch: (...a) => fetch(...a) });

/** The row a local meeting record becomes (source "app", keyed by the local id). */
export function meetingUpload(localId: string, m: MeetingFull) {
  return {
    title: m.title,
    transcript: m.transcript ?? '',
    speakers: completeSpeakerNames(m.speaker_names, m.utterances),
    duration_seconds: m.duration_secs,
    captured_at: m.timestamp,
    summary: m.summary,
    key_decisions: m.key_decisions,
    action_items: m.action_items,
    utterances: m.utterances,
    language: m.language,
    source: 'app',
    source_local_id: localId,
  };
}

/** POST a backend meeting path with the user's credentials; the reply, or null when the request could not be sent. */
export async function postMeetingBackend(
  peers: UploadPeers,
  path: string,
  email: string,
  token: string,
  body: unknown,
  extraHeaders: Record<string, string> = {},
): Promise<Response | null> {
  try {
    return await peers.fetch(`${peers.backendUrl()}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Email': email, 'X-Token': token, ...extraHeaders },
      body: JSON.stringify(body),
    });
  } catch (e) {
    console.warn(`[meeting] ${path} failed:`, errorText(e));
    return null;
  }
}

/** Asks the backend to write the recap sections of a hosted meeting; not waited on by callers that need not. */
export async function requestProcessing(peers: UploadPeers, email: string, hostedId: string): Promise<void> {
  const token = peers.page.currentSession()?.access_token ?? '';
  await postMeetingBackend(peers, '/api/meeting/process-async', email, token, { meeting_id: hostedId });
}

export interface MeetingUploads {
  /** Local meeting id → hosted row id, of every upload or lookup that found one. */
  readonly uploadedIds: Map<string, string>;
  /**
   * The hosted id of a local meeting: remembered, found, or uploaded now.
   * Sets the error text (through onError) when it gives none.
   */
  ensureMeetingUploaded(localId: string, record: MeetingFull, email: string, onError: (text: string) => void): Promise<string | null>;
  /**
   * The stop flow's upload: inserts the meeting unless it is already
   * uploaded or being uploaded. Answers the hosted id and whether this call
   * inserted it (then the caller asks for processing).
   */
  uploadAfterStop(localId: string, record: MeetingFull, userId: string): Promise<{ hostedId: string | null; inserted: boolean }>;
}

export function createMeetingUploads(peers: UploadPeers): MeetingUploads {
  const uploadedIds = new Map<string, string>();
  const flights = new Map<string, Promise<string | null>>();

  // One flight per local meeting: a second caller gets the running one.
  const flight = (localId: string, run: () => Promise<string | null>): { promise: Promise<string | null>; joined: boolean } => {
    const running = flights.get(localId);
    if (running) return { promise: running, joined: true };
    const promise = run()
      .then((id) => {
        if (id) uploadedIds.set(localId, id);
        return id;
      })
      .finally(() => flights.delete(localId));
    flights.set(localId, promise);
    return { promise, joined: false };
  };

  return {
    uploadedIds,
    async ensureMeetingUploaded(localId, record, email, onError) {
      try {
        const known = uploadedIds.get(localId);
        if (known) return known;
        const user = peers.page.currentSession()?.user;
        if (!user) {
          onError('Please sign in to sync this meeting');
          return null;
        }
        let insertedHere = false;
        const { promise } = flight(localId, async () => {
          const found = await findUploadedMeetingId(
            user.id,
            localId,
            { capturedAt: record.timestamp ?? '', durationSecs: Number(record.duration_secs) || 0 },
            peers.page.client,
          );
          if (found) return found;
          const id = await uploadMeeting(user.id, meetingUpload(localId, record), peers.page.client);
          insertedHere = id !== null;
          return id;
        });
        const id = await promise;
        if (!id) {
          onError('Failed to upload meeting — check your connection');
          return null;
        }
        if (insertedHere) void requestProcessing(peers, email, id);
        return id;
      } catch (e) {
        console.error('[ensureMeetingUploaded]', errorText(e));
        onError('Failed to upload meeting');
        return null;
      }
    },
    async uploadAfterStop(localId, record, userId) {
      const known = uploadedIds.get(localId);
      if (known) return { hostedId: known, inserted: false };
      const { promise, joined } = flight(localId, () => uploadMeeting(userId, meetingUpload(localId, record), peers.page.client));
      const hostedId = await promise;
      return { hostedId, inserted: !joined && hostedId !== null };
    },
  };
}
