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
import { nextVersionOfSameLength, updateRoutes } from '../../../tools/standin/updates.mjs';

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

  it('"oversize" announces (or not) a size it never has to send: a client that hangs up got little of it', async () => {
    for (const announce of [true, false]) {
      await script({ case: 'oversize', version: '1.2.0', file: artifact, signature, announce });
      const entry = (await (await check()).json()).platforms['linux-x86_64'];
      const got = await new Promise<{ length: string | undefined; received: number }>((resolve, reject) => {
        const req = http.get(entry.url, (res) => {
          let received = 0;
          res.on('data', (c: Buffer) => {
            received += c.length;
            if (received >= 4 << 20) {
              req.destroy();
              resolve({ length: res.headers['content-length'], received });
            }
          });
        });
        req.on('error', (e) => (e.message === 'socket hang up' ? undefined : reject(e)));
      });
      expect(got.length).toBe(announce ? String(1.5 * 2 ** 30) : undefined);
      await new Promise((r) => setTimeout(r, 100));
      const seen = (await (await fetch(`${standin.url}/__standin/updates`)).json()).seen;
      const sent = seen.filter((x: { path: string }) => x.path === '/__updates/artifact').at(-1).sent;
      expect(sent).toBeGreaterThanOrEqual(got.received);
      expect(sent).toBeLessThan(256 << 20);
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

describe('update service stand-in, the run command\'s demo', () => {
  /** An ELF program that holds `version` as a text ending in a NUL, as the app does. */
  function program(version: string): string {
    const file = path.join(dir, `program-${version}`);
    fs.writeFileSync(path.join(dir, 'version.bin'), `${version}\0`);
    execFileSync('objcopy', ['--add-section', `.qbkver=${path.join(dir, 'version.bin')}`, '/bin/true', file]);
    return file;
  }

  it('offers the program as the next version, signed for that version with the given key', async () => {
    const demo = await startStandin({ port: 0, mount: [updateRoutes({ demo: { program: program('2.7.1'), secretKey: path.join(dir, 'key.sec'), from: '2.7.1' } })] });
    try {
      const m = await (await fetch(`${demo.url}/api/version?current_version=2.7.1&target=linux&arch=x86_64`)).json();
      expect(m.version).toBe('2.7.2');
      const got = await get(m.platforms['linux-x86_64'].url);
      if ('failed' in got) throw new Error(got.failed);
      expect(got.body.includes(Buffer.from('2.7.2\0'))).toBe(true);
      expect(got.body.includes(Buffer.from('2.7.1\0'))).toBe(false);
      const file = path.join(dir, 'served-demo');
      fs.writeFileSync(file, got.body);
      expect(verifies(file, m.platforms['linux-x86_64'].signature)).toBe(true);
      expect(m.platforms['linux-x86_64'].signature).toContain('trusted comment: quillbrook 2.7.2\n');
      // The app that installed it asks again as 2.7.2: nothing newer.
      expect((await (await fetch(`${demo.url}/api/version?current_version=2.7.2&target=linux&arch=x86_64`)).json()).version).toBe('2.7.2');
    } finally {
      await demo.close();
    }
  });

  it('offers nothing for a program that is not at the version given', async () => {
    const demo = await startStandin({ port: 0, mount: [updateRoutes({ demo: { program: program('2.7.2'), secretKey: path.join(dir, 'key.sec'), from: '2.7.1' } })] });
    try {
      expect((await fetch(`${demo.url}/api/version?current_version=2.7.1&target=linux&arch=x86_64`)).status).toBe(204);
    } finally {
      await demo.close();
    }
  });

  it('raises a version without changing its length', () => {
    expect(['2.7.1', '2.7.9', '2.9.9', '1.99.9', '9.9.9'].map(nextVersionOfSameLength)).toEqual(['2.7.2', '2.8.9', '3.9.9', '2.99.9', null]);
  });
});
