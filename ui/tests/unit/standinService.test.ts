// The stand-in answers the hosted client the way the service does: each
// auth flow the pages use and the table behaviours they rely on, driven
// through supabase-js itself.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import { start, type Standin } from './standin';

let s: Standin;
beforeAll(async () => {
  s = await start();
});
afterAll(async () => {
  await s.close();
});

const client = (on: Standin = s): SupabaseClient =>
  createClient(on.url, on.anonKey, {
    auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false, flowType: 'pkce' },
  });

describe('auth', () => {
  it('signs up, signs in with the password, reads the user and signs out', async () => {
    const c = client();
    const up = await c.auth.signUp({ email: 'New@Example.test', password: 'secret-pass' });
    expect(up.error).toBeNull();
    expect(up.data.session?.user.email).toBe('new@example.test');

    const again = await c.auth.signUp({ email: 'new@example.test', password: 'secret-pass' });
    expect(again.error?.message).toBe('User already registered');

    const wrong = await client().auth.signInWithPassword({ email: 'new@example.test', password: 'nope' });
    expect(wrong.error?.message).toBe('Invalid login credentials');
    expect(wrong.data.session).toBeNull();

    const c2 = client();
    const inn = await c2.auth.signInWithPassword({ email: 'new@example.test', password: 'secret-pass' });
    expect(inn.error).toBeNull();
    const user = await c2.auth.getUser();
    expect(user.data.user?.email).toBe('new@example.test');
    expect((await c2.auth.signOut({ scope: 'local' })).error).toBeNull();
    expect((await c2.auth.getSession()).data.session).toBeNull();
  });

  it('a refresh token works once; the second use is refused', async () => {
    const minted = s.mintSession('rotate@example.test');
    const a = client();
    await a.auth.setSession({ access_token: minted.access_token, refresh_token: minted.refresh_token });
    const first = await a.auth.refreshSession();
    expect(first.error).toBeNull();
    const b = client();
    await b.auth.setSession({ access_token: minted.access_token, refresh_token: minted.refresh_token });
    const second = await b.auth.refreshSession();
    expect(second.error?.message).toBe('Invalid Refresh Token: Already Used');
  });

  it('completes a provider sign-in with PKCE: authorize address, code, exchange', async () => {
    const c = client();
    const { data, error } = await c.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'http://127.0.0.1:9/cb', skipBrowserRedirect: true },
    });
    expect(error).toBeNull();
    const authorize = new URL(data.url!);
    expect(authorize.pathname).toBe('/auth/v1/authorize');
    expect(authorize.searchParams.get('code_challenge_method')).toBe('s256');
    const back = await fetch(data.url!, { redirect: 'manual' });
    expect(back.status).toBe(302);
    const code = new URL(back.headers.get('location')!).searchParams.get('code')!;
    const exchanged = await c.auth.exchangeCodeForSession(code);
    expect(exchanged.error).toBeNull();
    expect(exchanged.data.session?.user.email).toBe('google-user@example.test');
    // A code is good for one exchange only.
    expect((await c.auth.exchangeCodeForSession(code)).error).not.toBeNull();
  });

  it('accepts a password-reset request and a confirmation resend without telling who exists', async () => {
    const c = client();
    expect((await c.auth.resetPasswordForEmail('new@example.test')).error).toBeNull();
    expect((await c.auth.resetPasswordForEmail('nobody@example.test')).error).toBeNull();
    expect((await c.auth.resend({ type: 'signup', email: 'new@example.test' })).error).toBeNull();
  });
});

describe('tables', () => {
  let alice: SupabaseClient;
  let bob: SupabaseClient;
  let aliceId: string;
  beforeAll(async () => {
    alice = client();
    bob = client();
    const a = s.mintSession('alice@example.test');
    const b = s.mintSession('bob@example.test');
    aliceId = a.user.id;
    await alice.auth.setSession({ access_token: a.access_token, refresh_token: a.refresh_token });
    await bob.auth.setSession({ access_token: b.access_token, refresh_token: b.refresh_token });
    s.insertRows('accounts', { user_id: aliceId, custom_vocabulary: ['quorvel'] });
  });

  it('a single-row read finds the own row, and answers PGRST116 for another user’s', async () => {
    const own = await alice.from('accounts').select('*').eq('user_id', aliceId).single();
    expect(own.error).toBeNull();
    expect(own.data.custom_vocabulary).toEqual(['quorvel']);
    const other = await bob.from('accounts').select('*').eq('user_id', aliceId).single();
    expect(other.error?.code).toBe('PGRST116');
  });

  it('refuses rows written for another user and columns that do not exist', async () => {
    const forged = await bob.from('gryft_events').insert({ user_id: aliceId, module: 'pravoss', event_type: 'x', source_ref: 'f' });
    expect(forged.error?.code).toBe('42501');
    const typo = await alice.from('meetings').select('id, titel').eq('user_id', aliceId);
    expect(typo.error?.code).toBe('42703');
  });

  it('upsert with merge replaces the row; plain insert of a duplicate key fails', async () => {
    const row = { user_id: aliceId, week_start: '2026-03-02', source: 'nolt', metrics: { total_words: 1 } };
    expect((await alice.from('gryft_snapshots').upsert(row, { onConflict: 'user_id,week_start,source' })).error).toBeNull();
    expect(
      (await alice.from('gryft_snapshots').upsert({ ...row, metrics: { total_words: 2 } }, { onConflict: 'user_id,week_start,source' })).error,
    ).toBeNull();
    const rows = await alice.from('gryft_snapshots').select('metrics').eq('week_start', '2026-03-02');
    expect(rows.data).toEqual([{ metrics: { total_words: 2 } }]);
    expect((await alice.from('gryft_snapshots').insert(row)).error?.code).toBe('23505');
  });

  it('filters with not-null, orders descending, updates and deletes by id', async () => {
    const mk = (started_at: string, transcript: unknown) => ({ user_id: aliceId, started_at, transcript, notes: '' });
    await alice.from('interview_sessions').insert([mk('2026-01-01T10:00:00Z', []), mk('2026-01-03T10:00:00Z', [{ t: 1 }]), mk('2026-01-02T10:00:00Z', null)]);
    const listed = await alice.from('interview_sessions').select('*').eq('user_id', aliceId).not('transcript', 'is', null).order('started_at', { ascending: false });
    expect(listed.data!.map((r) => r.started_at)).toEqual(['2026-01-03T10:00:00Z', '2026-01-01T10:00:00Z']);
    const id = listed.data![0].id;
    expect((await alice.from('interview_sessions').update({ notes: 'good' }).eq('id', id)).error).toBeNull();
    expect((await bob.from('interview_sessions').delete().eq('id', id)).error).toBeNull();
    const still = await alice.from('interview_sessions').select('notes').eq('id', id).single();
    expect(still.data?.notes).toBe('good');
    expect((await alice.from('interview_sessions').delete().eq('id', id)).error).toBeNull();
    expect((await alice.from('interview_sessions').select('id').eq('id', id)).data).toEqual([]);
  });
});

// The run command restarts the stand-in on every start with the same state
// file; a user signed in before must stay signed in.
describe('restart with a state file', () => {
  it('keeps sessions: the access token still reads the user, refresh tokens refresh once, revocations hold', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-standin-state-'));
    const stateFile = path.join(dir, 'state.json');
    try {
      const first: Standin = await startStandin({ port: 0, stateFile });
      const c = client(first);
      const up = await c.auth.signUp({ email: 'kept@example.test', password: 'secret-pass' });
      expect(up.error).toBeNull();
      const kept = up.data.session!;
      const used = first.mintSession('kept@example.test');
      expect((await client(first).auth.refreshSession({ refresh_token: used.refresh_token })).error).toBeNull();
      const revoked = first.mintSession('gone@example.test', { password: 'secret-pass' });
      const g = client(first);
      await g.auth.setSession({ access_token: revoked.access_token, refresh_token: revoked.refresh_token });
      expect((await g.auth.signOut({ scope: 'global' })).error).toBeNull();
      const anonKey = first.anonKey;
      await first.close();

      // Tokens are secrets: the file is the owner's alone and holds no refresh token as issued.
      expect(fs.statSync(stateFile).mode & 0o777).toBe(0o600);
      const text = fs.readFileSync(stateFile, 'utf8');
      for (const t of [kept.refresh_token, used.refresh_token, revoked.refresh_token]) expect(text).not.toContain(t);

      const second: Standin = await startStandin({ port: 0, stateFile });
      try {
        expect(second.anonKey).toBe(anonKey);
        const again = client(second);
        await again.auth.setSession({ access_token: kept.access_token, refresh_token: kept.refresh_token });
        expect((await again.auth.getUser()).data.user?.email).toBe('kept@example.test');
        const refreshed = await client(second).auth.refreshSession({ refresh_token: kept.refresh_token });
        expect(refreshed.error).toBeNull();
        expect(refreshed.data.session?.user.email).toBe('kept@example.test');
        const cases: [string, string, string][] = [
          ['refreshed again', kept.refresh_token, 'Invalid Refresh Token: Already Used'],
          ['refreshed before the restart', used.refresh_token, 'Invalid Refresh Token: Already Used'],
          ['signed out everywhere before the restart', revoked.refresh_token, 'Invalid Refresh Token: Already Used'],
          ['never issued', 'not-a-token', 'Invalid Refresh Token: Refresh Token Not Found'],
        ];
        for (const [name, token, message] of cases) {
          const r = await client(second).auth.refreshSession({ refresh_token: token });
          expect(r.error?.message, name).toBe(message);
        }
      } finally {
        await second.close();
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
