// Interview practice routes of the backend stand-in. Dev and test tooling,
// never the app.
//
// POST /api/interview/session-start: no body; headers X-Desktop-Protocol "2",
// X-Email and X-Token (checked against the stand-in's sessions: 401
// otherwise). Answers {session_id} with a fresh UUID, the identifier the
// native interview assistant requires. A missing or other protocol answers
// 400 {error}. Issued identifiers are listed at GET /__standin/interview-starts.
// Failures are scripted with /__standin/fail like every other route.
import crypto from 'node:crypto';
import { HttpError, backendCaller } from './http.mjs';

export const DESKTOP_PROTOCOL = '2';

/** Returns a mount function for startStandin's `mount` option. */
export function interviewHistoryRoutes() {
  return (router, standin) => {
    const starts = [];
    standin.interviewStarts = starts;

    router.add('POST', '/api/interview/session-start', (ctx) => {
      const { user } = backendCaller(standin, ctx);
      if (String(ctx.headers['x-desktop-protocol'] ?? '') !== DESKTOP_PROTOCOL) {
        throw new HttpError(400, { error: 'This version of the desktop app is not supported. Update it and try again.' });
      }
      const sessionId = crypto.randomUUID();
      starts.push({ session_id: sessionId, user_id: user.id, email: user.email, issued_at: new Date().toISOString() });
      return { session_id: sessionId };
    });

    router.add('GET', '/__standin/interview-starts', () => starts);
  };
}
