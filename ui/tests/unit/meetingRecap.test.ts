// The recap's upload-then-poll machine: first with a scripted hosted service
// in memory and fake timers (5 s polls, the 37-poll limit, "Try again", the
// 90 s notice), then against the stand-in with its processing route.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { meetingRoutes } from '../../../tools/standin/meeting.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';
import {
  hostedRecapPeers,
  settlePoll,
  showsSlowNotice,
  startRecap,
  allSections,
  type RecapPeers,
  type RecapView,
} from '../../src/main/meetings/recap';
import { createMeetingUploads } from '../../src/main/meetings/uploads';
import { createHostedPage, type HostedPage } from '../../src/ui/hosted';

type Output = { mode: string; result: string | null };

/** The hosted row and outputs as a script: each read takes the current values. */
function scripted() {
  const state = {
    status: 'processing' as string | null,
    error: null as string | null,
    outputs: [] as Output[],
    statusFails: false,
    askAgainOk: true,
    statusReads: 0,
    askAgainCalls: 0,
  };
  const peers: RecapPeers = {
    status: async () => {
      state.statusReads++;
      return state.statusFails ? null : { processing_status: state.status, processing_error: state.error };
    },
    outputs: async () => state.outputs,
    askAgain: async () => {
      state.askAgainCalls++;
      return state.askAgainOk;
    },
  };
  return { state, peers };
}

function open(peers: RecapPeers, hostedId: string | null = 'row-1') {
  const views: RecapView[] = [];
  let t = 0;
  const session = startRecap({ ensureUploaded: async () => hostedId, peers, onChange: (v) => views.push(v), now: () => t });
  return {
    session,
    last: () => views[views.length - 1],
    advance: async (ms: number) => {
      t += ms;
      await vi.advanceTimersByTimeAsync(ms);
    },
  };
}

describe('settlePoll', () => {
  const processing = allSections('processing');
  it.each([
    {
      name: 'only notes with "completed": notes ready, coaching empty',
      status: 'completed',
      error: null,
      outputs: [{ mode: 'detailed_notes', result: '# N' }],
      want: { notes: 'ready', coaching: 'empty', result: 'done' },
    },
    {
      name: 'a blank output counts as missing',
      status: 'processing',
      error: null,
      outputs: [{ mode: 'detailed_notes', result: '  \n' }, { mode: 'coaching_sentiment', result: 'C' }],
      want: { notes: 'processing', coaching: 'ready', result: 'pending' },
    },
    {
      name: '"error" with one output: that one ready, the other the server\'s error',
      status: 'error',
      error: 'model overloaded',
      outputs: [{ mode: 'coaching_sentiment', result: 'C' }],
      want: { notes: 'error', coaching: 'ready', result: 'error', notesError: 'model overloaded' },
    },
    {
      name: '"error" without a text',
      status: 'error',
      error: '',
      outputs: [],
      want: { notes: 'error', coaching: 'error', result: 'error', notesError: 'the server reported an error' },
    },
  ])('$name', ({ status, error, outputs, want }) => {
    const { sections, result } = settlePoll(processing, status, error, outputs);
    expect([sections.notes.status, sections.coaching.status, result]).toEqual([want.notes, want.coaching, want.result]);
    if (want.notesError) expect(sections.notes.errorMsg).toBe(want.notesError);
  });

  it('a ready section is never changed by a later poll', () => {
    const ready = { ...allSections('processing'), notes: { status: 'ready' as const, content: 'kept' } };
    const { sections } = settlePoll(ready, 'error', 'x', []);
    expect(sections.notes).toEqual({ status: 'ready', content: 'kept' });
  });
});

describe('the poll machine', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('polls at once, then every 5 s until both sections are ready', async () => {
    const { state, peers } = scripted();
    const r = open(peers);
    await r.advance(0);
    expect(r.last().hostedId).toBe('row-1');
    expect(state.statusReads).toBe(1);
    expect(r.last().sections.notes.status).toBe('processing');
    await r.advance(4999);
    expect(state.statusReads).toBe(1);
    state.outputs = [{ mode: 'detailed_notes', result: 'N' }];
    await r.advance(1);
    expect(state.statusReads).toBe(2);
    expect(r.last().sections.notes).toEqual({ status: 'ready', content: 'N' });
    state.outputs.push({ mode: 'coaching_sentiment', result: 'C' });
    await r.advance(5000);
    expect(r.last().sections.coaching.status).toBe('ready');
    await r.advance(60_000);
    expect(state.statusReads).toBe(3);
  });

  it('the 37th timed poll without a result ends in "it took too long"; the notice shows after 90 s', async () => {
    const { state, peers } = scripted();
    const r = open(peers);
    await r.advance(0);
    await r.advance(90_000); // 18 timed polls, the last at exactly 90 s
    expect(showsSlowNotice(r.last())).toBe(false);
    await r.advance(5000);
    expect(showsSlowNotice(r.last())).toBe(true);
    await r.advance(36 * 5000);
    expect(state.statusReads).toBe(1 + 37);
    expect(r.last().sections.notes).toEqual({ status: 'error', content: null, errorMsg: 'it took too long' });
    expect(r.last().sections.coaching.errorMsg).toBe('it took too long');
    expect(showsSlowNotice(r.last())).toBe(false);
    await r.advance(60_000);
    expect(state.statusReads).toBe(38);
  });

  it('"Try again" asks again, shows "Asked again" for 1.5 s, and polls anew until settled', async () => {
    const { state, peers } = scripted();
    const r = open(peers);
    await r.advance(0);
    await r.advance(37 * 5000);
    expect(r.last().sections.notes.status).toBe('error');
    const reads = state.statusReads;
    const click = r.session.tryAgain();
    expect(r.last().askedAgain).toBe(true);
    await r.session.tryAgain(); // ignored while asked again
    await click;
    expect(state.askAgainCalls).toBe(1);
    expect(r.last().sections.notes.status).toBe('processing');
    expect(r.last().elapsed).toBe(0);
    expect(state.statusReads).toBe(reads + 1);
    await r.advance(1500);
    expect(r.last().askedAgain).toBe(false);
    state.status = 'completed';
    state.outputs = [{ mode: 'detailed_notes', result: 'N' }];
    await r.advance(3500);
    expect(r.last().sections.notes.status).toBe('ready');
    expect(r.last().sections.coaching.status).toBe('empty');
  });

  it('"Try again" whose request fails changes no section', async () => {
    const { state, peers } = scripted();
    state.status = 'error';
    state.error = 'boom';
    const r = open(peers);
    await r.advance(0);
    expect(r.last().sections.notes.errorMsg).toBe('boom');
    state.askAgainOk = false;
    await r.session.tryAgain();
    expect(r.last().sections.notes.errorMsg).toBe('boom');
    expect(r.last().askedAgain).toBe(true);
    await r.advance(1500);
    expect(r.last().askedAgain).toBe(false);
  });

  it('without a hosted id both sections fail as not synced, and nothing is polled', async () => {
    const { state, peers } = scripted();
    const r = open(peers, null);
    await r.advance(10_000);
    expect(r.last().sections.notes).toEqual({ status: 'error', content: null, errorMsg: 'this meeting could not be synced' });
    expect(r.last().hostedId).toBeNull();
    expect(state.statusReads).toBe(0);
    await r.session.tryAgain();
    expect(state.askAgainCalls).toBe(0);
  });

  it('a failed read ends the polling and keeps the sections', async () => {
    const { state, peers } = scripted();
    const r = open(peers);
    await r.advance(5000);
    state.statusFails = true;
    await r.advance(5000);
    const reads = state.statusReads;
    await r.advance(30_000);
    expect(state.statusReads).toBe(reads);
    expect(r.last().sections.notes.status).toBe('processing');
  });

  it('a closed recap drops what arrives later', async () => {
    const { state, peers } = scripted();
    const r = open(peers);
    await r.advance(0);
    const seen = r.last();
    r.session.cancel();
    state.outputs = [{ mode: 'detailed_notes', result: 'late' }];
    await r.advance(30_000);
    expect(r.last()).toBe(seen);
    expect(state.statusReads).toBe(1);
  });
});

describe('against the stand-in', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let s: any;
  let page: HostedPage;
  const email = 'recap@example.test';
  beforeAll(async () => {
    s = await startStandin({ port: 0, mount: [meetingRoutes({ processDelayMs: 150 })] });
    page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    const minted = s.mintSession(email, { expiresIn: 3600 });
    await page.adoptSession(minted.access_token, minted.refresh_token);
  });
  afterAll(() => s.close());

  const record = (id: string) => ({
    meeting_id: id,
    title: 'Planning',
    summary: 'We planned.',
    transcript: 'We decided to ship. Ana will write it.',
    key_decisions: ['We decided to ship.'],
    action_items: ['Ana will write it.'],
    duration_secs: 42,
    timestamp: '2026-03-11T09:00:00Z',
    utterances: [{ speaker: 0, text: 'We decided to ship.', start: 0, end: 2 }],
    speaker_names: { '0': 'Ana' },
  });

  it('opening a never-uploaded meeting uploads it once, asks for processing and shows both sections', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const peers = { page, backendUrl: () => s.url, fetch: (...a: Parameters<typeof fetch>) => fetch(...a) };
    const uploads = createMeetingUploads(peers);
    const errors: string[] = [];
    const ensure = () => uploads.ensureMeetingUploaded('local-1', record('local-1'), email, (t) => errors.push(t));
    const done = new Promise<RecapView>((resolve) => {
      startRecap({
        ensureUploaded: ensure,
        peers: hostedRecapPeers(page, () => email, () => s.url),
        pollEveryMs: 100,
        onChange: (v) => {
          if (v.sections.notes.status === 'ready' && v.sections.coaching.status === 'ready') resolve(v);
        },
      });
    });
    const v = await done;
    expect(errors).toEqual([]);
    const rows = s.rows('meetings').filter((r: { source_local_id: string }) => r.source_local_id === 'local-1');
    expect(rows).toHaveLength(1);
    expect(v.hostedId).toBe(rows[0].id);
    expect(rows[0].speakers).toEqual({ '0': 'Ana' });
    expect(v.sections.notes.content).toContain('- [ ] Ana will write it.');
    expect(v.sections.coaching.content).toContain('| Ana | 1 |');
    // The hosted id is remembered: a second opening reads no table.
    const before = s.requests().length;
    expect(await ensure()).toBe(rows[0].id);
    expect(s.requests().length).toBe(before);
  });
});
