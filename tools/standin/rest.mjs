// The table API subset the pages use: select with column lists, eq / neq /
// gt / gte / lt / lte / is / in filters, order, limit, single-row reads
// (PGRST116), insert, upsert on a conflict target (ignore or merge), update
// and delete, all under per-user row access.
import { HttpError } from './http.mjs';
import { TABLES, sameKey } from './store.mjs';
import { verifyJwt } from './jwt.mjs';

const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns']);
const ISO = /^\d{4}-\d{2}-\d{2}([T ][\d:.]+)?(Z|[+-]\d{2}:?\d{2})?$/;

const pgError = (status, code, message, details = null, hint = null) => new HttpError(status, { code, details, hint, message });

function compare(a, raw) {
  if (typeof a === 'number') return a - Number(raw);
  if (typeof a === 'boolean') return Number(a) - Number(raw === 'true');
  if (typeof a === 'string' && ISO.test(a) && ISO.test(raw)) return Date.parse(a) - Date.parse(raw);
  const s = typeof a === 'string' ? a : JSON.stringify(a);
  return s < raw ? -1 : s > raw ? 1 : 0;
}

function parseList(v) {
  const m = /^\((.*)\)$/.exec(v);
  if (!m) throw pgError(400, 'PGRST100', `failed to parse filter (in.${v})`);
  return m[1] === '' ? [] : m[1].split(',').map((x) => x.replace(/^"(.*)"$/, '$1'));
}

function makeFilter(column, expr) {
  let negate = false;
  let e = expr;
  if (e.startsWith('not.')) {
    negate = true;
    e = e.slice(4);
  }
  const dot = e.indexOf('.');
  if (dot < 0) throw pgError(400, 'PGRST100', `failed to parse filter (${expr})`);
  const op = e.slice(0, dot);
  const val = e.slice(dot + 1);
  let test;
  switch (op) {
    case 'eq':
      test = (a) => a !== null && a !== undefined && compare(a, val) === 0;
      break;
    case 'neq':
      test = (a) => a !== null && a !== undefined && compare(a, val) !== 0;
      break;
    case 'gt':
      test = (a) => a !== null && a !== undefined && compare(a, val) > 0;
      break;
    case 'gte':
      test = (a) => a !== null && a !== undefined && compare(a, val) >= 0;
      break;
    case 'lt':
      test = (a) => a !== null && a !== undefined && compare(a, val) < 0;
      break;
    case 'lte':
      test = (a) => a !== null && a !== undefined && compare(a, val) <= 0;
      break;
    case 'is':
      if (val === 'null') test = (a) => a === null || a === undefined;
      else if (val === 'true' || val === 'false') test = (a) => a === (val === 'true');
      else throw pgError(400, 'PGRST100', `failed to parse filter (${expr})`);
      break;
    case 'in': {
      const list = parseList(val);
      test = (a) => a !== null && a !== undefined && list.some((x) => compare(a, x) === 0);
      break;
    }
    default:
      throw pgError(400, 'PGRST100', `unsupported filter operator ${op}`);
  }
  return { column, test: negate ? (a) => !test(a) : test };
}

function parseOrder(spec) {
  return spec.split(',').map((part) => {
    const [column, dir = 'asc', nulls] = part.trim().split('.');
    return { column, desc: dir === 'desc', nullsFirst: nulls ? nulls === 'nullsfirst' : dir === 'desc' };
  });
}

function sortRows(rows, order) {
  return [...rows].sort((x, y) => {
    for (const o of order) {
      const a = x[o.column];
      const b = y[o.column];
      const an = a === null || a === undefined;
      const bn = b === null || b === undefined;
      if (an || bn) {
        if (an && bn) continue;
        return (an ? -1 : 1) * (o.nullsFirst ? 1 : -1);
      }
      const c = compare(a, typeof b === 'string' ? b : String(b));
      if (c !== 0) return o.desc ? -c : c;
    }
    return 0;
  });
}

function parsePrefer(h) {
  const out = {};
  for (const part of String(h ?? '').split(',')) {
    const [k, v] = part.trim().split('=');
    if (k) out[k] = v ?? true;
  }
  return out;
}

export class Rest {
  constructor(store, auth) {
    this.store = store;
    this.auth = auth;
  }

  /** {userId} for a signed-in caller, {userId: null} for the anon key; anything else is refused. */
  caller(headers) {
    this.auth.requireApiKey(headers);
    const m = /^Bearer (.+)$/i.exec(headers.authorization ?? '');
    if (!m || m[1] === this.auth.anonKey) return { userId: null };
    const claims = verifyJwt(m[1], this.auth.secret);
    if (!claims) throw pgError(401, 'PGRST303', 'JWT expired or invalid');
    return { userId: claims.role === 'authenticated' ? claims.sub : null };
  }

  table(name) {
    const def = TABLES[name];
    if (!def) throw pgError(404, 'PGRST205', `Could not find the table 'public.${name}' in the schema cache`);
    return def;
  }

  checkColumn(name, def, column) {
    if (!def.columns.includes(column)) throw pgError(400, '42703', `column ${name}.${column} does not exist`);
  }

  // The keys of a written row must all be columns of the table.
  checkWrittenColumns(name, def, row) {
    for (const c of Object.keys(row)) {
      if (!def.columns.includes(c)) throw pgError(400, 'PGRST204', `Could not find the '${c}' column of '${name}' in the schema cache`);
    }
  }

  visible(name, def, userId) {
    if (!userId) return [];
    return this.store.rows(name).filter((r) => def.owner(r, this.store) === userId);
  }

  filtered(name, def, query, userId) {
    const filters = [];
    for (const [k, v] of query) {
      if (RESERVED.has(k)) continue;
      this.checkColumn(name, def, k);
      filters.push(makeFilter(k, v));
    }
    return this.visible(name, def, userId).filter((r) => filters.every((f) => f.test(r[f.column])));
  }

  project(name, def, rows, select) {
    if (!select || select.trim() === '*') return rows.map((r) => ({ ...r }));
    const cols = select.split(',').map((c) => c.trim()).filter(Boolean);
    for (const c of cols) if (c !== '*') this.checkColumn(name, def, c);
    return rows.map((r) => Object.fromEntries(cols.flatMap((c) => (c === '*' ? Object.entries(r) : [[c, r[c] ?? null]]))));
  }

  answer(ctx, name, def, rows, status, prefer) {
    const single = String(ctx.headers.accept ?? '').includes('application/vnd.pgrst.object+json');
    if (prefer && prefer.return !== 'representation' && !single) return { status: 204 };
    const shaped = this.project(name, def, rows, ctx.query.get('select'));
    const headers = { 'content-range': shaped.length ? `0-${shaped.length - 1}/*` : '*/0' };
    if (single) {
      if (shaped.length !== 1) {
        throw pgError(
          406,
          'PGRST116',
          'JSON object requested, multiple (or no) rows returned',
          `The result contains ${shaped.length} rows`,
        );
      }
      return { status, body: shaped[0], headers };
    }
    return { status, body: shaped, headers };
  }

  mount(router) {
    router.add('GET', '/rest/v1/:table', (ctx) => {
      const name = ctx.params.table;
      const def = this.table(name);
      const { userId } = this.caller(ctx.headers);
      let rows = this.filtered(name, def, ctx.query, userId);
      const order = ctx.query.get('order');
      if (order) {
        const spec = parseOrder(order);
        for (const o of spec) this.checkColumn(name, def, o.column);
        rows = sortRows(rows, spec);
      }
      const offset = Number(ctx.query.get('offset') ?? 0);
      const limit = ctx.query.get('limit');
      rows = rows.slice(offset, limit === null ? undefined : offset + Number(limit));
      return this.answer(ctx, name, def, rows, 200, null);
    });

    router.add('POST', '/rest/v1/:table', (ctx) => {
      const name = ctx.params.table;
      const def = this.table(name);
      const { userId } = this.caller(ctx.headers);
      const prefer = parsePrefer(ctx.headers.prefer);
      const body = ctx.json();
      const incoming = Array.isArray(body) ? body : [body];
      const conflictCols = (ctx.query.get('on_conflict') ?? 'id').split(',').map((c) => c.trim());
      const resolution = prefer.resolution; // ignore-duplicates | merge-duplicates | undefined
      const table = this.store.rows(name);
      const out = [];
      for (const given of incoming) {
        if (!given || typeof given !== 'object' || Array.isArray(given)) throw pgError(400, 'PGRST102', 'Empty or invalid json');
        this.checkWrittenColumns(name, def, given);
        const row = { ...def.defaults(), ...given };
        if (!userId || def.owner(row, this.store) !== userId) {
          throw pgError(userId ? 403 : 401, '42501', `new row violates row-level security policy for table "${name}"`);
        }
        if (resolution) {
          const existing = table.find((r) => sameKey(r, row, conflictCols));
          if (existing) {
            if (def.owner(existing, this.store) !== userId) {
              throw pgError(403, '42501', `new row violates row-level security policy (USING expression) for table "${name}"`);
            }
            if (resolution === 'merge-duplicates') {
              for (const [k, v] of Object.entries(given)) existing[k] = v;
              out.push(existing);
            }
            continue; // ignore-duplicates: the stored row stays as it is
          }
        }
        for (const key of def.unique) {
          if (table.some((r) => sameKey(r, row, key))) {
            throw pgError(409, '23505', `duplicate key value violates unique constraint "${name}_${key.join('_')}_key"`);
          }
        }
        table.push(row);
        out.push(row);
      }
      this.store.save();
      return this.answer(ctx, name, def, out, 201, prefer);
    });

    router.add('PATCH', '/rest/v1/:table', (ctx) => {
      const name = ctx.params.table;
      const def = this.table(name);
      const { userId } = this.caller(ctx.headers);
      const prefer = parsePrefer(ctx.headers.prefer);
      const patch = ctx.json();
      this.checkWrittenColumns(name, def, patch);
      const rows = this.filtered(name, def, ctx.query, userId);
      for (const r of rows) {
        const next = { ...r, ...patch };
        if (def.owner(next, this.store) !== userId) {
          throw pgError(403, '42501', `new row violates row-level security policy for table "${name}"`);
        }
      }
      for (const r of rows) Object.assign(r, patch);
      this.store.save();
      return this.answer(ctx, name, def, rows, 200, prefer);
    });

    router.add('DELETE', '/rest/v1/:table', (ctx) => {
      const name = ctx.params.table;
      const def = this.table(name);
      const { userId } = this.caller(ctx.headers);
      const prefer = parsePrefer(ctx.headers.prefer);
      const rows = this.filtered(name, def, ctx.query, userId);
      const gone = new Set(rows);
      const table = this.store.rows(name);
      this.store.data.tables[name] = table.filter((r) => !gone.has(r));
      this.store.save();
      return this.answer(ctx, name, def, rows, 200, prefer);
    });

    router.add('*', '/rest/v1/rpc/*', () => {
      throw pgError(404, 'PGRST202', 'No remote procedures are served here');
    });
  }
}
