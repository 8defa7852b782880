// Backend stand-in routes of the interview copilot, mounted like backend.mjs.
// Dev and test tooling, never the app.
//
// POST /api/interview/answer and /api/interview/ask: X-Email / X-Token
//   checked (401 otherwise); a deterministic answer built from the body's
//   question, streamed as text/event-stream `delta` events (one per word,
//   a few milliseconds apart) and a final `done`, or as one JSON {answer}.
// POST /api/interview/concepts: X-Email / X-Token checked; cards for the
//   long words of the transcript window that are not in known_terms, and one
//   suggested question per card.
//
// Tests script the next replies of a path with POST /__standin/interview
// {path, replies: [script, ...]}; each request takes the next script, then
// the default answer returns. A script may hold:
//   status, body            a plain reply of that status (JSON body or text)
//   json: true              the answer as one JSON object {answer}
//   contentType: "..."|null the reply's Content-Type (null: none at all)
//   lines: ["data: ...", ...] raw lines sent as they are (each + "\n")
//   rawHex: "..."           bytes sent as they are after the lines
//   delayMs                 pause between lines (default 5)
//   holdMs                  pause after the first half of the lines
//   error: "..."            an `error` event after the first delta
//   noEnd: true             the stream stays open after its lines (time-outs)
//   drop: true              the connection breaks off after the lines (no end of body)
// GET /__standin/interview/requests: every call with its headers in order
// and its JSON body; DELETE clears them.
import crypto from 'node:crypto';
import { HttpError, backendCaller } from './http.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The stand-in's answer to a question: fixed words, so tests can expect them. */
export function answerFor(question) {
  const q = String(question ?? '').trim();
  return `Suggested answer: ${q ? q.replace(/\s+/g, ' ') : 'nothing was asked'}`;
}

/** The pieces of an answer as they are streamed: words with their blank. */
export function answerPieces(answer) {
  return answer.split(/(?<= )/);
}

/** Cards for the long words of the window that are not known yet. */
export function conceptsFor(window, known = []) {
  const seen = new Set(known.map((k) => String(k).toLowerCase()));
  const concepts = [];
  for (const raw of String(window ?? '').split(/\s+/)) {
    const term = raw.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '');
    if (term.length < 9 || seen.has(term.toLowerCase())) continue;
    seen.add(term.toLowerCase());
    concepts.push({ term, definition: `What ${term} means in this conversation.`, bullets: [`${term} came up just now`] });
    if (concepts.length === 3) break;
  }
  return { concepts, suggested_questions: concepts.map((c) => `How does the team use ${c.term}?`) };
}

export function interviewRoutes() {
  return (router, standin) => {
    const calls = [];
    const scripts = new Map();
    standin.interviewCalls = calls;

    const caller = (ctx) => backendCaller(standin, ctx).user;
    const record = (ctx) => {
      const headers = [];
      for (let i = 0; i < ctx.req.rawHeaders.length; i += 2) headers.push([ctx.req.rawHeaders[i], ctx.req.rawHeaders[i + 1]]);
      let body = null;
      try {
        body = JSON.parse(ctx.raw.toString('utf8'));
      } catch {
        body = null;
      }
      const entry = { path: ctx.url.pathname, headers, body, raw: ctx.raw.toString('utf8') };
      calls.push(entry);
      return entry;
    };
    const nextScript = (path) => {
      const list = scripts.get(path);
      return list && list.length ? list.shift() : null;
    };

    const streamReply = async (ctx, script, answer) => {
      const res = ctx.res;
      const headers = {};
      const ct = script && 'contentType' in script ? script.contentType : 'text/event-stream; charset=utf-8';
      if (ct !== null) headers['content-type'] = ct;
      res.writeHead(200, headers);
      const delay = script?.delayMs ?? 5;
      let lines = script?.lines;
      if (!lines) {
        const pieces = answerPieces(answer);
        lines = [];
        pieces.forEach((p, i) => {
          lines.push(`data: ${JSON.stringify({ delta: p })}`);
          if (i === 0 && script?.error) lines.push(`data: ${JSON.stringify({ error: script.error })}`);
        });
        lines.push(`data: ${JSON.stringify({ done: true })}`);
      }
      for (let i = 0; i < lines.length; i += 1) {
        if (res.destroyed) return;
        res.write(`${lines[i]}\n`);
        if (script?.holdMs && i === Math.floor(lines.length / 2)) await sleep(script.holdMs);
        else await sleep(delay);
      }
      if (script?.rawHex) res.write(Buffer.from(script.rawHex, 'hex'));
      if (script?.drop) {
        // What was written goes out first; then the socket closes without the
        // chunked body's end.
        await new Promise((resolve) => res.write('', resolve));
        res.socket?.destroy();
        return;
      }
      if (script?.noEnd) {
        await new Promise((resolve) => res.on('close', resolve));
        return;
      }
      res.end();
    };

    const answerRoute = (path) => async (ctx) => {
      const entry = record(ctx);
      const script = nextScript(path);
      if (script && script.status !== undefined) {
        const body = script.body ?? { error: 'scripted failure' };
        return { status: script.status, body, headers: script.contentType ? { 'content-type': script.contentType } : {} };
      }
      caller(ctx);
      const answer = answerFor(entry.body?.question);
      if (script?.json) {
        return { status: 200, body: script.answerText !== undefined ? { answer: script.answerText } : { answer }, headers: script.contentType !== undefined && script.contentType !== null ? { 'content-type': script.contentType } : {} };
      }
      await streamReply(ctx, script, answer);
      return undefined;
    };

    router.add('POST', '/api/interview/answer', answerRoute('/api/interview/answer'));
    router.add('POST', '/api/interview/ask', answerRoute('/api/interview/ask'));

    router.add('POST', '/api/interview/concepts', (ctx) => {
      const entry = record(ctx);
      const script = nextScript('/api/interview/concepts');
      if (script && script.status !== undefined) return { status: script.status, body: script.body ?? { error: 'scripted failure' } };
      caller(ctx);
      if (script?.body) return script.body;
      return conceptsFor(entry.body?.transcript_window, entry.body?.known_terms ?? []);
    });

    router.add('POST', '/__standin/interview', (ctx) => {
      const b = ctx.json();
      const list = scripts.get(b.path) ?? [];
      list.push(...(b.replies ?? []));
      scripts.set(b.path, list);
      return {};
    });
    router.add('GET', '/__standin/interview/requests', () => calls);
    router.add('DELETE', '/__standin/interview/requests', () => {
      calls.length = 0;
      scripts.clear();
      return {};
    });
  };
}
