// The auth routes supabase-js calls: token grants (password, refresh_token,
// pkce), signup, recover, resend, user, logout, and a provider authorize
// step that returns straight to the caller with a code.
import crypto from 'node:crypto';
import { HttpError } from './http.mjs';
import { signJwt, verifyJwt } from './jwt.mjs';
import { tokenKey } from './store.mjs';

const authError = (status, code, msg) => new HttpError(status, { code: status, error_code: code, msg });

function hashPassword(password, salt = crypto.randomBytes(16).toString('hex')) {
  const hash = crypto.scryptSync(password, salt, 32).toString('hex');
  return `${salt}:${hash}`;
}

function checkPassword(password, stored) {
  const [salt, hash] = String(stored).split(':');
  if (!salt || !hash) return false;
  const got = crypto.scryptSync(password, salt, 32);
  const want = Buffer.from(hash, 'hex');
  return got.length === want.length && crypto.timingSafeEqual(got, want);
}

function publicUser(u) {
  return {
    id: u.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: u.email,
    email_confirmed_at: u.confirmed_at ?? null,
    confirmed_at: u.confirmed_at ?? null,
    phone: '',
    app_metadata: { provider: u.provider ?? 'email', providers: [u.provider ?? 'email'] },
    user_metadata: u.user_metadata ?? {},
    identities: [],
    created_at: u.created_at,
    updated_at: u.updated_at ?? u.created_at,
  };
}

/** Auth state and routes; `mail` records what would have been sent (recover, resend, confirm). */
export class Auth {
  constructor(store, opts) {
    this.store = store;
    // Without a given secret the stored one signs, so tokens issued before a
    // restart (and the anon key) stay valid; a new store gets a random one.
    if (opts.secret) {
      this.secret = opts.secret;
    } else {
      if (!store.data.auth.secret) {
        store.data.auth.secret = crypto.randomBytes(32).toString('hex');
        store.save();
      }
      this.secret = store.data.auth.secret;
    }
    this.accessTtl = opts.accessTtl ?? 3600;
    this.autoconfirm = opts.autoconfirm ?? true;
    this.codes = new Map(); // auth code -> {userId, challenge, method, flow}
    this.mail = [];
    // Providers with a stand-in consent page of their own (google.mjs): the
    // browser goes there and comes back to /auth/v1/callback, as with the
    // real service. name -> {authorizeUrl(callback, state, challenge), exchange(code, verifier, callback)}
    this.providers = {};
    this.pendingOAuth = new Map(); // state -> {provider, redirect, body, verifier, callback}
    this.anonKey = signJwt({ iss: 'standin', role: 'anon', iat: 1700000000, exp: 4102444800 }, this.secret);
  }

  findUser(email) {
    const e = String(email ?? '').trim().toLowerCase();
    return this.store.users().find((u) => u.email === e);
  }

  addUser(email, password, { confirmed = true, provider = 'email', user_metadata = {} } = {}) {
    const now = new Date().toISOString();
    const user = {
      id: crypto.randomUUID(),
      email: String(email).trim().toLowerCase(),
      password: password ? hashPassword(password) : null,
      provider,
      confirmed_at: confirmed ? now : null,
      created_at: now,
      user_metadata,
    };
    this.store.users().push(user);
    this.store.save();
    return user;
  }

  /** A new session for a user; expiresIn overrides the access token lifetime (seconds). */
  issueSession(user, { expiresIn = this.accessTtl, sessionId = crypto.randomUUID() } = {}) {
    const now = Math.floor(Date.now() / 1000);
    const exp = now + expiresIn;
    const access_token = signJwt(
      {
        iss: 'standin/auth/v1',
        aud: 'authenticated',
        role: 'authenticated',
        sub: user.id,
        email: user.email,
        session_id: sessionId,
        iat: now,
        exp,
        app_metadata: { provider: user.provider ?? 'email' },
        user_metadata: user.user_metadata ?? {},
      },
      this.secret,
    );
    const refresh_token = crypto.randomBytes(18).toString('base64url');
    this.store.refreshTokens()[tokenKey(refresh_token)] = { userId: user.id, sessionId, used: false };
    this.store.save();
    return { access_token, token_type: 'bearer', expires_in: expiresIn, expires_at: exp, refresh_token, user: publicUser(user) };
  }

  /** The user behind a bearer access token, or null. */
  userFromBearer(headers) {
    const m = /^Bearer (.+)$/i.exec(headers.authorization ?? '');
    if (!m) return null;
    const claims = verifyJwt(m[1], this.secret);
    if (!claims || claims.role !== 'authenticated') return null;
    return this.store.users().find((u) => u.id === claims.sub) ?? null;
  }

  requireApiKey(headers) {
    if (headers.apikey !== this.anonKey) throw new HttpError(401, { message: 'Invalid API key' });
  }

  storeCode(userId, body, flow) {
    const code = crypto.randomUUID();
    this.codes.set(code, { userId, challenge: body.code_challenge ?? null, method: String(body.code_challenge_method ?? 's256').toLowerCase(), flow });
    return code;
  }

  mount(router) {
    const r = (method, path, fn) =>
      router.add(method, path, (ctx) => {
        this.requireApiKey(ctx.headers);
        return fn(ctx);
      });

    r('POST', '/auth/v1/token', (ctx) => {
      const grant = ctx.query.get('grant_type');
      const body = ctx.json();
      if (grant === 'password') {
        const user = this.findUser(body.email);
        if (!user || !user.password || !checkPassword(String(body.password ?? ''), user.password)) {
          throw authError(400, 'invalid_credentials', 'Invalid login credentials');
        }
        if (!user.confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
        return this.issueSession(user);
      }
      if (grant === 'refresh_token') {
        const entry = this.store.refreshTokens()[tokenKey(body.refresh_token ?? '')];
        if (!entry) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
        if (entry.used) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
        entry.used = true;
        this.store.save();
        const user = this.store.users().find((u) => u.id === entry.userId);
        if (!user) throw authError(400, 'user_not_found', 'User not found');
        return this.issueSession(user, { sessionId: entry.sessionId });
      }
      if (grant === 'pkce') {
        const entry = this.codes.get(String(body.auth_code ?? ''));
        if (!entry) throw authError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
        this.codes.delete(String(body.auth_code));
        const verifier = String(body.code_verifier ?? '');
        const want = entry.method === 'plain' ? verifier : crypto.createHash('sha256').update(verifier).digest('base64url');
        if (!entry.challenge || want !== entry.challenge) {
          throw authError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
        }
        const user = this.store.users().find((u) => u.id === entry.userId);
        if (!user) throw authError(400, 'user_not_found', 'User not found');
        return this.issueSession(user);
      }
      throw authError(400, 'unsupported_grant_type', `unsupported grant_type ${grant}`);
    });

    r('POST', '/auth/v1/signup', (ctx) => {
      const body = ctx.json();
      const email = String(body.email ?? '').trim();
      const password = String(body.password ?? '');
      if (!email.includes('@')) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
      if (password.length < 6) throw authError(422, 'weak_password', 'Password should be at least 6 characters.');
      if (this.findUser(email)) throw authError(422, 'user_already_exists', 'User already registered');
      const user = this.addUser(email, password, { confirmed: this.autoconfirm, user_metadata: body.data ?? {} });
      if (this.autoconfirm) return this.issueSession(user);
      this.mail.push({ kind: 'signup', email: user.email });
      return publicUser(user);
    });

    r('POST', '/auth/v1/recover', (ctx) => {
      const body = ctx.json();
      const user = this.findUser(body.email);
      // Same answer whether or not the address is known: no account probing.
      if (user) this.mail.push({ kind: 'recovery', email: user.email, code: this.storeCode(user.id, body, 'recovery') });
      return {};
    });

    r('POST', '/auth/v1/resend', (ctx) => {
      const body = ctx.json();
      const user = this.findUser(body.email);
      if (user) this.mail.push({ kind: String(body.type ?? 'signup'), email: user.email });
      return {};
    });

    r('GET', '/auth/v1/user', (ctx) => {
      const user = this.userFromBearer(ctx.headers);
      if (!user) throw authError(401, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
      return publicUser(user);
    });

    r('POST', '/auth/v1/logout', (ctx) => {
      const user = this.userFromBearer(ctx.headers);
      if (!user) throw authError(401, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
      const scope = ctx.query.get('scope') ?? 'global';
      if (scope !== 'local' && scope !== 'others' && scope !== 'global') throw authError(400, 'validation_failed', 'bad scope');
      if (scope === 'global') {
        for (const e of Object.values(this.store.refreshTokens())) if (e.userId === user.id) e.used = true;
        this.store.save();
      }
      return { status: 204 };
    });

    // Provider sign-in. A provider with a stand-in page sends the browser
    // through it; any other signs its user in at once. Either way the code
    // goes back to redirect_to, the way the provider's return would bring it.
    router.add('GET', '/auth/v1/authorize', (ctx) => {
      const provider = ctx.query.get('provider');
      const redirect = ctx.query.get('redirect_to');
      if (!provider || !redirect) throw new HttpError(400, { message: 'provider and redirect_to are required' });
      const body = { code_challenge: ctx.query.get('code_challenge'), code_challenge_method: ctx.query.get('code_challenge_method') };
      const page = this.providers[provider];
      if (page) {
        const state = crypto.randomBytes(18).toString('base64url');
        const verifier = crypto.randomBytes(32).toString('base64url');
        const callback = `http://${ctx.headers.host}/auth/v1/callback`;
        this.pendingOAuth.set(state, { provider, redirect, body, verifier, callback });
        const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
        return { status: 302, body: '', headers: { location: page.authorizeUrl(callback, state, challenge) } };
      }
      return this.providerReturn(redirect, this.providerUser(provider), body);
    });

    router.add('GET', '/auth/v1/callback', (ctx) => {
      const pending = this.pendingOAuth.get(ctx.query.get('state') ?? '');
      if (!pending) throw new HttpError(400, { message: 'OAuth state not found or expired' });
      this.pendingOAuth.delete(ctx.query.get('state'));
      const error = ctx.query.get('error');
      if (error) {
        const to = new URL(pending.redirect);
        to.searchParams.set('error', error);
        to.searchParams.set('error_description', ctx.query.get('error_description') ?? 'The provider refused the sign-in');
        return { status: 302, body: '', headers: { location: to.toString() } };
      }
      const ok = this.providers[pending.provider].exchange(ctx.query.get('code') ?? '', pending.verifier, pending.callback);
      if (!ok) throw new HttpError(400, { message: 'Unable to exchange external code' });
      return this.providerReturn(pending.redirect, this.providerUser(pending.provider), pending.body);
    });
  }

  providerUser(provider) {
    const email = `${provider}-user@example.test`;
    return this.findUser(email) ?? this.addUser(email, null, { provider });
  }

  providerReturn(redirect, user, body) {
    const code = this.storeCode(user.id, body, 'oauth');
    const to = new URL(redirect);
    to.searchParams.set('code', code);
    return { status: 302, body: '', headers: { location: to.toString() } };
  }
}
