// Backend stand-in routes of the interview copilot's screen and session
// analyses, mounted like backend.mjs. Dev and test tooling, never the app.
// Failures (any status, JSON or not) are scripted with /__standin/fail.
//
// POST /api/copilot/screen-analyze: X-Email / X-Token checked (401 otherwise);
// the JSON body's image_base64 must be a JPEG; answers {answer} naming the
// picture's size in a fixed sentence.
// POST /api/interview/transcribe-track: X-Email / X-Token checked; a mono
// 16-bit WAV chunk of one track at its own rate, with X-Speaker and X-Offset
// (seconds of the chunk's start in its track). Recognised offline with
// pocketsphinx; answers {segments: [{speaker, text, start}]}, start counted
// from the start of the track (X-Offset + the chunk's first loud sample).
// POST /api/interview/analyze: X-Email / X-Token checked; a deterministic
// review of the segments in the shape the interview screens read (verdict,
// score out of 100, summary, strengths, improvements, topics, per_question,
// speaking_metrics, transcript, empty).
// POST /__standin/track-transcripts {interviewer, candidate}: what each
// speaker's chunks with speech answer from now on (a missing or null one
// falls back to the fixed transcript, or the recogniser).
// Every request of these routes is kept for inspection at
// GET /__standin/copilot-requests (images and audio by their size only).
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { recognise, tidyTranscript } from './backend.mjs';
import { HttpError, backendCaller } from './http.mjs';
import { monoWav, speechSpan, splitChannels } from './meeting.mjs';

/** The width and height of a baseline or progressive JPEG, or null. */
export function jpegSize(buf) {
  if (buf.length < 4 || buf[0] !== 0xff || buf[1] !== 0xd8) return null;
  let off = 2;
  while (off + 9 < buf.length) {
    if (buf[off] !== 0xff) return null;
    const marker = buf[off + 1];
    const len = buf.readUInt16BE(off + 2);
    if (marker >= 0xc0 && marker <= 0xc3) {
      return { height: buf.readUInt16BE(off + 5), width: buf.readUInt16BE(off + 7) };
    }
    off += 2 + len;
  }
  return null;
}

const FILLERS = new Set(['um', 'uh', 'er', 'erm', 'like']);
const wordsOf = (text) => String(text ?? '').toLowerCase().match(/[\p{L}\p{N}']+/gu) ?? [];

/** A verdict word for a score out of 100. */
export function verdictFor(score) {
  return score >= 80 ? 'strong' : score >= 60 ? 'good' : score >= 40 ? 'mixed' : 'weak';
}

/**
 * The stand-in's review: deterministic, built from the segments alone. Each
 * interviewer line ending in "?" is a question; the candidate lines up to the
 * next question are its answer. The score is five points per distinct word
 * the candidate said, at most 100.
 */
export function analyseSession(body) {
  const segments = (Array.isArray(body?.segments) ? body.segments : []).filter((s) => s && typeof s === 'object');
  const of = (who) => segments.filter((s) => s.speaker === who);
  const count = (list) => list.reduce((n, s) => n + wordsOf(s.text).length, 0);
  const interviewer = of('interviewer');
  const candidate = of('candidate');
  const isQuestion = (s) => s.speaker !== 'candidate' && /\?\s*$/.test(String(s.text ?? ''));
  const questions = segments.filter(isQuestion).map((s) => String(s.text));
  const perQuestion = [];
  for (const s of segments) {
    if (isQuestion(s)) perQuestion.push({ question: String(s.text), answer: [] });
    else if (s.speaker === 'candidate' && perQuestion.length) perQuestion[perQuestion.length - 1].answer.push(String(s.text ?? ''));
  }
  const candidateWords = count(candidate);
  const distinct = new Set(candidate.flatMap((s) => wordsOf(s.text))).size;
  const score = Math.min(100, distinct * 5);
  const allWords = candidateWords + count(interviewer);
  return {
    verdict: verdictFor(score),
    score,
    summary: `${segments.length} segment(s): ${interviewer.length} from the interviewer, ${candidate.length} from the candidate.`,
    role: String(body?.role ?? ''),
    questions,
    candidate_words: candidateWords,
    interviewer_words: count(interviewer),
    strengths: candidate.length ? ['Answered in your own words.'] : [],
    improvements: candidate.length ? [] : ['Nothing of the candidate was heard.'],
    topics: body?.role ? [String(body.role)] : [],
    per_question: perQuestion.map((q) => {
      const said = q.answer.join(' ');
      const n = new Set(wordsOf(said)).size;
      return {
        question: q.question,
        rating: verdictFor(Math.min(100, n * 5)),
        candidate_answer_summary: said || 'Nothing was said.',
        feedback: `${n} distinct word(s) in this answer.`,
      };
    }),
    speaking_metrics: {
      candidate_talk_ratio: allWords ? Math.round((candidateWords / allWords) * 100) / 100 : 0,
      avg_answer_words: candidate.length ? Math.round(candidateWords / candidate.length) : 0,
      filler_words: candidate.reduce((n, s) => n + wordsOf(s.text).filter((w) => FILLERS.has(w)).length, 0),
    },
    transcript: segments.map((s) => ({ speaker: String(s.speaker ?? ''), text: String(s.text ?? ''), start: Number(s.start) || 0 })),
    empty: candidate.length === 0,
  };
}

/** Options: fixedTranscript (each chunk with speech answers this text: fast, for tests). */
export function copilotRoutes({ fixedTranscript = null } = {}) {
  return (router, standin) => {
    const seen = [];
    standin.copilotRequests = seen;
    // Per speaker: the text its chunks with speech answer (tests set it).
    const trackTexts = {};

    const caller = (ctx) => backendCaller(standin, ctx).email;
    const jsonBody = (ctx) => {
      try {
        return JSON.parse(ctx.raw.toString('utf8'));
      } catch {
        throw new HttpError(400, { error: 'Body is not JSON' });
      }
    };
    const headerOrder = (ctx) => {
      const names = [];
      for (let i = 0; i < ctx.req.rawHeaders.length; i += 2) names.push(ctx.req.rawHeaders[i]);
      return names;
    };

    router.add('POST', '/api/copilot/screen-analyze', (ctx) => {
      const email = caller(ctx);
      const body = jsonBody(ctx);
      const image = Buffer.from(String(body?.image_base64 ?? ''), 'base64');
      const size = jpegSize(image);
      if (!size) throw new HttpError(400, { error: 'image_base64 is not a JPEG' });
      seen.push({
        path: '/api/copilot/screen-analyze',
        email,
        headers: headerOrder(ctx),
        session: ctx.headers['x-interview-session'] ?? null,
        keys: Object.keys(body),
        image_bytes: image.length,
        image: size,
        prompt: body.prompt,
        mode: body.mode,
      });
      return { answer: `  The screen shows a ${size.width}x${size.height} picture. Nothing on it needs an answer.  ` };
    }, { bodyLimit: 32 * 1024 * 1024 });

    router.add('POST', '/api/interview/transcribe-track', async (ctx) => {
      const email = caller(ctx);
      const split = splitChannels(ctx.raw);
      if (!split || split.channels.length !== 1) throw new HttpError(400, { error: 'Body is not a mono 16-bit WAV file' });
      const speaker = String(ctx.headers['x-speaker'] ?? '');
      const offset = Number(ctx.headers['x-offset'] ?? 'NaN');
      if (!Number.isFinite(offset)) throw new HttpError(400, { error: 'X-Offset is not a number' });
      const samples = split.channels[0];
      seen.push({
        path: '/api/interview/transcribe-track',
        email,
        headers: headerOrder(ctx),
        session: ctx.headers['x-interview-session'] ?? null,
        speaker,
        offset: ctx.headers['x-offset'],
        rate: split.rate,
        seconds: samples.length / split.rate,
      });
      const span = speechSpan(samples, split.rate);
      if (!span) return { segments: [] };
      let text = trackTexts[speaker] ?? fixedTranscript;
      if (text === null) {
        const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qbk-standin-track-'));
        const file = path.join(dir, 'chunk.wav');
        try {
          await fs.writeFile(file, monoWav(samples, split.rate));
          text = tidyTranscript(await recognise(file));
        } catch (e) {
          throw new HttpError(500, { error: `Transcription failed: ${e.message}` });
        } finally {
          await fs.rm(dir, { recursive: true, force: true });
        }
      }
      if (!text) return { segments: [] };
      return { segments: [{ speaker, text, start: offset + span.start }] };
    }, { bodyLimit: 64 * 1024 * 1024 });

    router.add('POST', '/api/interview/analyze', (ctx) => {
      const email = caller(ctx);
      const body = jsonBody(ctx);
      seen.push({
        path: '/api/interview/analyze',
        email,
        headers: headerOrder(ctx),
        session: ctx.headers['x-interview-session'] ?? null,
        segments: Array.isArray(body?.segments) ? body.segments.length : null,
      });
      return analyseSession(body);
    });

    router.add('POST', '/__standin/track-transcripts', (ctx) => {
      const b = jsonBody(ctx) ?? {};
      for (const who of ['interviewer', 'candidate']) {
        if (typeof b[who] === 'string') trackTexts[who] = b[who];
        else if (who in b) delete trackTexts[who];
      }
      return { ...trackTexts };
    });
    router.add('GET', '/__standin/copilot-requests', () => seen);
  };
}
