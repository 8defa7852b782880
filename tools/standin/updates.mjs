// Stand-in of the update service: the release check and the download it
// points at. Dev and test tooling, never the app. The release on offer (an
// artifact file and its minisign signature, made by the caller with a key of
// its own) is scripted through POST /__standin/updates; or, for the run
// command's demo, made at start from the built program (`demo` below).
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
//   "slow" whole with Content-Length, in pieces `delay_ms` apart;
//   "oversize" `size` bytes of filler instead of the file, with that size
//   announced (unless `announce` is false: chunked), sent until the client
//   hangs up; how many went out is in the request's `sent`.
//
// demo: {program, secretKey, from}: the release on offer until something
// else is scripted is `program` (debug sections stripped, as a release is)
// with its version text `from` raised to the next version of the same
// length, signed with the minisign secret key (no password) with the
// trusted comment "quillbrook <version>"; the copy and its signature are
// written beside the key. Nothing is offered when `program` does not hold
// `from` (it was updated already).
//
// POST /__standin/updates {case, version, notes, pub_date, file, signature,
//   delay_ms, pieces} scripts the next answers (file: a path on this machine;
//   signature: the .minisig text). POST /__standin/updates {} clears it.
// GET /__standin/updates: the script and the requests seen so far.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { HttpError } from './http.mjs';

const CASES = new Set(['available', 'no_update', 'no_linux', 'server_error', 'bad_signature', 'wrong_key_id', 'truncated', 'download_error', 'no_size', 'slow', 'oversize']);
const run = promisify(execFile);

/** The next version written with as many characters ("2.7.1" -> "2.7.2", "2.7.9" -> "2.8.9"), or null. */
export function nextVersionOfSameLength(version) {
  const parts = version.split('.');
  for (let i = parts.length - 1; i >= 0; i -= 1) {
    const bumped = String(Number(parts[i]) + 1);
    if (/^\d+$/.test(parts[i]) && bumped.length === parts[i].length) {
      parts[i] = bumped;
      return parts.join('.');
    }
  }
  return null;
}

/** The demo's release: a stripped copy of the program raised to the next version, signed. Null when the program is not at `from`. */
async function demoRelease({ program, secretKey, from }) {
  const version = nextVersionOfSameLength(from);
  if (!version) throw new Error(`no next version of the same length as ${from}`);
  const dir = path.dirname(secretKey);
  const file = path.join(dir, `quillbrook-${version}`);
  await run('strip', ['--strip-debug', '-o', file, program]);
  const body = await fs.readFile(file);
  // The version is one text in the program, ended by a NUL.
  const needle = Buffer.from(`${from}\0`);
  if (body.indexOf(needle) < 0) {
    await fs.rm(file, { force: true });
    return null;
  }
  const raised = Buffer.from(`${version}\0`);
  for (let at = body.indexOf(needle); at >= 0; at = body.indexOf(needle, at + raised.length)) raised.copy(body, at);
  await fs.writeFile(file, body);
  await run('minisign', ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t', `quillbrook ${version}`]);
  const signature = await fs.readFile(`${file}.minisig`, 'utf8');
  return { case: 'available', version, notes: 'A build of this program, signed on this machine for the demo.', file, signature };
}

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

/** Resolves when the response can take more, or is gone. */
function drainedOrClosed(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

export function updateRoutes({ demo } = {}) {
  return (router) => {
    let script = null;
    const seen = [];
    // Every route waits for the demo's release, so it never replaces a script posted meanwhile.
    const ready = demo
      ? demoRelease(demo).then(
          (release) => {
            if (release) script = release;
            else console.error(`standin: the demo offers no update: ${demo.program} is not at ${demo.from}`);
          },
          (e) => console.error(`standin: the demo's update could not be made: ${e.message}`),
        )
      : Promise.resolve();

    router.add('POST', '/__standin/updates', async (ctx) => {
      await ready;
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
    router.add('GET', '/__standin/updates', async () => {
      await ready;
      return { script, seen };
    });

    router.add('GET', '/api/version', async (ctx) => {
      await ready;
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
      await ready;
      const request = { path: '/__updates/artifact', version: ctx.params.version };
      seen.push(request);
      if (!script || script.version !== ctx.params.version || !script.file) throw new HttpError(404, { message: 'no such release' });
      const res = ctx.res;
      const type = { 'content-type': 'application/octet-stream' };
      if (script.case === 'oversize') {
        const size = script.size ?? 1.5 * 2 ** 30;
        res.writeHead(200, script.announce === false ? type : { ...type, 'content-length': String(size) });
        const filler = Buffer.alloc(1 << 20, 0x5a);
        request.sent = 0;
        while (request.sent < size && !res.destroyed) {
          const piece = filler.subarray(0, Math.min(filler.length, size - request.sent));
          request.sent += piece.length;
          if (!res.write(piece)) await drainedOrClosed(res);
        }
        request.ended = true;
        res.end();
        return;
      }
      let body = await fs.readFile(script.file);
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
