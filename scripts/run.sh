#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillbrook.
#
# Unless QUILLBROOK_AUTH_URL is already set (real services, see
# docs/endpoints.md), a local stand-in of the hosted sign-in service and the
# backend starts first on 127.0.0.1 and the app is pointed at it: sign up with
# any e-mail, sign in and dictate, with no account anywhere. Dictation is then
# transcribed offline by pocketsphinx (see the README for what to expect).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# Only the app and what it needs: the tests and benchmarks are the test
# command's to build. Whatever is up to date is skipped.
bash "$root/scripts/build.sh" default quillbrook

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no X display found; starting a virtual one (Xvfb) so the app can run." >&2
  # shellcheck source=desktop-env.sh
  source "$root/scripts/desktop-env.sh"
  qbk_desktop_start
  trap qbk_desktop_stop EXIT
fi

standin_pid=""
stop_standin() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true; }
if [ -z "${QUILLBROOK_AUTH_URL:-}" ]; then
  state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/quillbrook-standin"
  # It holds the stand-in's signing secret and sessions: the owner's alone.
  mkdir -p "$state_dir" && chmod 700 "$state_dir"
  info="$state_dir/listening.json"
  rm -f "$info"
  node "$root/tools/standin/dev.mjs" --state "$state_dir/state.json" > "$info" &
  standin_pid=$!
  trap 'stop_standin; declare -F qbk_desktop_stop >/dev/null && qbk_desktop_stop' EXIT
  for _ in $(seq 1 100); do [ -s "$info" ] && break; sleep 0.1; done
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$info")
  key=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["anon_key"])' "$info")
  export QUILLBROOK_AUTH_URL="$url" QUILLBROOK_AUTH_ANON_KEY="$key" QUILLBROOK_BACKEND_URL="$url"
  # Google sign-in and the calendar, and the live transcripts, go to the stand-in too.
  eval "$(python3 -c 'import json,shlex,sys
info = json.load(open(sys.argv[1]))
for k, v in {**info["google"], **info["live"]}.items(): print(f"export {k}={shlex.quote(v)}")' "$info")"
  echo "run: local stand-in for sign-in, Google Calendar, transcription and live transcripts at $url" >&2
fi

"$root/build/quillbrook"
