// The Google stand-in the offline run and the end-to-end tests sign in and
// read the calendar against: consent redirect, PKCE-checked token endpoint,
// refresh with a scriptable invalid_grant, and the seeded events.
import crypto from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { GOOGLE_CLIENT_ID, GOOGLE_CLIENT_SECRET, googleRoutes } from '../../../tools/standin/google.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

const b64url = (b: Buffer) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

describe('Google stand-in', () => {
  let standin: { url: string; close(): Promise<void> };
  const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
  const challenge = b64url(crypto.createHash('sha256').update(verifier).digest());
  const redirect = 'http://127.0.0.1:5999/cb';

  beforeAll(async () => {
    standin = await startStandin({ port: 0, mount: [googleRoutes()] });
  });
  afterAll(() => standin.close());
  beforeEach(() => script({}));

  function script(flags: Record<string, boolean>) {
    return fetch(`${standin.url}/__standin/google`, { method: 'POST', body: JSON.stringify(flags) });
  }
  async function authorize(state = 'st-1'): Promise<URL> {
    const q = new URLSearchParams({
      client_id: GOOGLE_CLIENT_ID,
      redirect_uri: redirect,
      response_type: 'code',
      code_challenge: challenge,
      code_challenge_method: 'S256',
      state,
    });
    const res = await fetch(`${standin.url}/google/o/oauth2/v2/auth?${q}`, { redirect: 'manual' });
    expect(res.status).toBe(302);
    return new URL(res.headers.get('location')!);
  }
  function token(form: Record<string, string>) {
    return fetch(`${standin.url}/google/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ client_id: GOOGLE_CLIENT_ID, client_secret: GOOGLE_CLIENT_SECRET, ...form }),
    });
  }

  it('exchanges a code only with its verifier, then lists the seeded events', async () => {
    const back = await authorize();
    expect(back.origin + back.pathname).toBe(redirect);
    expect(back.searchParams.get('state')).toBe('st-1');
    const code = back.searchParams.get('code')!;
    const wrong = await token({ grant_type: 'authorization_code', code, code_verifier: 'x'.repeat(43), redirect_uri: redirect });
    expect(wrong.status).toBe(400);
    const again = await authorize();
    const ok = await token({
      grant_type: 'authorization_code',
      code: again.searchParams.get('code')!,
      code_verifier: verifier,
      redirect_uri: redirect,
    });
    expect(ok.status).toBe(200);
    const tokens = await ok.json();
    expect(tokens.refresh_token).toBeTruthy();

    const events = await fetch(`${standin.url}/google/calendar/v3/calendars/primary/events?maxResults=10`, {
      headers: { authorization: `Bearer ${tokens.access_token}` },
    });
    const list = await events.json();
    expect(list.items.map((e: { id: string }) => e.id)).toEqual(['allday-1', 'timed-1', 'untitled-1']);
    expect((await fetch(`${standin.url}/google/calendar/v3/calendars/primary/events`)).status).toBe(401);

    const refreshed = await token({ grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    expect(refreshed.status).toBe(200);
    await script({ invalidGrant: true });
    const refused = await token({ grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    expect(refused.status).toBe(400);
    expect((await refused.json()).error).toBe('invalid_grant');
  });

  it('sends the hosted service\'s Google provider through the consent page and back', async () => {
    const hostedVerifier = 'hosted-verifier-0123456789-0123456789-0123456789';
    const hostedChallenge = b64url(crypto.createHash('sha256').update(hostedVerifier).digest());
    const follow = async (url: string) => {
      const hops: string[] = [];
      let at = url;
      for (let i = 0; i < 5 && !at.startsWith('http://127.0.0.1:5999/'); i += 1) {
        const res = await fetch(at, { redirect: 'manual' });
        expect(res.status).toBe(302);
        at = new URL(res.headers.get('location')!, at).toString();
        hops.push(new URL(at).pathname);
      }
      return { hops, back: new URL(at) };
    };
    const start = `${standin.url}/auth/v1/authorize?${new URLSearchParams({
      provider: 'google',
      redirect_to: 'http://127.0.0.1:5999/cb?state=listener-state',
      code_challenge: hostedChallenge,
      code_challenge_method: 's256',
      prompt: 'select_account',
    })}`;
    const { hops, back } = await follow(start);
    expect(hops).toEqual(['/google/o/oauth2/v2/auth', '/auth/v1/callback', '/cb']);
    expect(back.searchParams.get('state')).toBe('listener-state');
    const session = await fetch(`${standin.url}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: { apikey: (standin as unknown as { anonKey: string }).anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ auth_code: back.searchParams.get('code'), code_verifier: hostedVerifier }),
    });
    expect(session.status).toBe(200);
    expect((await session.json()).user.email).toBe('google-user@example.test');

    await script({ deny: true });
    const denied = await follow(start);
    expect(denied.back.searchParams.get('error')).toBe('access_denied');
    expect(denied.back.searchParams.get('code')).toBeNull();
  });

  it('scripts a denial, a wrong state and a reply without a refresh token', async () => {
    await script({ deny: true, wrongState: true });
    const denied = await authorize('abc');
    expect(denied.searchParams.get('error')).toBe('access_denied');
    expect(denied.searchParams.get('state')).toBe('abc-not');
    await script({ noRefreshToken: true });
    const back = await authorize();
    const res = await token({
      grant_type: 'authorization_code',
      code: back.searchParams.get('code')!,
      code_verifier: verifier,
      redirect_uri: redirect,
    });
    expect((await res.json()).refresh_token).toBeUndefined();
    const badClient = await fetch(`${standin.url}/google/token`, { method: 'POST', body: 'client_id=x' });
    expect(badClient.status).toBe(401);
  });
});
