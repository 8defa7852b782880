// Minimal router over node:http: routes by method and path pattern, JSON
// bodies, CORS for pages served from another loopback origin, and scripted
// failures for tests.
import http from 'node:http';

export class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(typeof body === 'string' ? body : JSON.stringify(body));
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PATCH, PUT, DELETE, OPTIONS',
  'access-control-allow-headers':
    'authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, range, x-client-info, x-supabase-api-version, x-email, x-token, x-access-token, x-desktop-protocol, x-meeting-id',
  'access-control-expose-headers': 'content-range, x-supabase-api-version',
  'access-control-max-age': '600',
};

export function send(res, status, body, headers = {}) {
  const h = { ...CORS, ...headers };
  if (body === undefined || body === null || status === 204) {
    res.writeHead(status, h);
    res.end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  if (!h['content-type']) h['content-type'] = typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8';
  res.writeHead(status, h);
  res.end(text);
}

async function readBody(req, limit = 8 * 1024 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new HttpError(413, { message: 'body too large' });
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

function compile(pattern) {
  // "/rest/v1/:table" -> named segments; a trailing "*" matches the rest.
  const names = [];
  const src = pattern
    .split('/')
    .map((seg) => {
      if (seg === '*') {
        names.push('rest');
        return '(.*)';
      }
      if (seg.startsWith(':')) {
        names.push(seg.slice(1));
        return '([^/]+)';
      }
      return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { re: new RegExp(`^${src}$`), names };
}

export class Router {
  constructor() {
    this.routes = [];
    this.failures = [];
    this.requests = [];
  }

  /** handler(ctx) -> {status, body, headers} | body; ctx: {req, res, url, params, query, body, json(), headers}.
   * bodyLimit: the largest request body in bytes (default 8 MiB). */
  add(method, pattern, handler, { bodyLimit } = {}) {
    this.routes.push({ method, ...compile(pattern), handler, bodyLimit });
    return this;
  }

  /** The next `count` requests whose path starts with prefix answer status/body instead. */
  failNext(prefix, status, body, count = 1, method = null) {
    this.failures.push({ prefix, status, body, count, method });
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'OPTIONS') return send(res, 204);
    this.requests.push({ method: req.method, path: url.pathname, search: url.search });
    const fail = this.failures.find((f) => f.count > 0 && url.pathname.startsWith(f.prefix) && (!f.method || f.method === req.method));
    if (fail) {
      fail.count -= 1;
      this.failures = this.failures.filter((f) => f.count > 0);
      return send(res, fail.status, fail.body);
    }
    for (const r of this.routes) {
      if (r.method !== req.method && r.method !== '*') continue;
      const m = r.re.exec(url.pathname);
      if (!m) continue;
      const params = {};
      r.names.forEach((n, i) => (params[n] = decodeURIComponent(m[i + 1])));
      try {
        const raw = await readBody(req, r.bodyLimit);
        const ctx = {
          req,
          // For replies streamed by the handler itself (server-sent events).
          res,
          url,
          params,
          query: url.searchParams,
          headers: req.headers,
          raw,
          json() {
            if (raw.length === 0) return {};
            try {
              return JSON.parse(raw.toString('utf8'));
            } catch {
              throw new HttpError(400, { message: 'body is not JSON' });
            }
          },
        };
        const out = await r.handler(ctx);
        // A handler that wrote the answer itself (a streamed body) is done.
        if (res.headersSent || res.writableEnded) return;
        if (out && typeof out === 'object' && 'status' in out && ('body' in out || out.status === 204)) {
          return send(res, out.status, out.body, out.headers);
        }
        return send(res, 200, out ?? null);
      } catch (e) {
        if (e instanceof HttpError) return send(res, e.status, e.body, e.headers);
        console.error('[standin] handler failed:', e);
        return send(res, 500, { message: String(e?.message ?? e) });
      }
    }
    return send(res, 404, { message: `no route for ${req.method} ${url.pathname}` });
  }
}

export function listen(router, port = 0, host = '127.0.0.1') {
  const server = http.createServer((req, res) => {
    router.handle(req, res).catch((e) => {
      console.error('[standin]', e);
      if (!res.headersSent) send(res, 500, { message: 'internal error' });
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

/** The user an X-Email / X-Token pair names (the token is one of the hosted service's access tokens), or null. */
export function backendUser(standin, email, token) {
  const user = standin.auth.userFromBearer({ authorization: `Bearer ${token ?? ''}` });
  if (!user || !email || user.email.toLowerCase() !== String(email).toLowerCase()) return null;
  return user;
}

/** The backend's credentials rule for a pair: the user, else a 401 as the backend answers it. */
export function requireBackendUser(standin, email, token) {
  const user = backendUser(standin, email, token);
  if (!user) throw new HttpError(401, { error: 'Invalid or expired session' });
  return user;
}

/** The same for a request's X-Email / X-Token headers: {user, email}. */
export function backendCaller(standin, ctx) {
  const email = String(ctx.headers['x-email'] ?? '');
  return { user: requireBackendUser(standin, email, String(ctx.headers['x-token'] ?? '')), email };
}
