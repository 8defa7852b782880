// The backend stand-in that the offline run and the end-to-end tests use.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error: plain JavaScript tooling module without typings
import { backendRoutes, recognise, tidyTranscript, wavFacts } from '../../../tools/standin/backend.mjs';
// @ts-expect-error: plain JavaScript tooling module without typings
import { startStandin } from '../../../tools/standin/server.mjs';

function wav16k(samples: Int16Array): Buffer {
  const data = Buffer.from(samples.buffer);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(16000, 24);
  h.writeUInt32LE(32000, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

describe('the offline recogniser’s words as typed text', () => {
  it.each([
    ['please send the report before friday', 'Please send the report before friday.'],
    ['i think i\'m late and so am i', 'I think I\'m late and so am I.'],
    ['  spaced   out \n words ', 'Spaced out words.'],
    ['is it ready?', 'Is it ready?'],
    ['i', 'I.'],
    ['idea in italy', 'Idea in italy.'],
    ['', ''],
    ['   ', ''],
  ])('%j becomes %j', (words, typed) => {
    expect(tidyTranscript(words)).toBe(typed);
  });
});

// A recogniser that never ends is killed at the time-out; the failure says
// so, not "exited with null" (a killed child has no exit code).
describe('the offline recogniser’s failures', () => {
  it.each([
    ['runs past its time-out', 'exec sleep 30', 'pocketsphinx timed out after 0.3 s'],
    ['is ended by a signal', 'kill -TERM $$', 'pocketsphinx was ended by SIGTERM'],
    ['exits with a failure', 'exit 3', 'pocketsphinx exited with 3'],
  ])('one that %s', async (_name, body, message) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-recogniser-'));
    try {
      const program = path.join(dir, 'recogniser');
      fs.writeFileSync(program, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
      await expect(recognise(path.join(dir, 'none.wav'), { timeoutMs: 300, program })).rejects.toThrow(new Error(message));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('backend stand-in /api/transcribe', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let fixed: any;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let real: any;
  beforeAll(async () => {
    fixed = await startStandin({ port: 0, mount: [backendRoutes({ fixedTranscript: 'fixed words' })] });
    real = await startStandin({ port: 0, mount: [backendRoutes()] });
  });
  afterAll(async () => {
    await fixed.close();
    await real.close();
  });

  const post = (s: { url: string }, headers: Record<string, string>, body: Buffer) =>
    fetch(`${s.url}/api/transcribe`, { method: 'POST', headers, body: new Uint8Array(body) });

  it.each([
    ['no token', (t: string) => ({ 'X-Email': 'a@b.c', 'X-Token': '' + t.slice(0, 0) })],
    ['a forged token', () => ({ 'X-Email': 'a@b.c', 'X-Token': 'e30.e30.sig' })],
    ["someone else's token", (t: string) => ({ 'X-Email': 'other@b.c', 'X-Token': t })],
  ])('answers 401 for %s', async (_name, headersFor) => {
    const token = fixed.mintSession('a@b.c').access_token;
    const r = await post(fixed, { ...headersFor(token), 'Content-Type': 'audio/wav' }, wav16k(new Int16Array(1600)));
    expect(r.status).toBe(401);
  });

  it('records the upload and answers the scripted text', async () => {
    const token = fixed.mintSession('a@b.c').access_token;
    const r = await post(
      fixed,
      { 'X-Email': 'a@b.c', 'X-Token': token, 'X-Style': 'casual', 'Content-Type': 'audio/wav' },
      wav16k(new Int16Array(16000).fill(1000)),
    );
    expect(r.status).toBe(200);
    expect(await r.json()).toEqual({ text: 'fixed words', language: 'en' });
    const last = fixed.transcriptions.at(-1);
    expect(last.style).toBe('casual');
    expect(last.wav).toEqual({ channels: 1, sample_rate: 16000, bits: 16, seconds: 1, peak: 1000 });
  });

  it('reads the vocabulary header as the UTF-8 bytes the app sends', async () => {
    const token = fixed.mintSession('a@b.c').access_token;
    const vocabulary = 'Köln, São Paulo, Łódź, 東京';
    // The bytes on the wire, one character per byte: what the app's client sends.
    const raw = Buffer.from(vocabulary, 'utf8').toString('latin1');
    const r = await post(fixed, { 'X-Email': 'a@b.c', 'X-Token': token, 'X-Custom-Vocab': raw, 'Content-Type': 'audio/wav' }, wav16k(new Int16Array(1600).fill(500)));
    expect(r.status).toBe(200);
    expect(fixed.transcriptions.at(-1).custom_vocab).toBe(vocabulary);
    await post(fixed, { 'X-Email': 'a@b.c', 'X-Token': token, 'Content-Type': 'audio/wav' }, wav16k(new Int16Array(1600).fill(500)));
    expect(fixed.transcriptions.at(-1).custom_vocab).toBeNull();
  });

  it('refuses a body that is not a WAV file', async () => {
    const token = fixed.mintSession('a@b.c').access_token;
    const r = await post(fixed, { 'X-Email': 'a@b.c', 'X-Token': token }, Buffer.from('not audio'));
    expect(r.status).toBe(400);
    expect(wavFacts(Buffer.from('RIFF'))).toBeNull();
  });

  it.runIf(fs.existsSync('/usr/bin/pocketsphinx_continuous') && fs.existsSync('/usr/bin/espeak-ng'))(
    'transcribes speech offline',
    async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qbk-speech-'));
      const raw = path.join(dir, 'speech.raw');
      // 16 kHz mono s16le straight from the synthesiser, so no resampler is needed here.
      execFileSync('/usr/bin/espeak-ng', ['--stdout', 'hello world this is a test'], { stdio: ['ignore', fs.openSync(path.join(dir, 'speech22k.wav'), 'w'), 'ignore'] });
      execFileSync('/usr/bin/sox', [path.join(dir, 'speech22k.wav'), '-r', '16000', '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);
      const pcm = fs.readFileSync(raw);
      const body = wav16k(new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2));
      fs.rmSync(dir, { recursive: true, force: true });
      const token = real.mintSession('a@b.c').access_token;
      const r = await post(real, { 'X-Email': 'a@b.c', 'X-Token': token, 'Content-Type': 'audio/wav' }, body);
      expect(r.status).toBe(200);
      const reply = await r.json();
      expect(typeof reply.text).toBe('string');
      expect(reply.text.length).toBeGreaterThan(0);
      expect(reply.language).toBe('en');
    },
    30000,
  );
});

describe('backend stand-in /api/account/vocabulary', () => {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let s: any;
  beforeAll(async () => {
    s = await startStandin({ port: 0, mount: [backendRoutes({ fixedTranscript: '' })] });
  });
  afterAll(() => s.close());

  it('the page push lands in the account row and reads back per user; refusals and scripted failures carry their text', async () => {
    const { syncVocabulary } = await import('../../src/main/vocabularySync');
    const ada = s.mintSession('ada@example.test');
    const bob = s.mintSession('bob@example.test');
    const as = (sess: typeof ada) => ({ getSession: async () => sess, backendUrl: s.url });
    await syncVocabulary(['Quillbrook', 'pgvector'], as(ada));
    const get = async (sess: typeof ada) =>
      (await fetch(`${s.url}/api/account/vocabulary`, { headers: { 'X-Email': sess.user.email, 'X-Token': sess.access_token } })).json();
    expect(await get(ada)).toEqual({ terms: ['Quillbrook', 'pgvector'] });
    expect(await get(bob)).toEqual({ terms: [] });
    expect(s.rows('accounts').find((r: { user_id: string }) => r.user_id === ada.user.id).custom_vocabulary).toEqual(['Quillbrook', 'pgvector']);

    const forged = { ...ada, user: { ...ada.user, email: 'bob@example.test' } };
    await expect(syncVocabulary(['x'], as(forged))).rejects.toThrow('syncVocabulary: request failed (401): {"error":"Invalid or expired session"}');
    s.failNext('/api/account/vocabulary', 503, { error: 'down for a moment' });
    await expect(syncVocabulary(['y'], as(ada))).rejects.toThrow('syncVocabulary: request failed (503): {"error":"down for a moment"}');
    expect(await get(ada)).toEqual({ terms: ['Quillbrook', 'pgvector'] });
  });
});
