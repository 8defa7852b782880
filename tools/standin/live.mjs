// Live speech-to-text stand-ins: loopback websocket endpoints that speak the
// meeting stream's protocol and the interview's Gemini-Live-style protocol,
// plus the backend routes that hand out their credentials. Mounted like
// meeting.mjs; dev and test tooling, never the app.
//
// GET  /api/meeting/deepgram-key (X-Email / X-Token checked): by default
//      {mode:"proxy", proxy_url:<relay>, capture_metered:true}; scripted to
//      {key, mode:"direct", auth_type} with {credential:"direct"}.
// WS   /v1/listen?<query>: Authorization "Token <key>" or "Bearer <key>" with
//      a key this stand-in issued. WS /ws/meeting-stream: X-Email, X-Token
//      (a valid session) and X-Meeting-Id. Both take linear16 16 kHz mono
//      binary frames and the text messages KeepAlive and Finalize, and answer
//      "Results" messages for each stretch of speech (recognised offline with
//      pocketsphinx, or the scripted transcript): first interim, then final,
//      words with speaker 0 and their times in the stream.
// POST /api/interview/gemini-live-token (X-Email / X-Token /
//      X-Interview-Session): {token, model}.
// WS   /ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained:
//      Authorization "Token <token>"; the setup message is answered with
//      setupComplete; audio between activityStart and activityEnd is
//      recognised and sent back as inputTranscription pieces, then
//      turnComplete.
// POST /__standin/live {...}: scripts what follows (see `defaults` below);
// GET  /__standin/live: every connection seen (path, query, headers, bytes,
//      text messages, how it ended). POST /__standin/live/reset clears both.
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { recognise, tidyTranscript } from './backend.mjs';
import { HttpError, backendUser } from './http.mjs';
import { monoWav } from './meeting.mjs';

// The one websocket server package of the repository lives with the pages.
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

export const LISTEN_PATH = '/v1/listen';
export const RELAY_PATH = '/ws/meeting-stream';
export const GEMINI_PATH = '/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained';
export const GEMINI_MODEL = 'models/gemini-3.1-flash-live-preview';

const RATE = 16000;
const LOUD = 500; // a 20 ms frame whose peak reaches this counts as speech
const FRAME = RATE / 50;
const QUIET_END_MS = 600; // this much quiet ends a stretch of speech
const IDLE_END_MS = 700; // no audio at all for this long ends it too

/** What a test can script; every field is reset by POST /__standin/live/reset. */
const defaults = () => ({
  credential: 'proxy', // "proxy" (relay, capture_metered) or "direct"
  auth_type: 'token',
  capture_metered: true,
  transcript: null, // a fixed text for every stretch or turn instead of recognising
  refuse: null, // an HTTP status for the next upgrades (listen, relay and Gemini)
  refuse_count: 0,
  close_after_ms: null, // the meeting stream is closed this long after it opened
  close_code: 4000,
  close_reason: 'capture_metered',
  malformed: false, // a non-JSON frame and a frame with a duplicated key before each result
  slow_read_ms: 0, // each incoming frame is handled only after this pause
  gemini_no_setup_complete: false,
  gemini_close_after_setup: false,
});

/** Cuts a stream of samples into stretches of speech. */
class SpeechStretches {
  constructor(onStretch) {
    this.onStretch = onStretch;
    this.total = 0; // samples seen
    this.current = null; // {start, chunks: Int16Array[], quiet}
    this.pending = new Int16Array(0);
    this.idleTimer = null;
  }

  push(samples) {
    const all = new Int16Array(this.pending.length + samples.length);
    all.set(this.pending);
    all.set(samples, this.pending.length);
    let off = 0;
    for (; off + FRAME <= all.length; off += FRAME) this.frame(all.subarray(off, off + FRAME));
    this.pending = all.slice(off);
    clearTimeout(this.idleTimer);
    if (this.current) this.idleTimer = setTimeout(() => this.flush(), IDLE_END_MS);
  }

  frame(f) {
    let peak = 0;
    for (const v of f) peak = Math.max(peak, Math.abs(v));
    const start = this.total;
    this.total += f.length;
    if (peak >= LOUD) {
      if (!this.current) this.current = { start, chunks: [], quiet: 0 };
      this.current.quiet = 0;
      this.current.chunks.push(Int16Array.from(f));
    } else if (this.current) {
      this.current.chunks.push(Int16Array.from(f));
      this.current.quiet += f.length;
      if (this.current.quiet >= (RATE * QUIET_END_MS) / 1000) this.flush();
    }
  }

  flush() {
    clearTimeout(this.idleTimer);
    const c = this.current;
    this.current = null;
    if (!c) return;
    const n = c.chunks.reduce((a, x) => a + x.length, 0);
    const samples = new Int16Array(n);
    let at = 0;
    for (const x of c.chunks) {
      samples.set(x, at);
      at += x.length;
    }
    const speech = n - c.quiet;
    this.onStretch(samples, c.start / RATE, (c.start + speech) / RATE);
  }

  stop() {
    clearTimeout(this.idleTimer);
  }
}

/** The samples of little-endian 16-bit bytes (an odd trailing byte is kept for the next call). */
class Linear16 {
  constructor() {
    this.rest = Buffer.alloc(0);
  }
  decode(buf) {
    const all = this.rest.length ? Buffer.concat([this.rest, buf]) : buf;
    const n = Math.floor(all.length / 2);
    const out = new Int16Array(n);
    for (let i = 0; i < n; i++) out[i] = all.readInt16LE(2 * i);
    this.rest = Buffer.from(all.subarray(2 * n));
    return out;
  }
}

export function liveRoutes({ fixedTranscript = null } = {}) {
  return (router, standin) => {
    let script = defaults();
    const connections = [];
    const keys = new Set();
    const geminiTokens = new Set();
    standin.liveConnections = connections;

    const words = async (samples) => {
      const fixed = script.transcript ?? fixedTranscript;
      if (fixed !== null) return String(fixed);
      const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qbk-standin-live-'));
      const file = path.join(dir, 'stretch.wav');
      try {
        await fs.writeFile(file, monoWav(samples, RATE));
        return tidyTranscript(await recognise(file));
      } catch (e) {
        console.error(`[standin] live recognition failed: ${e.message}`);
        return '';
      } finally {
        await fs.rm(dir, { recursive: true, force: true });
      }
    };

    router.add('GET', '/api/meeting/deepgram-key', (ctx) => {
      if (!backendUser(standin, ctx.headers['x-email'], ctx.headers['x-token'])) {
        throw new HttpError(401, { error: 'Invalid or expired session' });
      }
      if (script.credential === 'direct') {
        const key = `standin-key-${crypto.randomBytes(8).toString('hex')}`;
        keys.add(key);
        return { key, mode: 'direct', auth_type: script.auth_type };
      }
      const relay = `${standin.url.replace(/^http/, 'ws')}${RELAY_PATH}`;
      return { mode: 'proxy', proxy_url: relay, capture_metered: script.capture_metered };
    });

    router.add('POST', '/api/interview/gemini-live-token', (ctx) => {
      if (!backendUser(standin, ctx.headers['x-email'], ctx.headers['x-token'])) {
        throw new HttpError(401, { error: 'Invalid or expired session' });
      }
      if (!ctx.headers['x-interview-session']) throw new HttpError(400, { error: 'X-Interview-Session missing' });
      const token = `standin-gemini-${crypto.randomBytes(8).toString('hex')}`;
      geminiTokens.add(token);
      return { token, model: GEMINI_MODEL };
    });

    router.add('POST', '/__standin/live', (ctx) => {
      const b = ctx.json();
      for (const k of Object.keys(b)) {
        if (!(k in script)) throw new HttpError(400, { error: `unknown live setting ${k}` });
      }
      script = { ...script, ...b };
      return script;
    });
    router.add('POST', '/__standin/live/reset', () => {
      script = defaults();
      connections.length = 0;
      return {};
    });
    router.add('GET', '/__standin/live', () => connections);

    // ---- the meeting stream ------------------------------------------------

    const serveMeetingStream = (ws, record) => {
      const decoder = new Linear16();
      let closed = false;
      const send = (obj) => {
        if (closed) return;
        if (script.malformed) {
          ws.send('{"type":"Results",');
          ws.send('{"type":"Results","type":"Results","is_final":true}');
        }
        ws.send(JSON.stringify(obj));
      };
      const results = (text, start, end, isFinal) => {
        const list = text.split(/\s+/).filter(Boolean);
        const step = list.length ? (end - start) / list.length : 0;
        return {
          type: 'Results',
          channel_index: [0, 1],
          duration: end - start,
          start,
          is_final: isFinal,
          speech_final: isFinal,
          channel: {
            alternatives: [
              {
                transcript: text,
                confidence: 0.9,
                words: list.map((w, i) => ({
                  word: w.toLowerCase().replace(/[.,?!]/g, ''),
                  start: start + i * step,
                  end: start + (i + 1) * step,
                  confidence: 0.9,
                  speaker: 0,
                  punctuated_word: w,
                })),
              },
            ],
          },
        };
      };
      // Stretches are recognised one after the other, so results keep their order.
      let chain = Promise.resolve();
      const stretches = new SpeechStretches((samples, start, end) => {
        chain = chain.then(async () => {
          const text = await words(samples);
          record.stretches.push({ start, end, text });
          if (!text) return;
          const list = text.split(/\s+/).filter(Boolean);
          const half = list.slice(0, Math.ceil(list.length / 2)).join(' ');
          send(results(half, start, start + (end - start) / 2, false));
          send(results(text, start, end, true));
          console.error(`[standin] live stream answered ${JSON.stringify(text)}`);
        });
      });
      let timer = null;
      if (script.close_after_ms !== null) {
        timer = setTimeout(() => {
          record.ended = `closed by the stand-in: ${script.close_code} ${script.close_reason}`;
          ws.close(script.close_code, script.close_reason);
        }, script.close_after_ms);
      }
      const slow = script.slow_read_ms;
      let reading = Promise.resolve();
      ws.on('message', (data, isBinary) => {
        reading = reading.then(async () => {
          if (slow) await new Promise((r) => setTimeout(r, slow));
          if (isBinary) {
            record.bytes += data.length;
            record.frames.push(data.length);
            stretches.push(decoder.decode(data));
            return;
          }
          const text = data.toString('utf8');
          record.texts.push(text);
          if (text === '{"type":"Finalize"}') stretches.flush();
        });
      });
      ws.on('close', (code) => {
        closed = true;
        clearTimeout(timer);
        stretches.stop();
        record.ended ??= `closed by the client: ${code}`;
      });
    };

    // ---- the Gemini-Live-style session --------------------------------------

    const serveGemini = (ws, record) => {
      let setUp = false;
      let turn = null; // Buffer[] while an activity is open
      let chain = Promise.resolve();
      ws.on('message', (data) => {
        let msg;
        try {
          msg = JSON.parse(data.toString('utf8'));
        } catch {
          record.texts.push('<not JSON>');
          return;
        }
        record.texts.push(JSON.stringify(msg).slice(0, 200));
        if (!setUp) {
          if (!msg.setup) return;
          setUp = true;
          record.setup = data.toString('utf8');
          if (script.gemini_no_setup_complete) return;
          ws.send(JSON.stringify({ setupComplete: {} }));
          if (script.gemini_close_after_setup) ws.close(1000, 'done');
          return;
        }
        const input = msg.realtime_input;
        if (!input) return;
        if (input.activityStart) turn = [];
        if (input.audio?.data) {
          const bytes = Buffer.from(input.audio.data, 'base64');
          record.bytes += bytes.length;
          record.frames.push(bytes.length);
          if (turn) turn.push(bytes);
        }
        if (input.activityEnd && turn) {
          const audio = Buffer.concat(turn);
          turn = null;
          chain = chain.then(async () => {
            const samples = new Linear16().decode(audio);
            const text = samples.length ? await words(samples) : '';
            const list = text.split(/\s+/).filter(Boolean);
            list.forEach((w, i) => {
              ws.send(JSON.stringify({ serverContent: { inputTranscription: { text: i ? ` ${w}` : w } } }));
            });
            ws.send(JSON.stringify({ serverContent: { turnComplete: true } }));
            record.stretches.push({ text });
          });
        }
      });
      ws.on('close', (code) => {
        record.ended ??= `closed by the client: ${code}`;
      });
    };

    // ---- upgrades ------------------------------------------------------------

    const wss = new WebSocketServer({ noServer: true, maxPayload: 16 * 1024 * 1024 });
    const refuse = (socket, status) => {
      socket.write(`HTTP/1.1 ${status} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      socket.destroy();
    };
    const authorise = (req, url) => {
      const h = req.headers;
      if (url.pathname === LISTEN_PATH) {
        const m = /^(Token|Bearer) (.+)$/.exec(String(h.authorization ?? ''));
        return m && keys.has(m[2]) ? 'listen' : null;
      }
      if (url.pathname === RELAY_PATH) {
        return backendUser(standin, h['x-email'], h['x-token']) && h['x-meeting-id'] ? 'relay' : null;
      }
      if (url.pathname === GEMINI_PATH) {
        const m = /^Token (.+)$/.exec(String(h.authorization ?? ''));
        return m && geminiTokens.has(m[1]) ? 'gemini' : null;
      }
      return undefined;
    };

    standin.onUpgrade = (req, socket, head) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const kind = authorise(req, url);
      if (kind === undefined) return refuse(socket, 404);
      if (script.refuse_count > 0) {
        script.refuse_count -= 1;
        return refuse(socket, script.refuse ?? 503);
      }
      if (!kind) return refuse(socket, 401);
      wss.handleUpgrade(req, socket, head, (ws) => {
        const headers = {};
        for (let i = 0; i < req.rawHeaders.length; i += 2) headers[req.rawHeaders[i]] = req.rawHeaders[i + 1];
        const record = { kind, path: url.pathname, query: url.search, headers, bytes: 0, frames: [], texts: [], stretches: [], ended: null };
        connections.push(record);
        if (kind === 'gemini') serveGemini(ws, record);
        else serveMeetingStream(ws, record);
      });
    };
  };
}
