// The meeting routes of the backend stand-in that the offline run and the
// native pipeline's end-to-end checks use.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fetchGryftEventsForRange, gryftWeekStartUtc } from '../../src/gryft/gryftEvents';
import { meetingAggregate } from '../../src/main/insights/model';
import { createHostedPage } from '../../src/ui/hosted';
// @ts-expect-error: plain JavaScript tooling module without typings
import { meetingRoutes, speechSpan, summarizeTranscript } from '../../../tools/standin/meeting.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

function wav(channels: Int16Array[], rate = 16000): Uint8Array<ArrayBuffer> {
  const frames = channels[0].length;
  const data = Buffer.alloc(frames * channels.length * 2);
  for (let f = 0; f < frames; f++) channels.forEach((c, i) => data.writeInt16LE(c[f], (f * channels.length + i) * 2));
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels.length, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2 * channels.length, 28);
  h.writeUInt16LE(2 * channels.length, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return new Uint8Array(Buffer.concat([h, data]));
}

const loudBetween = (n: number, from: number, to: number) => {
  const s = new Int16Array(n);
  s.fill(4000, from, to);
  return s;
};

describe('backend stand-in meeting routes', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let s: any;
  beforeAll(async () => {
    s = await startStandin({ port: 0, mount: [meetingRoutes({ fixedTranscript: 'words here' })] });
  });
  afterAll(() => s.close());

  const post = (route: string, headers: Record<string, string>, body: BodyInit) =>
    fetch(`${s.url}${route}`, { method: 'POST', headers, body });

  it('transcribes each channel of a mix as its own speaker, in time order', async () => {
    const { access_token: token } = s.mintSession('ana@example.test');
    const mic = loudBetween(32000, 16000, 24000);
    const system = loudBetween(32000, 1600, 8000);
    const r = await post('/api/meeting/transcribe', { 'X-Email': 'ana@example.test', 'X-Token': token, 'X-Dual-Channel': 'true' }, wav([mic, system]));
    expect(r.status).toBe(200);
    expect(await r.json()).toEqual({
      success: true,
      text: 'words here words here',
      language: 'en',
      utterances: [
        { speaker: 0, text: 'words here', start: 0.1, end: 0.5 },
        { speaker: 1, text: 'words here', start: 1, end: 1.5 },
      ],
    });
    const mono = await post('/api/meeting/transcribe', { 'X-Email': 'ana@example.test', 'X-Token': token }, wav([new Int16Array(1600)]));
    expect(await mono.json()).toEqual({ success: true, text: '', language: 'en', utterances: [] });
  });

  it('checks the credentials (headers, or the body for the summary) and takes scripted failures', async () => {
    const { access_token: token } = s.mintSession('ana@example.test');
    expect((await post('/api/meeting/transcribe', { 'X-Email': 'bob@example.test', 'X-Token': token }, wav([new Int16Array(10)]))).status).toBe(401);
    expect((await post('/api/meeting/answer', { 'X-Email': 'ana@example.test', 'X-Token': 'x' }, '{}')).status).toBe(401);
    const body = (t: string) => JSON.stringify({ capture_id: 'c', email: 'ana@example.test', token: t, transcript: "I'm Ana. We will ship. We decided on Friday." });
    expect((await post('/api/meeting/summarize', { 'Content-Type': 'application/json' }, body('bad'))).status).toBe(401);
    const ok = await post('/api/meeting/summarize', { 'Content-Type': 'application/json' }, body(token));
    expect(await ok.json()).toEqual({
      success: true,
      title: "I'm Ana We will ship",
      summary: "I'm Ana. We will ship.",
      key_decisions: ['We decided on Friday.'],
      action_items: ['We will ship.'],
      suggested_speaker_names: { '0': 'Ana' },
    });
    s.failNext('/api/meeting/summarize', 503, { error: 'busy' });
    const failed = await post('/api/meeting/summarize', {}, body(token));
    expect(failed.status).toBe(503);
    expect(await failed.json()).toEqual({ error: 'busy' });
    const answer = await post('/api/meeting/answer', { 'X-Email': 'ana@example.test', 'X-Token': token }, JSON.stringify({ question: ' When? ' }));
    expect((await answer.json()).answer).toContain('"When?"');
  });

  it('processing: only the owner\'s meeting, then outputs and a final status as scripted', async () => {
    const ana = s.mintSession('ana@example.test');
    const bob = s.mintSession('bob@example.test');
    const [row] = s.insertRows('meetings', { user_id: ana.user.id, title: 'Plan', summary: 'S.', action_items: ['Do it'], utterances: [], speakers: {} });
    const ask = (who: { access_token: string; user: { email: string } }) =>
      post('/api/meeting/process-async', { 'X-Email': who.user.email, 'X-Token': who.access_token }, JSON.stringify({ meeting_id: row.id }));
    const script = (b: unknown) => fetch(`${s.url}/__standin/meeting-processing`, { method: 'POST', body: JSON.stringify(b) });
    const outputs = () => s.rows('meeting_outputs').filter((o: { meeting_id: string }) => o.meeting_id === row.id);
    const settled = async () => {
      for (let i = 0; i < 100 && row.processing_status === 'processing'; i++) await new Promise((r) => setTimeout(r, 10));
    };

    expect((await ask(bob)).status).toBe(404);
    await script({ delay_ms: 0, outcome: 'error', error: 'model down', modes: ['detailed_notes'] });
    expect((await ask(ana)).status).toBe(200);
    await settled();
    expect([row.processing_status, row.processing_error]).toEqual(['error', 'model down']);
    expect(outputs().map((o: { mode: string }) => o.mode)).toEqual(['detailed_notes']);
    expect(outputs()[0].result).toContain('- [ ] Do it');

    await script({ outcome: 'completed', modes: ['detailed_notes', 'coaching_sentiment'] });
    await ask(ana);
    await settled();
    expect(row.processing_status).toBe('completed');
    expect(outputs().map((o: { mode: string }) => o.mode)).toEqual(['detailed_notes', 'coaching_sentiment']);

    await script({ outcome: 'stuck' });
    await ask(ana);
    await new Promise((r) => setTimeout(r, 30));
    expect([row.processing_status, outputs()]).toEqual(['processing', []]);
  });

  it('a processed meeting is a usage event of the week, counted on the insights screen', async () => {
    const ana = s.mintSession('ana-insights@example.test', { expiresIn: 3600 });
    const capturedAt = new Date().toISOString();
    // The owner (speaker 1, the microphone) speaks 6 s of the 10 s of speech,
    // in a 4 s and a 2 s turn; the other side asks one question and is
    // interrupted once.
    const utterances = [
      { speaker: 0, text: 'Shall we start? I think so.', start: 0, end: 3 },
      { speaker: 1, text: 'Um yes I will share the plan.', start: 2.5, end: 6.5 },
      { speaker: 1, text: 'It ships in May.', start: 6.5, end: 8.5 },
      { speaker: 0, text: 'Good.', start: 9, end: 10 },
    ];
    const [row] = s.insertRows('meetings', { user_id: ana.user.id, title: 'Plan', duration_seconds: 62.4, captured_at: capturedAt, utterances, speakers: {} });
    await fetch(`${s.url}/__standin/meeting-processing`, { method: 'POST', body: JSON.stringify({ delay_ms: 0, outcome: 'completed' }) });
    const ask = () => post('/api/meeting/process-async', { 'X-Email': ana.user.email, 'X-Token': ana.access_token }, JSON.stringify({ meeting_id: row.id }));
    const settled = async () => {
      for (let i = 0; i < 100 && row.processing_status === 'processing'; i++) await new Promise((r) => setTimeout(r, 10));
    };
    expect((await ask()).status).toBe(200);
    await settled();
    // Processed again: still one event for the meeting.
    await ask();
    await settled();
    expect(s.rows('gryft_events').filter((e: { source_ref: string }) => e.source_ref === row.id)).toHaveLength(1);

    // Read back the way the insights screen reads it.
    const page = createHostedPage({ url: s.url, anonKey: s.anonKey, role: 'refresher' });
    await page.adoptSession(ana.access_token, ana.refresh_token);
    const week = gryftWeekStartUtc(new Date());
    const events = await fetchGryftEventsForRange(week.toISOString(), new Date(week.getTime() + 7 * 86_400_000).toISOString(), { page });
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ module: 'quorvel', occurred_at: capturedAt, duration_sec: 62, source_ref: row.id });
    expect(meetingAggregate(events)).toEqual({
      meetings: 1,
      total_duration_sec: 62,
      silent_meetings: 0,
      inferred_meetings: 0,
      total_owner_words: 11,
      avg_talk_time_ratio: 0.6,
      avg_monologue_max_sec: 6,
      avg_filler_rate_per_100: 9.09,
      total_filler_count: 1,
      total_interruptions: 1,
      total_questions_asked_of_you: 1,
    });
    // A run that ends in an error writes none; nor does anyone else read this one.
    const bob = s.mintSession('bob-insights@example.test', { expiresIn: 3600 });
    const [other] = s.insertRows('meetings', { user_id: bob.user.id, title: 'X', utterances, speakers: {} });
    await fetch(`${s.url}/__standin/meeting-processing`, { method: 'POST', body: JSON.stringify({ outcome: 'error', error: 'model down' }) });
    await post('/api/meeting/process-async', { 'X-Email': bob.user.email, 'X-Token': bob.access_token }, JSON.stringify({ meeting_id: other.id }));
    for (let i = 0; i < 100 && other.processing_status === 'processing'; i++) await new Promise((r) => setTimeout(r, 10));
    expect(other.processing_status).toBe('error');
    expect(s.rows('gryft_events').filter((e: { source_ref: string }) => e.source_ref === other.id)).toEqual([]);
  });

  it('summarizes deterministically and finds speech spans', () => {
    expect(summarizeTranscript('')).toMatchObject({ title: 'Untitled Meeting', key_decisions: [], action_items: [] });
    expect(summarizeTranscript('this is bob speaking. hi').suggested_speaker_names).toEqual({ '0': 'Bob' });
    expect(speechSpan(new Int16Array(100), 16000)).toBeNull();
  });
});
