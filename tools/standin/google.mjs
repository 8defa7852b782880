// Google stand-in routes: the OAuth 2.0 consent page, the token endpoint
// (PKCE S256 and the client checked, refresh tokens) and the Calendar events
// list with seeded events. Dev and test tooling, never the app.
//
//   GET  /google/o/oauth2/v2/auth   consents for the test user at once and
//        redirects to redirect_uri (loopback only) with code and state
//   POST /google/token               authorization_code | refresh_token
//   GET  /google/calendar/v3/calendars/primary/events
//   POST /__standin/google           {deny, wrongState, noRefreshToken, invalidGrant}
//        scripts the next sign-ins and refreshes (each flag stays until reset)
import crypto from 'node:crypto';
import { HttpError } from './http.mjs';

export const GOOGLE_CLIENT_ID = 'standin-client-id.apps.example.test';
export const GOOGLE_CLIENT_SECRET = 'standin-client-secret-0123456789abc';

function b64url(buf) {
  return Buffer.from(buf).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function isLoopbackRedirect(text) {
  try {
    const u = new URL(text);
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost' || u.hostname === '[::1]');
  } catch {
    return false;
  }
}

function oauthError(error, description) {
  return new HttpError(400, description ? { error, error_description: description } : { error });
}

/** The events of the next days, relative to now: timed, all-day and untitled. */
export function seededEvents(now = new Date()) {
  const at = (mins) => new Date(now.getTime() + mins * 60000).toISOString().replace('Z', '+00:00');
  const day = (d) => {
    const x = new Date(now.getFullYear(), now.getMonth(), now.getDate() + d);
    return `${x.getFullYear()}-${String(x.getMonth() + 1).padStart(2, '0')}-${String(x.getDate()).padStart(2, '0')}`;
  };
  return [
    { id: 'allday-1', summary: 'Team offsite', start: { date: day(0) }, end: { date: day(1) } },
    {
      id: 'timed-1',
      summary: 'Design review',
      start: { dateTime: at(120) },
      end: { dateTime: at(165) },
      hangoutLink: 'https://meet.example.test/abc-defg-hij',
    },
    { id: 'untitled-1', start: { dateTime: at(26 * 60) }, end: { dateTime: at(26 * 60 + 30) }, location: 'Room 4' },
  ];
}

export function googleRoutes({ clientId = GOOGLE_CLIENT_ID, clientSecret = GOOGLE_CLIENT_SECRET } = {}) {
  const script = { deny: false, wrongState: false, noRefreshToken: false, invalidGrant: false };
  const codes = new Map(); // code -> {challenge, redirectUri}
  const refreshTokens = new Set();
  const accessTokens = new Map(); // token -> expiry ms

  const issue = (withRefresh) => {
    const access = `ya29.${b64url(crypto.randomBytes(24))}`;
    accessTokens.set(access, Date.now() + 3600 * 1000);
    const out = { access_token: access, expires_in: 3599, token_type: 'Bearer', scope: 'https://www.googleapis.com/auth/calendar.events.readonly' };
    if (withRefresh) {
      const refresh = `1//${b64url(crypto.randomBytes(24))}`;
      refreshTokens.add(refresh);
      out.refresh_token = refresh;
    }
    return out;
  };

  return (router, standin) => {
    // The hosted stand-in's Google provider goes through the consent page
    // below, as the real service sends the browser to Google.
    if (standin?.auth) {
      standin.auth.providers.google = {
        authorizeUrl(callback, state, challenge) {
          const q = new URLSearchParams({
            client_id: clientId,
            redirect_uri: callback,
            response_type: 'code',
            scope: 'openid email profile',
            code_challenge: challenge,
            code_challenge_method: 'S256',
            state,
          });
          return `${new URL(callback).origin}/google/o/oauth2/v2/auth?${q}`;
        },
        exchange(code, verifier, callback) {
          const entry = codes.get(code);
          codes.delete(code);
          return Boolean(
            entry && entry.redirectUri === callback && b64url(crypto.createHash('sha256').update(verifier, 'ascii').digest()) === entry.challenge,
          );
        },
      };
    }
    router.add('POST', '/__standin/google', (ctx) => {
      const body = ctx.json();
      for (const k of Object.keys(script)) script[k] = Boolean(body[k]);
      return { ...script };
    });

    router.add('GET', '/google/o/oauth2/v2/auth', (ctx) => {
      const q = ctx.query;
      const redirect = q.get('redirect_uri') ?? '';
      if (q.get('client_id') !== clientId) throw new HttpError(401, { error: 'invalid_client' });
      if (!isLoopbackRedirect(redirect)) throw new HttpError(400, { error: 'redirect_uri_mismatch' });
      if (q.get('response_type') !== 'code' || q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge')) {
        throw new HttpError(400, { error: 'invalid_request' });
      }
      const to = new URL(redirect);
      const state = q.get('state');
      if (script.deny) {
        to.searchParams.set('error', 'access_denied');
      } else {
        const code = `4/${b64url(crypto.randomBytes(18))}`;
        codes.set(code, { challenge: q.get('code_challenge'), redirectUri: redirect });
        to.searchParams.set('code', code);
      }
      if (state !== null) to.searchParams.set('state', script.wrongState ? `${state}-not` : state);
      return { status: 302, body: '', headers: { location: to.toString() } };
    });

    router.add('POST', '/google/token', (ctx) => {
      const form = new URLSearchParams(ctx.raw.toString('utf8'));
      if (form.get('client_id') !== clientId || form.get('client_secret') !== clientSecret) {
        throw new HttpError(401, { error: 'invalid_client', error_description: 'The OAuth client was not found.' });
      }
      const grant = form.get('grant_type');
      if (grant === 'authorization_code') {
        const entry = codes.get(form.get('code') ?? '');
        codes.delete(form.get('code') ?? '');
        if (!entry) throw oauthError('invalid_grant', 'Malformed auth code.');
        if (entry.redirectUri !== form.get('redirect_uri')) throw oauthError('redirect_uri_mismatch', 'Bad Request');
        const verifier = form.get('code_verifier') ?? '';
        if (b64url(crypto.createHash('sha256').update(verifier, 'ascii').digest()) !== entry.challenge) {
          throw oauthError('invalid_grant', 'Invalid code verifier.');
        }
        return issue(!script.noRefreshToken);
      }
      if (grant === 'refresh_token') {
        const token = form.get('refresh_token') ?? '';
        if (script.invalidGrant || !refreshTokens.has(token)) {
          refreshTokens.delete(token);
          throw oauthError('invalid_grant', 'Token has been expired or revoked.');
        }
        return issue(false);
      }
      throw oauthError('unsupported_grant_type');
    });

    router.add('GET', '/google/calendar/v3/calendars/primary/events', (ctx) => {
      const auth = String(ctx.headers.authorization ?? '');
      const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
      const expiry = accessTokens.get(token);
      if (!expiry || expiry < Date.now()) {
        throw new HttpError(401, { error: { code: 401, message: 'Request had invalid authentication credentials.', status: 'UNAUTHENTICATED' } });
      }
      const max = Number(ctx.query.get('maxResults') ?? '250');
      return { kind: 'calendar#events', summary: 'test-user@example.test', items: seededEvents().slice(0, max) };
    });
  };
}
