// The live speech-to-text stand-ins that the offline run and the native
// side's end-to-end checks use: the meeting stream (relay and direct), the
// Gemini-Live-style session, their credentials and their scripted failures.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
// @ts-expect-error: plain JavaScript tooling module without typings
import { GEMINI_PATH, LISTEN_PATH, liveRoutes } from '../../../tools/standin/live.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

const EMAIL = 'ana@example.test';

/** 16 kHz samples: `loud` seconds of a square wave, then `quiet` seconds of silence. */
function audio(loud: number, quiet: number): Buffer {
  const n = Math.round((loud + quiet) * 16000);
  const b = Buffer.alloc(2 * n);
  for (let i = 0; i < loud * 16000; i++) b.writeInt16LE(i % 2 ? 4000 : -4000, 2 * i);
  return b;
}

function open(url: string, headers: Record<string, string>): Promise<{ ws: WebSocket; got: string[] }> {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers });
    const got: string[] = [];
    ws.on('message', (d) => got.push(d.toString()));
    ws.on('open', () => resolve({ ws, got }));
    ws.on('unexpected-response', (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
    ws.on('error', reject);
  });
}

const until = async (what: () => boolean, ms = 5000) => {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 10));
  }
};

describe('live speech-to-text stand-ins', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let s: any;
  let token = '';
  const user = () => ({ 'X-Email': EMAIL, 'X-Token': token });
  const script = (b: unknown) =>
    fetch(`${s.url}/__standin/live`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(b) });
  beforeAll(async () => {
    s = await startStandin({ port: 0, mount: [liveRoutes({ fixedTranscript: 'we agreed on friday' })] });
    token = s.mintSession(EMAIL).access_token;
  });
  beforeEach(() => fetch(`${s.url}/__standin/live/reset`, { method: 'POST' }));
  afterAll(() => s.close());

  it('relays a stretch of speech as an interim then a final result with timed words', async () => {
    const cred = await (await fetch(`${s.url}/api/meeting/deepgram-key`, { headers: user() })).json();
    expect(cred).toEqual({ mode: 'proxy', proxy_url: `${s.url.replace('http', 'ws')}/ws/meeting-stream`, capture_metered: true });
    const { ws, got } = await open(cred.proxy_url, { ...user(), 'X-Meeting-Id': 'm-1' });
    ws.send(audio(0, 0.5));
    ws.send(audio(1, 1));
    await until(() => got.length === 2);
    const [interim, final] = got.map((t) => JSON.parse(t));
    expect(interim.is_final).toBe(false);
    expect(interim.channel.alternatives[0].transcript).toBe('we agreed');
    expect(final.is_final).toBe(true);
    expect(final.channel.alternatives[0].transcript).toBe('we agreed on friday');
    const words = final.channel.alternatives[0].words;
    expect(words.map((w: { word: string }) => w.word)).toEqual(['we', 'agreed', 'on', 'friday']);
    expect(words.every((w: { speaker: number }) => w.speaker === 0)).toBe(true);
    expect(words[0].start).toBeCloseTo(0.5, 2);
    expect(words[3].end).toBeCloseTo(1.5, 2);
    ws.send('{"type":"Finalize"}');
    ws.close();
    await until(() => s.liveConnections[0]?.ended !== null);
    expect(s.liveConnections[0]).toMatchObject({ kind: 'relay', bytes: 80000, texts: ['{"type":"Finalize"}'] });
  });

  it('refuses a relay without a valid session and a listen key it never issued', async () => {
    await expect(open(`${s.url.replace('http', 'ws')}/ws/meeting-stream`, { 'X-Email': EMAIL, 'X-Token': 'nope', 'X-Meeting-Id': 'm' })).rejects.toThrow('HTTP 401');
    await expect(open(`${s.url.replace('http', 'ws')}${LISTEN_PATH}`, { Authorization: 'Token made-up' })).rejects.toThrow('HTTP 401');
    expect((await fetch(`${s.url}/api/meeting/deepgram-key`, { headers: { 'X-Email': EMAIL, 'X-Token': 'x' } })).status).toBe(401);
  });

  it('hands out direct keys, and scripted refusals, closes and malformed frames', async () => {
    await script({ credential: 'direct', auth_type: 'bearer', refuse: 503, refuse_count: 1, close_after_ms: 300, malformed: true });
    const cred = await (await fetch(`${s.url}/api/meeting/deepgram-key`, { headers: user() })).json();
    expect(cred.mode).toBe('direct');
    expect(cred.auth_type).toBe('bearer');
    const url = `${s.url.replace('http', 'ws')}${LISTEN_PATH}?encoding=linear16`;
    await expect(open(url, { Authorization: `Bearer ${cred.key}` })).rejects.toThrow('HTTP 503');
    const { ws, got } = await open(url, { Authorization: `Bearer ${cred.key}` });
    const closed = new Promise<[number, string]>((r) => ws.on('close', (code, why) => r([code, why.toString()])));
    ws.send(audio(0.5, 0));
    ws.send('{"type":"Finalize"}');
    await until(() => got.length >= 3);
    expect(got[0]).toBe('{"type":"Results",');
    expect(got[1]).toBe('{"type":"Results","type":"Results","is_final":true}');
    expect(await closed).toEqual([4000, 'capture_metered']);
    expect(s.liveConnections[0].query).toBe('?encoding=linear16');
  });

  it('sets up a Gemini-style session and answers each activity with pieces and turnComplete', async () => {
    const r = await fetch(`${s.url}/api/interview/gemini-live-token`, { method: 'POST', headers: { ...user(), 'X-Interview-Session': 'iv-1' } });
    const { token: live, model } = await r.json();
    expect(model).toBe('models/gemini-3.1-flash-live-preview');
    const { ws, got } = await open(`${s.url.replace('http', 'ws')}${GEMINI_PATH}`, { Authorization: `Token ${live}` });
    ws.send(JSON.stringify({ setup: { model } }));
    await until(() => got.length === 1);
    expect(got[0]).toBe('{"setupComplete":{}}');
    ws.send(JSON.stringify({ realtime_input: { activityStart: {} } }));
    ws.send(JSON.stringify({ realtime_input: { audio: { data: audio(0.2, 0).toString('base64'), mimeType: 'audio/pcm;rate=16000' } } }));
    ws.send(JSON.stringify({ realtime_input: { activityEnd: {} } }));
    await until(() => got.length === 6);
    expect(got.slice(1).map((t) => JSON.parse(t))).toEqual([
      { serverContent: { inputTranscription: { text: 'we' } } },
      { serverContent: { inputTranscription: { text: ' agreed' } } },
      { serverContent: { inputTranscription: { text: ' on' } } },
      { serverContent: { inputTranscription: { text: ' friday' } } },
      { serverContent: { turnComplete: true } },
    ]);
    ws.close();
    await expect(open(`${s.url.replace('http', 'ws')}${GEMINI_PATH}`, { Authorization: 'Token other' })).rejects.toThrow('HTTP 401');
  });
});
