// Backend stand-in routes of the meetings, mounted like backend.mjs. Dev and
// test tooling, never the app. Failures are scripted with /__standin/fail.
//
// POST /api/meeting/transcribe: X-Email / X-Token checked (401 otherwise);
// the WAV body is split into its channels and each is recognised offline
// with pocketsphinx. A two-channel mix holds the microphone on channel 0
// (speaker 1) and the system audio on channel 1 (speaker 0); a mono track is
// speaker 0. Each channel with speech gives one utterance whose start and end
// are its first and last loud samples. Answers {success, text, language,
// utterances}.
// POST /api/meeting/summarize {capture_id, email, token, transcript}: the
// credentials in the body; a deterministic summary of the transcript.
// POST /api/meeting/answer: X-Email / X-Token checked; {answer}.
// POST /api/meeting/process-async {meeting_id}: X-Email / X-Token checked;
// the user's `meetings` row goes to processing_status "processing", its
// `meeting_outputs` are dropped, and after the processing delay the two
// recap sections ("detailed_notes", "coaching_sentiment", Markdown built from
// the row) are written, the meeting's usage event goes to `gryft_events`
// (module "quorvel", one row per meeting, replaced when it is processed
// again: what the insights screen's "Meetings this week" reads) and the
// status becomes "completed".
// POST /api/meeting/speaker-embed {speakers}: X-Email / X-Token checked; one
// answer per clip, unnamed unless a name was scripted for its speaker.
// POST /__standin/meeting-processing {delay_ms, outcome, error, modes,
// speaker_names} scripts the next processing runs: outcome "completed",
// "error" (processing_error = error) or "stuck" (stays "processing"); modes
// lists the outputs written; speaker_names maps a speaker id to the name the
// speaker-embed answer confirms.
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { recognise, tidyTranscript, wavFacts } from './backend.mjs';
import { HttpError, requireBackendUser } from './http.mjs';

const LOUD = 500;

/** The channels of a 16-bit PCM WAV body as mono sample arrays, or null. */
export function splitChannels(buf) {
  const facts = wavFacts(buf);
  if (!facts || facts.bits !== 16) return null;
  let off = 12;
  while (off + 8 <= buf.length) {
    const id = buf.toString('ascii', off, off + 4);
    const size = buf.readUInt32LE(off + 4);
    if (id === 'data') {
      const bytes = Math.min(size, buf.length - off - 8);
      const frames = Math.floor(bytes / (2 * facts.channels));
      const chans = Array.from({ length: facts.channels }, () => new Int16Array(frames));
      for (let f = 0; f < frames; f++) {
        for (let c = 0; c < facts.channels; c++) chans[c][f] = buf.readInt16LE(off + 8 + (f * facts.channels + c) * 2);
      }
      return { rate: facts.sample_rate, channels: chans };
    }
    off += 8 + size + (size % 2);
  }
  return null;
}

/** A mono 16-bit WAV file of the samples. */
export function monoWav(samples, rate) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

/** Seconds of the first and last loud sample, or null for a quiet channel. */
export function speechSpan(samples, rate) {
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= LOUD) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? null : { start: first / rate, end: (last + 1) / rate };
}

const sentences = (text) => String(text).split(/(?<=[.?!])\s+/).map((s) => s.trim()).filter(Boolean);

/** The stand-in's summary: deterministic, built from the transcript alone. */
export function summarizeTranscript(transcript) {
  const all = sentences(transcript);
  const words = String(transcript).replace(/[.?!,]/g, '').split(/\s+/).filter(Boolean);
  const title = words.length ? words.slice(0, 5).join(' ') : 'Untitled Meeting';
  const names = {};
  const speakers = [...String(transcript).matchAll(/\b(?:I'm|I am|this is)\s+([A-Z][a-z]+)/gi)].map((m) => m[1]);
  speakers.forEach((n, i) => {
    if (!(String(i) in names)) names[String(i)] = n[0].toUpperCase() + n.slice(1);
  });
  return {
    success: true,
    title,
    summary: all.slice(0, 2).join(' ') || 'Nothing was said.',
    key_decisions: all.filter((s) => /\bdecide/i.test(s)),
    action_items: all.filter((s) => /\bwill\b/i.test(s)),
    suggested_speaker_names: names,
  };
}

/** The stand-in's two recap sections of a meeting row, as Markdown. */
export function recapSections(row) {
  const decisions = Array.isArray(row.key_decisions) ? row.key_decisions : [];
  const actions = Array.isArray(row.action_items) ? row.action_items : [];
  const speakers = row.speakers && typeof row.speakers === 'object' ? Object.entries(row.speakers) : [];
  const utterances = Array.isArray(row.utterances) ? row.utterances : [];
  const notes = [
    `## ${row.title || 'Meeting'}`,
    '',
    row.summary || 'Nothing was summarised.',
    '',
    '### Decisions',
    ...(decisions.length ? decisions.map((d) => `- ${d}`) : ['- None recorded']),
    '',
    '### Next steps',
    ...(actions.length ? actions.map((a) => `- [ ] ${a}`) : ['- [ ] Nothing assigned']),
  ].join('\n');
  const turns = (id) => utterances.filter((u) => String(u.speaker) === id).length;
  const coaching = [
    '### How the call went',
    '',
    `**${utterances.length} turns** over ${Math.round(Number(row.duration_seconds) || 0)} s.`,
    '',
    '| Speaker | Turns |',
    '| --- | ---: |',
    ...speakers.map(([id, name]) => `| ${name} | ${turns(id)} |`),
  ].join('\n');
  return { detailed_notes: notes, coaching_sentiment: coaching };
}

// Filler words and phrases counted in what the owner said.
const FILLERS = ['um', 'uh', 'erm', 'er', 'ah', 'like', 'basically', 'actually', 'literally', 'you know', 'i mean', 'sort of', 'kind of'];

const wordsOf = (text) => String(text ?? '').toLowerCase().match(/[\p{L}\p{N}']+/gu) ?? [];

/**
 * The meeting's usage-event metrics, from its utterances. The owner is the
 * speaker heard on the microphone: speaker 1 of a two-channel capture; a
 * meeting without speaker 1 is taken to be the owner's alone (speaker 0,
 * "inferred"); one without utterances has a silent owner.
 */
export function meetingUsageMetrics(row) {
  const utterances = (Array.isArray(row.utterances) ? row.utterances : [])
    .filter((u) => u && Number.isFinite(Number(u.start)) && Number.isFinite(Number(u.end)))
    .map((u) => ({ speaker: String(u.speaker), text: String(u.text ?? ''), start: Number(u.start), end: Number(u.end) }))
    .sort((a, b) => a.start - b.start);
  const hasMic = utterances.some((u) => u.speaker === '1');
  const owner = hasMic ? '1' : '0';
  const mine = utterances.filter((u) => u.speaker === owner);
  const ownerWords = mine.flatMap((u) => wordsOf(u.text));
  const talk = (list) => list.reduce((sum, u) => sum + Math.max(0, u.end - u.start), 0);
  const all = talk(utterances);

  let monologue = 0;
  let runStart = null;
  let runEnd = 0;
  for (const u of utterances) {
    if (u.speaker !== owner) {
      runStart = null;
      continue;
    }
    if (runStart === null) runStart = u.start;
    runEnd = u.end;
    monologue = Math.max(monologue, runEnd - runStart);
  }

  const breakdown = {};
  const joined = ` ${ownerWords.join(' ')} `;
  for (const f of FILLERS) {
    const n = joined.split(` ${f} `).length - 1;
    if (n > 0) breakdown[f] = n;
  }
  const fillers = Object.values(breakdown).reduce((a, b) => a + b, 0);

  let interruptions = 0;
  for (let i = 1; i < utterances.length; i++) {
    if (utterances[i].speaker !== utterances[i - 1].speaker && utterances[i].start < utterances[i - 1].end) interruptions += 1;
  }
  const questions = utterances
    .filter((u) => u.speaker !== owner)
    .reduce((n, u) => n + (u.text.match(/\?(\s|$)/g) ?? []).length, 0);
  const round = (x, d) => Math.round(x * 10 ** d) / 10 ** d;

  return {
    total_duration_sec: Math.max(0, Math.round(Number(row.duration_seconds) || 0)),
    owner_silent: ownerWords.length === 0,
    speaker_identity: utterances.length === 0 ? 'none' : hasMic ? 'microphone' : 'inferred',
    owner_word_count: ownerWords.length,
    talk_time_ratio: all > 0 ? round(talk(mine) / all, 3) : 0,
    monologue_max_sec: round(monologue, 1),
    speech_intelligence: {
      filler_words: { total: fillers, rate_per_100: ownerWords.length ? round((fillers / ownerWords.length) * 100, 2) : 0, breakdown },
    },
    interruption_count: interruptions,
    questions_asked_of_you: questions,
  };
}

/** Writes the meeting's usage event, as the hosted backend's processing does: one row per meeting, the latest processing's. */
export function writeMeetingUsageEvent(standin, row) {
  const metrics = meetingUsageMetrics(row);
  const fields = {
    user_id: row.user_id,
    module: 'quorvel',
    event_type: 'meeting_processed',
    occurred_at: new Date(row.captured_at ?? Date.now()).toISOString(),
    duration_sec: metrics.total_duration_sec,
    metrics,
    source_ref: String(row.id),
  };
  const existing = standin.store
    .rows('gryft_events')
    .find((e) => e.user_id === fields.user_id && e.module === fields.module && e.source_ref === fields.source_ref);
  if (existing) {
    Object.assign(existing, fields);
    standin.store.save();
  } else {
    standin.insertRows('gryft_events', fields);
  }
}

/** Options: fixedTranscript (each channel with speech answers this text: fast, for tests); processDelayMs (default 1500). */
export function meetingRoutes({ fixedTranscript = null, processDelayMs = 1500 } = {}) {
  return (router, standin) => {
    const seen = [];
    standin.meetingRequests = seen;
    const processing = { delay_ms: processDelayMs, outcome: 'completed', error: '', modes: ['detailed_notes', 'coaching_sentiment'], speaker_names: {} };
    standin.meetingProcessing = processing;

    const checkUser = (email, token) => requireBackendUser(standin, email, token);
    const headerUser = (ctx) => checkUser(String(ctx.headers['x-email'] ?? ''), String(ctx.headers['x-token'] ?? ''));
    const jsonBody = (ctx) => {
      try {
        return JSON.parse(ctx.raw.toString('utf8'));
      } catch {
        throw new HttpError(400, { error: 'Body is not JSON' });
      }
    };

    const recogniseChannel = async (samples, rate) => {
      if (fixedTranscript !== null) return fixedTranscript;
      const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qbk-standin-meeting-'));
      const file = path.join(dir, 'channel.wav');
      try {
        await fs.writeFile(file, monoWav(samples, rate));
        return tidyTranscript(await recognise(file));
      } finally {
        await fs.rm(dir, { recursive: true, force: true });
      }
    };

    router.add('POST', '/api/meeting/transcribe', async (ctx) => {
      headerUser(ctx);
      const split = splitChannels(ctx.raw);
      if (!split) throw new HttpError(400, { error: 'Body is not a 16-bit WAV file' });
      const dual = split.channels.length === 2;
      seen.push({
        path: '/api/meeting/transcribe',
        meeting_id: ctx.headers['x-meeting-id'] ?? null,
        dual_channel: ctx.headers['x-dual-channel'] ?? null,
        channels: split.channels.length,
      });
      const utterances = [];
      for (let c = 0; c < split.channels.length && c < 2; c++) {
        const span = speechSpan(split.channels[c], split.rate);
        if (!span) continue;
        let text;
        try {
          text = await recogniseChannel(split.channels[c], split.rate);
        } catch (e) {
          throw new HttpError(500, { error: `Transcription failed: ${e.message}` });
        }
        if (!text) continue;
        utterances.push({ speaker: dual && c === 0 ? 1 : 0, text, start: span.start, end: span.end });
      }
      utterances.sort((a, b) => a.start - b.start);
      const text = utterances.map((u) => u.text).join(' ');
      console.error(`[standin] /api/meeting/transcribe answered ${utterances.length} utterances`);
      return { success: true, text, language: 'en', utterances };
    });

    router.add('POST', '/api/meeting/summarize', (ctx) => {
      const body = jsonBody(ctx);
      checkUser(body?.email, body?.token);
      seen.push({ path: '/api/meeting/summarize', capture_id: body?.capture_id ?? null });
      return summarizeTranscript(String(body?.transcript ?? ''));
    });

    router.add('POST', '/api/meeting/answer', (ctx) => {
      headerUser(ctx);
      const body = jsonBody(ctx);
      seen.push({ path: '/api/meeting/answer', question: body?.question ?? null });
      const q = String(body?.question ?? '').trim();
      return { answer: q ? `A short answer to "${q}": say what you know, then offer to follow up.` : '' };
    });

    router.add('POST', '/__standin/meeting-processing', (ctx) => {
      const b = jsonBody(ctx) ?? {};
      for (const k of Object.keys(processing)) if (b[k] !== undefined) processing[k] = b[k];
      return { ...processing };
    });

    router.add('POST', '/api/meeting/process-async', (ctx) => {
      const user = headerUser(ctx);
      const body = jsonBody(ctx);
      const id = String(body?.meeting_id ?? '');
      const row = standin.store.rows('meetings').find((m) => m.id === id && m.user_id === user.id);
      seen.push({ path: '/api/meeting/process-async', meeting_id: id });
      if (!row) throw new HttpError(404, { error: 'Meeting not found' });
      const plan = { ...processing };
      row.processing_status = 'processing';
      row.processing_error = null;
      const outputs = standin.store.rows('meeting_outputs');
      for (let i = outputs.length - 1; i >= 0; i--) if (outputs[i].meeting_id === id) outputs.splice(i, 1);
      standin.store.save();
      if (plan.outcome !== 'stuck') {
        setTimeout(() => {
          const sections = recapSections(row);
          for (const mode of plan.modes) {
            if (sections[mode] !== undefined) standin.insertRows('meeting_outputs', { meeting_id: id, mode, result: sections[mode] });
          }
          row.processing_status = plan.outcome === 'error' ? 'error' : 'completed';
          row.processing_error = plan.outcome === 'error' ? plan.error : null;
          if (plan.outcome !== 'error') writeMeetingUsageEvent(standin, row);
          standin.store.save();
        }, Number(plan.delay_ms) || 0);
      }
      return { success: true, meeting_id: id, status: 'processing' };
    });

    router.add('POST', '/api/meeting/speaker-embed', (ctx) => {
      headerUser(ctx);
      const body = jsonBody(ctx);
      const clips = Array.isArray(body?.speakers) ? body.speakers : [];
      seen.push({ path: '/api/meeting/speaker-embed', meeting_id: ctx.headers['x-meeting-id'] ?? null, speakers: clips.map((c) => c?.speaker_id) });
      const speakers = clips.map((c) => {
        const name = processing.speaker_names[String(c?.speaker_id)] ?? null;
        return {
          speaker_id: c?.speaker_id,
          name,
          suggested_name: name,
          confidence: name ? 0.91234 : 0.2,
          profile_id: name ? `profile-${c?.speaker_id}` : null,
          embedding: [0.1, 0.2, 0.3],
        };
      });
      return { success: true, speakers };
    });
  };
}
