// Backend stand-in routes, mounted on the hosted-service stand-in's router so
// one loopback server answers both. Dev and test tooling, never the app.
//
// POST /api/transcribe: the dictation upload. Checks X-Email / X-Token against
// the stand-in's sessions (401 otherwise), transcribes the 16 kHz WAV body
// offline with pocketsphinx (the only offline recogniser whose model installs
// from a package here) and answers {text, language}. Every upload is
// kept for inspection at GET /__standin/transcriptions (X-Custom-Vocab read
// as the UTF-8 text the app sends).
//
// POST /api/account/vocabulary {terms}: stores the signed-in user's custom
// vocabulary in the `accounts` row (created when missing), where the pages
// read it back at sign-in; GET answers {terms}. Same X-Email / X-Token check.
// Failures are scripted with /__standin/fail like every other route.
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { HttpError, backendCaller } from './http.mjs';

const POCKETSPHINX = '/usr/bin/pocketsphinx_continuous';

/**
 * Decoder options the stand-in runs with. bench/recogniser_bench.mjs compares
 * variants (batch CMN, language weight, HMM pruning, noise removal) on spoken
 * sentences: only turning the spectral noise subtraction off lowered the word
 * error rate (on real read speech from 37 % to 30 %), at the same speed.
 */
export const POCKETSPHINX_OPTIONS = ['-remove_noise', 'no'];

/**
 * The recogniser's words as a typed sentence: pocketsphinx answers lower-case
 * words only, so the first letter and the pronoun "I" are capitalised and a
 * full stop ends it, the way a dictation is typed. Empty stays empty.
 */
export function tidyTranscript(words) {
  const text = String(words).trim().replace(/\s+/g, ' ');
  if (!text) return '';
  const fixed = text.replace(/(^|\s)i(?=$|\s|')/g, '$1I');
  const first = fixed[0].toUpperCase() + fixed.slice(1);
  return /[.?!]$/.test(first) ? first : `${first}.`;
}

/**
 * Runs pocketsphinx over a WAV file (argument vector, no shell); resolves with
 * the hypothesis text. Rejects with "pocketsphinx timed out after {n} s" when
 * it runs past timeoutMs (it is killed), "pocketsphinx was ended by {signal}",
 * or "pocketsphinx exited with {code}".
 */
export function recognise(wavPath, { timeoutMs = 60000, options = POCKETSPHINX_OPTIONS, program = POCKETSPHINX } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['-infile', wavPath, '-logfn', '/dev/null', ...options], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.stdout.on('data', (d) => (out += d));
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      // A killed child has no exit code (null): say why it ended instead.
      if (timedOut) return reject(new Error(`pocketsphinx timed out after ${Math.round(timeoutMs / 100) / 10} s`));
      if (code === null) return reject(new Error(`pocketsphinx was ended by ${signal}`));
      if (code !== 0) return reject(new Error(`pocketsphinx exited with ${code}`));
      resolve(out.split('\n').map((l) => l.trim()).filter(Boolean).join(' '));
    });
  });
}

/**
 * A header value the client sent as UTF-8 bytes (the app sends the custom
 * vocabulary as it is typed, and the backend reads it so): Node hands header
 * bytes over one character per byte, so they are put back together here.
 */
export function utf8Header(value) {
  if (value === undefined || value === null) return null;
  return Buffer.from(String(value), 'latin1').toString('utf8');
}

/** A few facts of a WAV body, for the request log. */
export function wavFacts(buf) {
  if (buf.length < 44 || buf.toString('ascii', 0, 4) !== 'RIFF' || buf.toString('ascii', 8, 12) !== 'WAVE') return null;
  let off = 12;
  let fmt = null;
  while (off + 8 <= buf.length) {
    const id = buf.toString('ascii', off, off + 4);
    const size = buf.readUInt32LE(off + 4);
    if (id === 'fmt ') {
      fmt = { channels: buf.readUInt16LE(off + 10), sample_rate: buf.readUInt32LE(off + 12), bits: buf.readUInt16LE(off + 22) };
    } else if (id === 'data' && fmt) {
      const bytes = Math.min(size, buf.length - off - 8);
      let peak = 0;
      for (let i = off + 8; i + 1 < off + 8 + bytes; i += 2) peak = Math.max(peak, Math.abs(buf.readInt16LE(i)));
      return { ...fmt, seconds: bytes / (fmt.sample_rate * fmt.channels * (fmt.bits / 8)), peak };
    }
    off += 8 + size + (size % 2);
  }
  return null;
}

/**
 * Returns a mount function for startStandin's `mount` option.
 * Options: fixedTranscript (answer this text without recognising: fast, for benchmarks).
 */
export function backendRoutes({ fixedTranscript = null } = {}) {
  return (router, standin) => {
    const uploads = [];
    standin.transcriptions = uploads;

    /** The user the X-Email / X-Token pair names; 401 otherwise. */
    const caller = (ctx) => backendCaller(standin, ctx);

    const accountOf = (userId, create) => {
      const rows = standin.store.rows('accounts');
      let row = rows.find((r) => r.user_id === userId);
      if (!row && create) [row] = standin.insertRows('accounts', { user_id: userId });
      return row ?? null;
    };

    router.add('GET', '/api/account/vocabulary', (ctx) => {
      const { user } = caller(ctx);
      const terms = accountOf(user.id, false)?.custom_vocabulary;
      return { terms: Array.isArray(terms) ? terms : [] };
    });

    router.add('POST', '/api/account/vocabulary', (ctx) => {
      const { user } = caller(ctx);
      let body;
      try {
        body = JSON.parse(ctx.raw.toString('utf8'));
      } catch {
        throw new HttpError(400, { error: 'Body is not JSON' });
      }
      const terms = body?.terms;
      if (!Array.isArray(terms) || terms.some((t) => typeof t !== 'string')) {
        throw new HttpError(400, { error: 'terms must be a list of texts' });
      }
      accountOf(user.id, true).custom_vocabulary = [...terms];
      standin.store.save();
      return { ok: true, terms };
    });

    router.add('POST', '/api/transcribe', async (ctx) => {
      const { email } = caller(ctx);
      const headerOrder = [];
      for (let i = 0; i < ctx.req.rawHeaders.length; i += 2) headerOrder.push(ctx.req.rawHeaders[i]);
      const facts = wavFacts(ctx.raw);
      if (!facts) throw new HttpError(400, { error: 'Body is not a WAV file' });

      let text = fixedTranscript;
      if (text === null) {
        const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qbk-standin-'));
        const file = path.join(dir, 'upload.wav');
        try {
          await fs.writeFile(file, ctx.raw);
          text = tidyTranscript(await recognise(file));
        } catch (e) {
          throw new HttpError(500, { error: `Transcription failed: ${e.message}` });
        } finally {
          await fs.rm(dir, { recursive: true, force: true });
        }
      }
      const record = {
        email,
        headers: headerOrder,
        style: ctx.headers['x-style'] ?? null,
        translate: ctx.headers['x-translate'] ?? null,
        voice_commands: ctx.headers['x-voice-commands'] ?? null,
        custom_vocab: utf8Header(ctx.headers['x-custom-vocab']),
        content_type: ctx.headers['content-type'] ?? null,
        wav: facts,
        text,
      };
      uploads.push(record);
      console.error(`[standin] /api/transcribe answered ${JSON.stringify(text)} for ${facts.seconds.toFixed(2)} s of audio`);
      return { text, language: 'en' };
    });

    router.add('GET', '/__standin/transcriptions', () => uploads);
  };
}
