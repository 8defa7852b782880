#!/usr/bin/env node
// Local stand-in of the hosted auth and database service, for tests and
// offline runs (never part of the app). It speaks the subset supabase-js
// uses here on 127.0.0.1. Other stand-ins (the backend) add their routes to
// the same router through `mount`.
//
//   node tools/standin/server.mjs [--port 54321] [--state state.json] [--secret S] [--access-ttl 3600]
//
// prints one JSON line {"url", "anon_key"} once it listens.
import { fileURLToPath } from 'node:url';
import { Auth } from './auth.mjs';
import { HttpError, Router, listen } from './http.mjs';
import { Rest } from './rest.mjs';
import { Store, TABLES } from './store.mjs';

export { HttpError, Router } from './http.mjs';
export { signJwt, verifyJwt } from './jwt.mjs';

/**
 * Starts a stand-in. Options: port (0 = any), stateFile (JSON mirror of
 * users, rows and sessions), secret (JWT signing key; else the state file's,
 * or a random one), accessTtl (seconds), autoconfirm,
 * mount (functions (router, standin) that add further routes).
 */
export async function startStandin(opts = {}) {
  const store = new Store(opts.stateFile ?? null);
  const auth = new Auth(store, {
    secret: opts.secret,
    accessTtl: opts.accessTtl,
    autoconfirm: opts.autoconfirm,
  });
  const rest = new Rest(store, auth);
  const router = new Router();
  auth.mount(router);
  rest.mount(router);

  const standin = {
    store,
    auth,
    rest,
    router,
    url: '',
    anonKey: auth.anonKey,
    addUser: (email, password, o) => auth.addUser(email, password, o),
    /** A session for a user (created when missing), with the access token expiring in expiresIn seconds. */
    mintSession(email, { expiresIn, password = 'password123' } = {}) {
      const user = auth.findUser(email) ?? auth.addUser(email, password);
      return auth.issueSession(user, expiresIn === undefined ? {} : { expiresIn });
    },
    /** Inserts rows as they are, past the row-access rules (seeding). */
    insertRows(table, rows) {
      const def = TABLES[table];
      if (!def) throw new Error(`unknown table ${table}`);
      const list = (Array.isArray(rows) ? rows : [rows]).map((r) => ({ ...def.defaults(), ...r }));
      store.rows(table).push(...list);
      store.save();
      return list;
    },
    rows: (table) => store.rows(table),
    failNext: (prefix, status, body, count = 1, method = null) => router.failNext(prefix, status, body, count, method),
    requests: () => router.requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };

  // Test and tooling routes: seeding and inspection from other processes.
  router.add('GET', '/__standin/info', () => ({ url: standin.url, anon_key: standin.anonKey }));
  router.add('POST', '/__standin/reset', () => {
    store.reset();
    router.requests.length = 0;
    return {};
  });
  router.add('POST', '/__standin/users', (ctx) => {
    const b = ctx.json();
    const u = auth.addUser(b.email, b.password, { confirmed: b.confirmed ?? true });
    return { id: u.id, email: u.email };
  });
  router.add('POST', '/__standin/session', (ctx) => {
    const b = ctx.json();
    return standin.mintSession(b.email, { expiresIn: b.expires_in, password: b.password });
  });
  router.add('POST', '/__standin/rows/:table', (ctx) => {
    if (!TABLES[ctx.params.table]) throw new HttpError(404, { message: 'unknown table' });
    return standin.insertRows(ctx.params.table, ctx.json());
  });
  router.add('GET', '/__standin/rows/:table', (ctx) => {
    if (!TABLES[ctx.params.table]) throw new HttpError(404, { message: 'unknown table' });
    return store.rows(ctx.params.table);
  });
  router.add('POST', '/__standin/fail', (ctx) => {
    const b = ctx.json();
    router.failNext(b.prefix, b.status ?? 500, b.body ?? { message: 'scripted failure' }, b.count ?? 1, b.method ?? null);
    return {};
  });
  router.add('GET', '/__standin/mail', () => auth.mail);
  router.add('GET', '/__standin/requests', () => router.requests);

  for (const m of opts.mount ?? []) m(router, standin);

  const server = await listen(router, opts.port ?? 0, opts.host ?? '127.0.0.1');
  // Websocket upgrades go to whichever mounted stand-in set onUpgrade.
  server.on('upgrade', (req, socket, head) => (standin.onUpgrade ? standin.onUpgrade(req, socket, head) : socket.destroy()));
  standin.server = server;
  standin.url = `http://127.0.0.1:${server.address().port}`;
  return standin;
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--port') out.port = Number(next());
    else if (a === '--state') out.stateFile = next();
    else if (a === '--secret') out.secret = next();
    else if (a === '--access-ttl') out.accessTtl = Number(next());
    else if (a === '--no-autoconfirm') out.autoconfirm = false;
    else throw new Error(`unknown option ${a}`);
  }
  return out;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const standin = await startStandin(parseArgs(process.argv.slice(2)));
  console.log(JSON.stringify({ url: standin.url, anon_key: standin.anonKey }));
  const stop = () => standin.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
