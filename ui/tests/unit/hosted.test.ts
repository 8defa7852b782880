import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHostedPage, decodeJwtClaims, getValidSession, type HostedPage } from '../../src/ui/hosted';
import { clearAccountCache, getAccount, getCoachProfile, saveCoachProfile, findUploadedMeetingId, uploadMeeting } from '../../src/ui/tables';
import { countRequests, start, type Standin } from './standin';

let s: Standin;
beforeAll(async () => {
  s = await start();
});
afterAll(async () => {
  await s.close();
});

const refresher = () => createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });

async function signedIn(page: HostedPage, email: string, expiresIn: number) {
  const minted = s.mintSession(email, { expiresIn });
  const { session, error } = await page.adoptSession(minted.access_token, minted.refresh_token);
  expect(error).toBeNull();
  return { minted, session: session! };
}

describe('getValidSession', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each([
    { left: 61, refreshed: false },
    { left: 60, refreshed: true },
    { left: 3600, refreshed: false },
    { left: 1, refreshed: true },
    { left: -5, refreshed: true },
  ])('an access token with $left s left: refreshed=$refreshed', async ({ left, refreshed }) => {
    const page = refresher();
    const { minted } = await signedIn(page, `boundary${left}@example.test`, 3600);
    const before = countRequests(s, '/auth/v1/token', 'refresh_token');
    // The clock stands where the token has exactly `left` seconds to go.
    const now = () => (minted.expires_at - left) * 1000;
    const got = await getValidSession(page, now);
    expect(got).not.toBeNull();
    expect(got!.refresh_token !== minted.refresh_token).toBe(refreshed);
    expect(countRequests(s, '/auth/v1/token', 'refresh_token') - before).toBe(refreshed ? 1 : 0);
    if (refreshed) expect(page.currentSession()!.access_token).toBe(got!.access_token);
  });

  it('answers null without a request when signed out', async () => {
    const page = refresher();
    const before = s.requests().length;
    expect(await getValidSession(page)).toBeNull();
    expect(s.requests().length).toBe(before);
  });

  it('answers null when the refresh fails', async () => {
    const page = refresher();
    const { minted } = await signedIn(page, 'refreshfail@example.test', 3600);
    s.failNext('/auth/v1/token', 400, { code: 400, error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token' });
    expect(await getValidSession(page, () => minted.expires_at * 1000)).toBeNull();
  });

  it('a reader page never refreshes: it takes the tokens the native side keeps', async () => {
    const stale = s.mintSession('reader@example.test', { expiresIn: 30 });
    const fresh = s.mintSession('reader@example.test', { expiresIn: 3600 });
    let reads = 0;
    const page = createHostedPage({
      url: s.url,
      anonKey: s.anonKey,
      role: 'reader',
      readNativeTokens: async () => {
        reads += 1;
        return { accessToken: fresh.access_token, refreshToken: fresh.refresh_token };
      },
    });
    await page.adoptSession(stale.access_token, stale.refresh_token);
    const before = countRequests(s, '/auth/v1/token');
    const got = await getValidSession(page);
    expect(got?.access_token).toBe(fresh.access_token);
    expect(got?.user.id).toBe(fresh.user.id);
    expect(reads).toBe(1);
    expect(countRequests(s, '/auth/v1/token')).toBe(before);
    // The main window's refresh token is still good: nobody else used it.
    const mainPage = refresher();
    await mainPage.adoptSession(fresh.access_token, fresh.refresh_token);
    expect((await mainPage.refreshSession()).error).toBeNull();
  });

  it('a reader page sends its token with table calls', async () => {
    const minted = s.mintSession('reader-rows@example.test', { expiresIn: 3600 });
    s.insertRows('accounts', { user_id: minted.user.id, custom_vocabulary: ['Quillbrook'] });
    const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'reader', readNativeTokens: async () => null });
    await page.adoptSession(minted.access_token, minted.refresh_token);
    clearAccountCache();
    const row = await getAccount(minted.user.id, page.client);
    expect(row?.custom_vocabulary).toEqual(['Quillbrook']);
  });
});

describe('sign-out', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it.each([
    ['the service ends the session', 'ok'],
    ['the service answers 503', 'fail'],
    ['the service answers 500', 'fail500'],
    ['the service is unreachable', 'offline'],
  ])('%s: the page is signed out at once and stays signed out', async (_name, mode) => {
    const svc = mode === 'offline' ? await start() : s;
    const page = createHostedPage({ url: svc.url, anonKey: svc.anonKey, role: 'refresher' });
    const minted = svc.mintSession(`signout-${mode}@example.test`, { expiresIn: 3600 });
    expect((await page.adoptSession(minted.access_token, minted.refresh_token)).error).toBeNull();
    const events: string[] = [];
    page.client.auth.onAuthStateChange((event) => {
      events.push(event);
    });
    if (mode === 'fail') s.failNext('/auth/v1/logout', 503, { message: 'unavailable' });
    if (mode === 'fail500') s.failNext('/auth/v1/logout', 500, { message: 'boom' });
    if (mode === 'offline') await svc.close();
    const before = countRequests(s, '/auth/v1/logout', 'scope=local');

    await page.forgetSession();

    expect(page.currentSession()).toBeNull();
    expect((await page.client.auth.getSession()).data.session).toBeNull();
    expect(events).toContain('SIGNED_OUT');
    expect((await page.refreshSession()).session).toBeNull();
    // The service is still asked to end this session, whatever it answers.
    if (mode !== 'offline') expect(countRequests(s, '/auth/v1/logout', 'scope=local') - before).toBe(1);
  });
});

describe('getAccount', () => {
  let page: HostedPage;
  let userId: string;
  beforeAll(async () => {
    page = refresher();
    const { session } = await signedIn(page, 'account@example.test', 3600);
    userId = session.user.id;
    s.insertRows('accounts', { user_id: userId, custom_vocabulary: ['gryft'] });
  });
  beforeEach(() => {
    clearAccountCache();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  const transient = { code: 'PGRST000', details: null, hint: null, message: 'Could not connect to the database' };
  const reads = () => countRequests(s, '/rest/v1/accounts');

  it.each([
    { name: 'first read works', failures: 0, cached: false, cacheAge: 0, want: 'row', requests: 1 },
    { name: 'one transient failure is retried', failures: 1, cached: false, cacheAge: 0, want: 'row', requests: 2 },
    { name: 'two failures, fresh cache', failures: 2, cached: true, cacheAge: 59_999, want: 'row', requests: 2 },
    { name: 'two failures, cache 60 s old', failures: 2, cached: true, cacheAge: 60_000, want: 'none', requests: 2 },
    { name: 'two failures, no cache', failures: 2, cached: false, cacheAge: 0, want: 'none', requests: 2 },
  ])('$name', async ({ failures, cached, cacheAge, want, requests }) => {
    let clock = 1_000_000;
    const now = () => clock;
    if (cached) {
      expect(await getAccount(userId, page.client, now)).not.toBeNull();
      clock += cacheAge;
    }
    if (failures) s.failNext('/rest/v1/accounts', 503, transient, failures);
    const before = reads();
    const row = await getAccount(userId, page.client, now);
    expect(row === null ? 'none' : 'row').toBe(want);
    if (row) expect(row.custom_vocabulary).toEqual(['gryft']);
    expect(reads() - before).toBe(requests);
  });

  it('a missing row (PGRST116) is not retried and not served from the cache of another user', async () => {
    expect(await getAccount(userId, page.client)).not.toBeNull();
    const before = reads();
    expect(await getAccount('00000000-0000-0000-0000-000000000000', page.client)).toBeNull();
    expect(reads() - before).toBe(1);
  });
});

describe('table helpers', () => {
  let page: HostedPage;
  let userId: string;
  beforeAll(async () => {
    page = refresher();
    const { session } = await signedIn(page, 'tables@example.test', 3600);
    userId = session.user.id;
  });
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('an empty profession is stored as null and read back as an empty text', async () => {
    s.insertRows('tolvaring_accounts', { user_id: userId, profession: 'Nurse', about_me: 'x' });
    expect(await saveCoachProfile(userId, '', 'About me', page.client)).toBe(true);
    const stored = s.rows('tolvaring_accounts').find((r) => r.user_id === userId)!;
    expect(stored.profession).toBeNull();
    expect(await getCoachProfile(userId, page.client)).toEqual({ profession: '', about_me: 'About me', last_meeting_role: '' });
  });

  it('a missing coach profile reads as three empty texts', async () => {
    expect(await getCoachProfile('11111111-1111-1111-1111-111111111111', page.client)).toEqual({
      profession: '',
      about_me: '',
      last_meeting_role: '',
    });
  });

  it('a meeting uploaded before its local id was known is found by capture time and duration, then carries the id', async () => {
    const capturedAt = '2026-03-02T10:15:00.000Z';
    const id = await uploadMeeting(
      userId,
      { transcript: 'hello there', captured_at: capturedAt, duration_seconds: 754.4, language: 'en' },
      page.client,
    );
    expect(id).toBeTruthy();
    const row = s.rows('meetings').find((r) => r.id === id)!;
    expect(row).toMatchObject({ title: 'Untitled Meeting', language: ['en'], source: 'app', duration_seconds: 754, processing_status: 'pending' });
    expect(await findUploadedMeetingId(userId, 'local-1', null, page.client)).toBeNull();
    expect(await findUploadedMeetingId(userId, 'local-1', { capturedAt, durationSecs: 754.2 }, page.client)).toBe(id);
    expect(row.source_local_id).toBe('local-1');
    expect(await findUploadedMeetingId(userId, 'local-1', null, page.client)).toBe(id);
  });
});

describe('decodeJwtClaims', () => {
  it.each(['', 'a.b', 'a.b.c', 'x.@@@.y', 'a.bnVsbA.c'])('%j has no claims', (t) => {
    expect(decodeJwtClaims(t)).toBeNull();
  });
});
