#!/usr/bin/env node
// The whole local stand-in: hosted auth/database plus the backend, on one
// loopback port. Used by scripts/run.sh and the end-to-end tests.
//
//   node tools/standin/dev.mjs [--port N] [--state file.json] [--fixed-transcript TEXT]
//        [--update-program FILE --update-key SECRET_KEY --update-from VERSION] [--exit-with-stdin]
//        [--shell-env FILE]
//
// With --exit-with-stdin it ends when its standard input ends: a test that
// starts it on a pipe and dies without stopping it (an abort, a crash) does
// not leave it running, holding the test runner's output open.
//
// With the three --update options the update service offers FILE, raised
// from VERSION to the next version and signed with the minisign secret key
// (updates.mjs, `demo`): the run command's demo of the update road.
//
// Prints one JSON line {"url", "anon_key", "google", "live"} once it listens;
// "google" and "live" hold the app's environment variables for the Google
// stand-in and the live speech-to-text endpoints. With --shell-env, the app's
// whole environment for this stand-in is also written to FILE (made whole
// under another name, then renamed) as shell assignments, for a shell to
// read without a JSON parser (scripts/standin-env.sh).
import fs from 'node:fs';
import { backendRoutes } from './backend.mjs';
import { copilotRoutes } from './copilot.mjs';
import { LISTEN_PATH, liveRoutes } from './live.mjs';
import { interviewRoutes } from './interview.mjs';
import { meetingRoutes } from './meeting.mjs';
import { interviewHistoryRoutes } from './interview_history.mjs';
import { GOOGLE_CLIENT_ID, GOOGLE_CLIENT_SECRET, googleRoutes } from './google.mjs';
import { startStandin } from './server.mjs';
import { updateRoutes } from './updates.mjs';

const opts = { port: 0 };
let fixedTranscript = null;
let exitWithStdin = false;
let envFile = null;
const demo = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 1) {
  const a = argv[i];
  if (a === '--port') opts.port = Number(argv[++i]);
  else if (a === '--state') opts.stateFile = argv[++i];
  else if (a === '--fixed-transcript') fixedTranscript = argv[++i];
  else if (a === '--update-program') demo.program = argv[++i];
  else if (a === '--update-key') demo.secretKey = argv[++i];
  else if (a === '--update-from') demo.from = argv[++i];
  else if (a === '--exit-with-stdin') exitWithStdin = true;
  else if (a === '--shell-env') envFile = argv[++i];
  else {
    console.error(`unknown option ${a}`);
    process.exit(2);
  }
}

const demoKeys = Object.keys(demo).length;
if (demoKeys !== 0 && demoKeys !== 3) {
  console.error('--update-program, --update-key and --update-from go together');
  process.exit(2);
}

const standin = await startStandin({
  ...opts,
  mount: [
    backendRoutes({ fixedTranscript }),
    meetingRoutes({ fixedTranscript }),
    liveRoutes({ fixedTranscript }),
    copilotRoutes({ fixedTranscript }),
    interviewRoutes(),
    interviewHistoryRoutes(),
    updateRoutes({ demo: demoKeys ? demo : undefined }),
    googleRoutes(),
  ],
});
// The app's environment for its Google calendar connection to this stand-in.
const google = {
  QUILLBROOK_GOOGLE_AUTH_URL: `${standin.url}/google/o/oauth2/v2/auth`,
  QUILLBROOK_GOOGLE_TOKEN_URL: `${standin.url}/google/token`,
  QUILLBROOK_GOOGLE_CALENDAR_URL: `${standin.url}/google/calendar/v3`,
  QUILLBROOK_GOOGLE_CLIENT_ID: GOOGLE_CLIENT_ID,
  QUILLBROOK_GOOGLE_CLIENT_SECRET: GOOGLE_CLIENT_SECRET,
};
// The app's environment for the live speech-to-text endpoints of this stand-in.
const wsUrl = standin.url.replace(/^http/, 'ws');
const live = { QUILLBROOK_DEEPGRAM_URL: `${wsUrl}${LISTEN_PATH}`, QUILLBROOK_GEMINI_URL: wsUrl };
if (envFile) {
  const env = {
    QUILLBROOK_AUTH_URL: standin.url,
    QUILLBROOK_AUTH_ANON_KEY: standin.anonKey,
    QUILLBROOK_BACKEND_URL: standin.url,
    ...google,
    ...live,
  };
  // Single quotes keep every byte but the quote itself, which is closed, escaped and reopened.
  const quote = (v) => `'${String(v).replaceAll("'", "'\\''")}'`;
  const text = Object.entries(env).map(([k, v]) => `export ${k}=${quote(v)}\n`).join('');
  fs.writeFileSync(`${envFile}.tmp`, text, { mode: 0o600 });
  fs.renameSync(`${envFile}.tmp`, envFile);
}
console.log(JSON.stringify({ url: standin.url, anon_key: standin.anonKey, google, live }));
const stop = () => standin.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
if (exitWithStdin) {
  // At once: a connection a test held open would keep a graceful close waiting.
  const leave = () => process.exit(0);
  process.stdin.on('end', leave);
  process.stdin.on('error', leave);
  process.stdin.resume();
}
