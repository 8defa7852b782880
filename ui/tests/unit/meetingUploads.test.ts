// One hosted row per local meeting, against the stand-in's tables.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMeetingUploads, type UploadPeers } from '../../src/main/meetings/uploads';
import type { MeetingFull } from '../../src/main/meetings/model';
import { createHostedPage, type HostedPage } from '../../src/ui/hosted';
import { start, type Standin } from './standin';

let s: Standin;
let page: HostedPage;
let userId: string;
const email = 'uploads@example.test';

beforeAll(async () => {
  s = await start();
  page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
  const minted = s.mintSession(email, { expiresIn: 3600 });
  await page.adoptSession(minted.access_token, minted.refresh_token);
  userId = minted.user.id;
});
afterAll(() => s.close());
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const peersOf = (p: HostedPage): UploadPeers => ({ page: p, backendUrl: () => s.url, fetch: (...a) => fetch(...a) });
const record = (id: string, extra: Partial<MeetingFull> = {}): MeetingFull => ({
  meeting_id: id,
  title: 'Weekly',
  transcript: 'Hello there.',
  duration_secs: 61.6,
  timestamp: '2026-03-11T09:30:00Z',
  utterances: [{ speaker: 2, text: 'Hello there.', start: 0, end: 1 }],
  speaker_names: {},
  ...extra,
});
const rowsFor = (localId: string) => s.rows('meetings').filter((r) => r.source_local_id === localId);

describe('ensureMeetingUploaded', () => {
  it.each([
    { first: 'the stop flow', stopInserts: true },
    { first: 'the recap', stopInserts: false },
  ])('$first first, the other at once: one row, one id', async ({ stopInserts }) => {
    const uploads = createMeetingUploads(peersOf(page));
    const errors: string[] = [];
    const localId = `race-${stopInserts}`;
    const rec = record(localId, { timestamp: stopInserts ? '2026-03-11T09:30:00Z' : '2026-03-11T09:31:00Z' });
    const stop = () => uploads.uploadAfterStop(localId, rec, userId);
    const recap = () => uploads.ensureMeetingUploaded(localId, rec, email, (t) => errors.push(t));
    const [afterStop, fromRecap] = stopInserts ? await Promise.all([stop(), recap()]) : (await Promise.all([recap(), stop()])).reverse();
    const rows = rowsFor(localId);
    expect(rows).toHaveLength(1);
    expect(afterStop).toEqual({ hostedId: rows[0].id, inserted: stopInserts });
    expect(fromRecap).toBe(rows[0].id);
    expect(errors).toEqual([]);
    expect(rows[0]).toMatchObject({ source: 'app', duration_seconds: 62, speakers: { '2': 'Speaker 2' }, processing_status: 'pending' });
  });

  it('finds an earlier upload by its local id, or by capture time and rounded duration (and writes the local id into it)', async () => {
    const [byLocal] = s.insertRows('meetings', { user_id: userId, title: 'a', source_local_id: 'known-1', captured_at: '2026-01-01T00:00:00.000Z', duration_seconds: 5 });
    const [byTime] = s.insertRows('meetings', { user_id: userId, title: 'b', source_local_id: null, captured_at: '2026-02-02T10:00:00.000Z', duration_seconds: 62 });
    const uploads = createMeetingUploads(peersOf(page));
    const noError = (t: string) => expect.fail(t);
    expect(await uploads.ensureMeetingUploaded('known-1', record('known-1'), email, noError)).toBe(byLocal.id);
    expect(await uploads.ensureMeetingUploaded('late-1', record('late-1', { timestamp: '2026-02-02T10:00:00Z', duration_secs: 61.7 }), email, noError)).toBe(byTime.id);
    expect(s.rows('meetings').find((r) => r.id === byTime.id)?.source_local_id).toBe('late-1');
    expect(uploads.uploadedIds.get('late-1')).toBe(byTime.id);
    expect(s.rows('meetings').filter((r) => r.user_id === userId && ['known-1', 'late-1'].includes(String(r.source_local_id)))).toHaveLength(2);
  });

  it.each([
    { name: 'signed out', signedIn: false, fail: false, want: 'Please sign in to sync this meeting' },
    { name: 'the insert fails', signedIn: true, fail: true, want: 'Failed to upload meeting — check your connection' },
  ])('$name: "$want" and no id', async ({ signedIn, fail, want }) => {
    const p = signedIn ? page : createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    if (fail) s.failNext('/rest/v1/meetings', 403, { message: 'new row violates row-level security policy' }, 1, 'POST');
    const errors: string[] = [];
    const localId = `fail-${signedIn}`;
    expect(await createMeetingUploads(peersOf(p)).ensureMeetingUploaded(localId, record(localId, { timestamp: '2025-05-05T05:05:05Z' }), email, (t) => errors.push(t))).toBeNull();
    expect(errors).toEqual([want]);
    expect(rowsFor(localId)).toHaveLength(0);
  });
});
