// The saved session at start against the stand-in, down and back up on the
// same port: a service that cannot be reached keeps the session; only the
// service saying it is over ends it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keepConfirming } from '../../src/main/session/useSession';
import { createHostedPage, getValidSession, type RefreshResult } from '../../src/ui/hosted';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import type { Standin } from './standin';

let dir: string;
let port: number;
let svc: Standin | null = null;

// The stand-in keeps its users and sessions in the state file, so a restart on
// the same port is the same service coming back.
async function up(): Promise<Standin> {
  svc = await startStandin({ port, stateFile: path.join(dir, 'state.json') });
  port = Number(new URL(svc!.url).port);
  return svc!;
}
async function down() {
  await svc?.close();
  svc = null;
}

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-saved-session-'));
  port = 0;
});
afterEach(async () => {
  await down();
  fs.rmSync(dir, { recursive: true, force: true });
});

/** A session the service issued, a page pointed at it, and the service gone. */
async function savedWhileDown(email: string) {
  const s = await up();
  const minted = s.mintSession(email, { expiresIn: 3600 });
  const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
  await down();
  return { minted, page };
}

describe('a saved session at start', () => {
  it('is kept while the service cannot be reached, used as it is, and confirmed once the service is back', async () => {
    const { minted, page } = await savedWhileDown('offline-start@example.test');

    const first = await page.resumeSavedSession(minted.access_token, minted.refresh_token);
    expect(first.unreachable).toBe(true);
    expect(first.session?.user.id).toBe(minted.user.id);
    expect(first.session?.user.email).toBe('offline-start@example.test');
    // What a dictation asks for: the saved token, still good for an hour.
    expect((await getValidSession(page))?.access_token).toBe(minted.access_token);
    // Asked again while still down: still kept.
    expect((await page.confirmSavedSession()).unreachable).toBe(true);
    expect(page.currentSession()?.user.id).toBe(minted.user.id);

    const s = await up();
    const confirmed = await page.confirmSavedSession();
    expect(confirmed.unreachable).toBeFalsy();
    expect(confirmed.error).toBeNull();
    expect(confirmed.session?.user.id).toBe(minted.user.id);
    expect((await page.client.auth.getSession()).data.session?.access_token).toBe(minted.access_token);
    // From now on the client refreshes it like any session.
    const fresh = await getValidSession(page, () => (minted.expires_at - 30) * 1000);
    expect(fresh?.refresh_token).not.toBe(minted.refresh_token);
    expect(s.requests().some((r) => r.path === '/auth/v1/token' && r.search.includes('refresh_token'))).toBe(true);
  });

  it('an expired token is answered as it is while the service cannot refresh it: the caller learns why from its own request', async () => {
    const { minted, page } = await savedWhileDown('offline-expired@example.test');
    await page.resumeSavedSession(minted.access_token, minted.refresh_token);
    // The refresh the 60 s rule asks for goes to the same confirmation.
    const got = await getValidSession(page, () => (minted.expires_at + 10) * 1000);
    expect(got?.access_token).toBe(minted.access_token);
  });

  it('ends when the service refuses it', async () => {
    const s = await up();
    const minted = s.mintSession('refused@example.test', { expiresIn: -30 });
    const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    const answer = await page.resumeSavedSession(minted.access_token, 'not-a-refresh-token');
    expect(answer.unreachable).toBeFalsy();
    expect(answer.session).toBeNull();
    expect(answer.error).toBeTruthy();
    expect(page.currentSession()).toBeNull();
    expect(await getValidSession(page)).toBeNull();
  });
});

describe('keepConfirming', () => {
  it('asks again after each pause until the service is back, then reports the session once', async () => {
    const { minted, page } = await savedWhileDown('backoff@example.test');
    const pauses: number[] = [];
    const confirmed: string[] = [];
    const refused: string[] = [];
    let settled!: () => void;
    const done = new Promise<void>((r) => (settled = r));
    keepConfirming(
      page.resumeSavedSession(minted.access_token, minted.refresh_token),
      {
        confirm: () => page.confirmSavedSession(),
        pause: async (ms) => {
          pauses.push(ms);
          if (pauses.length === 3) await up();
        },
        onConfirmed: (session) => {
          confirmed.push(session.user.id);
          settled();
        },
        onRefused: (error) => {
          refused.push(error);
          settled();
        },
      },
      [10, 20, 50],
    );
    await done;
    expect(pauses).toEqual([10, 20, 50]);
    expect(confirmed).toEqual([minted.user.id]);
    expect(refused).toEqual([]);
  });

  it('stops asking once stopped, and reports a refusal', async () => {
    let asked = 0;
    const unreachable: RefreshResult = { session: null, error: 'fetch failed', unreachable: true };
    const stop = keepConfirming(Promise.resolve(unreachable), {
      confirm: async () => {
        asked += 1;
        return unreachable;
      },
      pause: async () => {
        if (asked === 2) stop();
      },
      onConfirmed: () => {},
      onRefused: () => {},
    });
    await new Promise((r) => setTimeout(r, 50));
    expect(asked).toBe(2);

    const refused: string[] = [];
    keepConfirming(Promise.resolve({ session: null, error: 'Invalid Refresh Token' }), {
      confirm: async () => unreachable,
      pause: async () => {},
      onConfirmed: () => {},
      onRefused: (e) => refused.push(e),
    });
    await new Promise((r) => setTimeout(r, 10));
    expect(refused).toEqual(['Invalid Refresh Token']);
  });
});
