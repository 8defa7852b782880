import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoachingTracker } from '../../src/copilot/coaching';
import { fetchGryftEventsForRange, gryftWeekStartUtc, recordGryftEvent } from '../../src/gryft/gryftEvents';
import { createHostedPage, hydrateSessionFromNative, type HostedPage, type NativeTokens } from '../../src/ui/hosted';
import { countRequests, start, type Standin } from './standin';

let s: Standin;
let page: HostedPage;
let userId: string;

beforeAll(async () => {
  s = await start();
  page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
  const minted = s.mintSession('coach@example.test', { expiresIn: 3600 });
  await page.adoptSession(minted.access_token, minted.refresh_token);
  userId = minted.user.id;
});
afterAll(async () => {
  await s.close();
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const event = (sourceRef: string, durationSec: number, metrics: Record<string, unknown> = { turns_count: 1 }) => ({
  module: 'pravoss',
  eventType: 'interview_session',
  occurredAt: new Date('2026-03-04T09:30:00.000Z'),
  durationSec,
  metrics,
  sourceRef,
});

const rowsOf = (ref: string) => s.rows('gryft_events').filter((r) => r.source_ref === ref);

describe('recordGryftEvent', () => {
  it('recording the same session twice keeps the first row and answers "written" both times', async () => {
    expect(await recordGryftEvent(event('sess-1', 90, { turns_count: 3 }), { page })).toEqual({ status: 'written' });
    expect(await recordGryftEvent(event('sess-1', 120, { turns_count: 9 }), { page })).toEqual({ status: 'written' });
    const rows = rowsOf('sess-1');
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({
      user_id: userId,
      module: 'pravoss',
      event_type: 'interview_session',
      occurred_at: '2026-03-04T09:30:00.000Z',
      duration_sec: 90,
      metrics: { turns_count: 3 },
    });
  });

  it.each([
    [-3.4, 0],
    [59.5, 60],
    [59.49, 59],
    [0, 0],
  ])('a durationSec of %s is stored as %s', async (given, stored) => {
    const ref = `dur-${given}`;
    await recordGryftEvent(event(ref, given), { page });
    expect(rowsOf(ref)[0].duration_sec).toBe(stored);
  });

  it('takes occurredAt given as a number or a text', async () => {
    await recordGryftEvent({ ...event('ms', 1), occurredAt: Date.UTC(2026, 0, 5, 8) }, { page });
    expect(rowsOf('ms')[0].occurred_at).toBe('2026-01-05T08:00:00.000Z');
  });

  it('writes nothing without a signed-in user', async () => {
    const signedOut = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    const before = s.requests().length;
    expect(await recordGryftEvent(event('nobody', 5), { page: signedOut })).toEqual({ status: 'skipped_no_user' });
    expect(s.requests().length).toBe(before);
  });

  it('answers the service error as status "error"', async () => {
    s.failNext('/rest/v1/gryft_events', 500, { code: 'XX000', details: null, hint: null, message: 'disk full' }, 1, 'POST');
    expect(await recordGryftEvent(event('err', 5), { page })).toEqual({ status: 'error', message: 'disk full' });
  });
});

// A copilot window's page lives for the whole process: made hidden once,
// shown for each interview, hidden after it (which flushes its coaching
// turns as one event). Who is signed in is the main window's saved sign-in.
describe('the coaching sessions of a copilot window', () => {
  let saved: NativeTokens | null;
  const reader = () => createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'reader', readNativeTokens: async () => saved });
  const tracker = (page: HostedPage) => {
    let now = Date.parse('2026-03-04T09:00:00.000Z');
    const log = vi.fn();
    const t = new CoachingTracker({ now: () => (now += 1000), record: (e) => recordGryftEvent(e, { page }), log });
    return { t, log };
  };
  const interview = async (t: CoachingTracker) => {
    t.open(() => 3);
    t.markFirstChunk();
    t.close('a suggested answer', () => 3, 1);
    await t.flush('interview');
  };
  const signIn = (email: string) => {
    const minted = s.mintSession(email, { expiresIn: 3600 });
    saved = { accessToken: minted.access_token, refreshToken: minted.refresh_token };
    return minted.user.id;
  };
  const sessionsOf = (user: string) => s.rows('gryft_events').filter((r) => r.user_id === user && r.module === 'pravoss');

  it('every interview counts, though the window was made before the sign-in, and for whoever is signed in now', async () => {
    saved = null;
    const page = reader();
    expect(await hydrateSessionFromNative(page)).toBeNull();
    const { t } = tracker(page);
    const first = signIn('four-interviews@example.test');
    for (let i = 0; i < 4; i++) await interview(t);
    expect(sessionsOf(first).map((r) => (r.metrics as { turns_count: number }).turns_count)).toEqual([1, 1, 1, 1]);
    expect(new Set(sessionsOf(first).map((r) => r.source_ref)).size).toBe(4);

    // Another account on this computer: its interviews are its own.
    const second = signIn('next-account@example.test');
    await interview(t);
    expect(sessionsOf(first)).toHaveLength(4);
    expect(sessionsOf(second)).toHaveLength(1);
  });

  it('a flush that finds nobody signed in keeps its turns for the next one', async () => {
    saved = null;
    const page = reader();
    const { t, log } = tracker(page);
    await interview(t);
    const kept = t.sessionId;
    expect(log).toHaveBeenCalledWith('[pravoss-gryft] flush skipped: no signed-in user; the turns are kept for the next flush');
    expect(t.turns).toHaveLength(1);
    const user = signIn('late-sign-in@example.test');
    await interview(t);
    expect(sessionsOf(user).map((r) => [r.source_ref, (r.metrics as { turns_count: number }).turns_count])).toEqual([[kept, 2]]);
    expect(t.turns).toEqual([]);
    expect(t.sessionId).not.toBe(kept);
  });
});

describe('fetchGryftEventsForRange', () => {
  it('returns the rows in [from, to), oldest first', async () => {
    const at = (iso: string, ref: string) => ({ ...event(ref, 10), occurredAt: iso });
    await recordGryftEvent(at('2026-02-16T00:00:00.000Z', 'r-start'), { page });
    await recordGryftEvent(at('2026-02-20T12:00:00.000Z', 'r-mid'), { page });
    await recordGryftEvent(at('2026-02-17T12:00:00.000Z', 'r-early'), { page });
    await recordGryftEvent(at('2026-02-23T00:00:00.000Z', 'r-end'), { page });
    const rows = await fetchGryftEventsForRange('2026-02-16T00:00:00.000Z', '2026-02-23T00:00:00.000Z', { page });
    expect(rows.map((r) => r.source_ref)).toEqual(['r-start', 'r-early', 'r-mid']);
    expect(Object.keys(rows[0]).sort()).toEqual(['duration_sec', 'event_type', 'id', 'metrics', 'module', 'occurred_at', 'source_ref']);
  });

  it('answers [] without a request when nobody is signed in', async () => {
    const signedOut = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    const before = countRequests(s, '/rest/v1/gryft_events');
    expect(await fetchGryftEventsForRange('2026-01-01T00:00:00Z', '2027-01-01T00:00:00Z', { page: signedOut })).toEqual([]);
    expect(countRequests(s, '/rest/v1/gryft_events')).toBe(before);
  });

  it('answers [] when the read fails', async () => {
    s.failNext('/rest/v1/gryft_events', 500, { code: 'XX000', details: null, hint: null, message: 'boom' }, 1, 'GET');
    expect(await fetchGryftEventsForRange('2026-01-01T00:00:00Z', '2027-01-01T00:00:00Z', { page })).toEqual([]);
  });
});

describe('gryftWeekStartUtc', () => {
  it.each([
    ['2026-03-08T23:30:00.000Z', '2026-03-02T00:00:00.000Z'], // Sunday night: six days back
    ['2026-03-02T00:00:00.000Z', '2026-03-02T00:00:00.000Z'], // Monday midnight: itself
    ['2026-03-02T23:59:59.999Z', '2026-03-02T00:00:00.000Z'],
    ['2026-03-04T10:00:00.000Z', '2026-03-02T00:00:00.000Z'],
    ['2026-03-01T12:00:00.000Z', '2026-02-23T00:00:00.000Z'],
    ['2027-01-01T05:00:00.000Z', '2026-12-28T00:00:00.000Z'], // across a year
  ])('%s -> %s', (at, want) => {
    expect(gryftWeekStartUtc(new Date(at)).toISOString()).toBe(want);
  });
});
