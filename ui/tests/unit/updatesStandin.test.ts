// The update service stand-in: its scripted cases, checked against Debian's
// minisign tool with a key pair made for this test.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { updateRoutes } from '../../../tools/standin/updates.mjs';

let dir = '';
let artifact = '';
let signature = '';
let standin: { url: string; close(): Promise<void> };
const content = Buffer.from(Array.from({ length: 40_000 }, (_, i) => (i * 7) & 0xff));

/** minisign -V on `file` with `sig`: true when it verifies. */
function verifies(file: string, sig: string): boolean {
  const sigFile = path.join(dir, `check-${Math.random().toString(16).slice(2)}.minisig`);
  fs.writeFileSync(sigFile, sig);
  try {
    execFileSync('minisign', ['-V', '-q', '-p', path.join(dir, 'key.pub'), '-m', file, '-x', sigFile], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** GET with the raw answer: status, headers, body, or the transport failure. */
function get(url: string): Promise<{ status: number; headers: http.IncomingHttpHeaders; body: Buffer } | { failed: string }> {
  return new Promise((resolve) => {
    http
      .get(url, (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('aborted', () => resolve({ failed: 'aborted' }));
        res.on('error', (e) => resolve({ failed: e.message }));
      })
      .on('error', (e) => resolve({ failed: e.message }));
  });
}

async function script(body: Record<string, unknown>) {
  const r = await fetch(`${standin.url}/__standin/updates`, { method: 'POST', body: JSON.stringify(body) });
  return r.status;
}

const check = () => fetch(`${standin.url}/api/version?current_version=1.0.0&target=linux&arch=x86_64`);

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-updates-'));
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')], { stdio: 'ignore' });
  artifact = path.join(dir, 'artifact');
  fs.writeFileSync(artifact, content);
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'key.sec'), '-m', artifact, '-t', 'quillbrook 1.2.0'], { stdio: 'ignore' });
  signature = fs.readFileSync(`${artifact}.minisig`, 'utf8');
  standin = await startStandin({ port: 0, mount: [updateRoutes()] });
});

afterAll(async () => {
  await standin?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

beforeEach(async () => {
  await script({});
});

describe('update service stand-in', () => {
  it('answers 204 while nothing is scripted, and a manifest at the caller\'s own version for "no_update"', async () => {
    expect((await check()).status).toBe(204);
    expect(await script({ case: 'no_update' })).toBe(200);
    expect(await (await check()).json()).toMatchObject({ version: '1.0.0' });
  });

  it('offers the release for the asking platform; the served file verifies with the served signature', async () => {
    await script({ case: 'available', version: '1.2.0', notes: 'Faster.', file: artifact, signature });
    const m = await (await check()).json();
    expect(m).toMatchObject({ version: '1.2.0', notes: 'Faster.' });
    const entry = m.platforms['linux-x86_64'];
    const got = await get(entry.url);
    if ('failed' in got) throw new Error(got.failed);
    expect(got.headers['content-length']).toBe(String(content.length));
    const file = path.join(dir, 'served');
    fs.writeFileSync(file, got.body);
    expect(verifies(file, entry.signature)).toBe(true);
  });

  // [case, what the download gives, whether the served bytes verify]
  const cases: [string, (g: Awaited<ReturnType<typeof get>>) => void, boolean | null][] = [
    ['bad_signature', (g) => expect('body' in g && g.body.length === content.length && !g.body.equals(content)).toBe(true), false],
    ['wrong_key_id', (g) => expect('body' in g && g.body.equals(content)).toBe(true), false],
    ['truncated', (g) => expect('body' in g && g.body.length === content.length >> 1 && g.headers['content-length'] === undefined).toBe(true), false],
    ['no_size', (g) => expect('body' in g && g.body.equals(content) && g.headers['content-length'] === undefined).toBe(true), true],
    ['slow', (g) => expect('body' in g && g.body.equals(content)).toBe(true), true],
    ['download_error', (g) => expect('failed' in g || g.body.length < content.length).toBe(true), null],
  ];
  it.each(cases)('download case %s', async (name, expectBody, verified) => {
    await script({ case: name, version: '1.2.0', file: artifact, signature, delay_ms: 5, pieces: 4 });
    const entry = (await (await check()).json()).platforms['linux-x86_64'];
    const got = await get(entry.url);
    expectBody(got);
    if (verified !== null && 'body' in got) {
      const file = path.join(dir, `served-${name}`);
      fs.writeFileSync(file, got.body);
      expect(verifies(file, entry.signature)).toBe(verified);
    }
  });

  it('scripts the check\'s own failures: no entry for this platform, a server error, a bad script', async () => {
    await script({ case: 'no_linux', version: '1.2.0', file: artifact, signature });
    const m = await (await check()).json();
    expect(Object.keys(m.platforms)).not.toContain('linux-x86_64');
    await script({ case: 'server_error' });
    expect((await check()).status).toBe(500);
    expect(await script({ case: 'nonsense' })).toBe(400);
    expect(await script({ case: 'available', version: '1.2.0' })).toBe(400);
  });
});
