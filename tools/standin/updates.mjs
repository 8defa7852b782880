// Stand-in of the update service: the release check and the download it
// points at. Dev and test tooling, never the app, and it holds no key: the
// release on offer (an artifact file and its minisign signature, made by the
// caller with a key of its own) is scripted through POST /__standin/updates.
//
// GET /api/version?current_version=..&target=..&arch=..
//   nothing scripted: 204 (no update)
//   {case: "available", ...}: the manifest, with platforms["<target>-<arch>"]
//   {case: "no_update"}: a manifest whose version is the caller's own
//   {case: "no_linux"}: a newer manifest without an entry for this platform
//   {case: "server_error"}: 500
// GET /__updates/artifact/<version>: the artifact, as the case says:
//   "available" whole with Content-Length; "bad_signature" one byte changed;
//   "wrong_key_id" whole, but the manifest's signature names another key;
//   "truncated" half the file, ended cleanly (no size announced);
//   "download_error" the full size announced, half sent, connection cut;
//   "no_size" whole, chunked without Content-Length;
//   "slow" whole with Content-Length, in pieces `delay_ms` apart.
//
// POST /__standin/updates {case, version, notes, pub_date, file, signature,
//   delay_ms, pieces} scripts the next answers (file: a path on this machine;
//   signature: the .minisig text). POST /__standin/updates {} clears it.
// GET /__standin/updates: the script and the requests seen so far.
import fs from 'node:fs/promises';
import { HttpError } from './http.mjs';

const CASES = new Set(['available', 'no_update', 'no_linux', 'server_error', 'bad_signature', 'wrong_key_id', 'truncated', 'download_error', 'no_size', 'slow']);

/**
 * The signature text with the key id of its signature line changed: the
 * second line is Base64 of 2 algorithm bytes, 8 key-id bytes, 64 signature
 * bytes.
 */
export function withForeignKeyId(signature) {
  const lines = signature.split('\n');
  const raw = Buffer.from(lines[1].trim(), 'base64');
  if (raw.length !== 74) throw new Error('not a minisign signature');
  for (let i = 2; i < 10; i += 1) raw[i] ^= 0xff;
  lines[1] = raw.toString('base64');
  return lines.join('\n');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function updateRoutes() {
  return (router) => {
    let script = null;
    const seen = [];

    router.add('POST', '/__standin/updates', (ctx) => {
      const b = ctx.json();
      if (b.case === undefined) {
        script = null;
        return {};
      }
      if (!CASES.has(b.case)) throw new HttpError(400, { message: `unknown case ${b.case}` });
      const needsRelease = !['no_update', 'server_error'].includes(b.case);
      if (needsRelease && (typeof b.version !== 'string' || typeof b.file !== 'string' || typeof b.signature !== 'string')) {
        throw new HttpError(400, { message: 'version, file and signature are needed' });
      }
      script = { ...b };
      return {};
    });
    router.add('GET', '/__standin/updates', () => ({ script, seen }));

    router.add('GET', '/api/version', (ctx) => {
      const q = ctx.query;
      const current = q.get('current_version') ?? '';
      const platform = `${q.get('target') ?? ''}-${q.get('arch') ?? ''}`;
      seen.push({ path: '/api/version', current_version: current, target: q.get('target'), arch: q.get('arch') });
      if (!script) return { status: 204 };
      if (script.case === 'server_error') throw new HttpError(500, { message: 'scripted failure' });
      if (script.case === 'no_update') return { version: current, notes: '', pub_date: '2026-01-01T00:00:00Z', platforms: {} };
      const base = `http://${ctx.headers.host}`;
      const manifest = {
        version: script.version,
        notes: script.notes ?? '',
        pub_date: script.pub_date ?? '2026-01-01T00:00:00Z',
        platforms: {},
      };
      if (script.case !== 'no_linux') {
        manifest.platforms[platform] = {
          url: `${base}/__updates/artifact/${encodeURIComponent(script.version)}`,
          signature: script.case === 'wrong_key_id' ? withForeignKeyId(script.signature) : script.signature,
        };
      } else {
        manifest.platforms['windows-x86_64'] = { url: `${base}/__updates/artifact/none`, signature: script.signature };
      }
      return manifest;
    });

    router.add('GET', '/__updates/artifact/:version', async (ctx) => {
      seen.push({ path: '/__updates/artifact', version: ctx.params.version });
      if (!script || script.version !== ctx.params.version || !script.file) throw new HttpError(404, { message: 'no such release' });
      let body = await fs.readFile(script.file);
      const res = ctx.res;
      const type = { 'content-type': 'application/octet-stream' };
      switch (script.case) {
        case 'bad_signature':
          body = Buffer.from(body);
          body[body.length >> 1] ^= 0x01;
          break;
        case 'truncated':
          res.writeHead(200, type);
          res.end(body.subarray(0, body.length >> 1));
          return;
        case 'download_error':
          res.writeHead(200, { ...type, 'content-length': String(body.length) });
          res.write(body.subarray(0, body.length >> 1));
          await sleep(50);
          res.destroy();
          return;
        case 'no_size':
          res.writeHead(200, type);
          res.end(body);
          return;
        case 'slow': {
          res.writeHead(200, { ...type, 'content-length': String(body.length) });
          const pieces = Math.max(1, script.pieces ?? 10);
          const step = Math.ceil(body.length / pieces);
          for (let off = 0; off < body.length; off += step) {
            if (res.destroyed) return;
            res.write(body.subarray(off, off + step));
            await sleep(script.delay_ms ?? 200);
          }
          res.end();
          return;
        }
        default:
          break;
      }
      res.writeHead(200, { ...type, 'content-length': String(body.length) });
      res.end(body);
    });
  };
}
