# Sourced, not run: starts the local stand-in of the outside services
# (tools/standin/dev.mjs) and exports the app's environment for it. The run
# command uses it, and so does the end-to-end test of that set-up.
#
#   qbk_standin_start STATE_DIR PROGRAM VERSION
#     STATE_DIR: the stand-in's users, sessions and signing secret (kept from
#     one start to the next), and this start's update key; made 0700.
#     PROGRAM, VERSION: the app that will run and its version; the stand-in
#     offers it as the next version, signed, to show the update road.
#   Sets qbk_standin_pid; exports QUILLBROOK_AUTH_URL, QUILLBROOK_BACKEND_URL,
#   the Google and live endpoints, and QUILLBROOK_UPDATER_PUBKEY.
#   qbk_standin_stop ends it.

qbk_standin_pid=""

qbk_standin_start() {
  local state_dir="$1" program="$2" version="$3" root info
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  # It holds the stand-in's signing secret and sessions: the owner's alone.
  mkdir -p "$state_dir" && chmod 700 "$state_dir"
  # A throw-away update key made on this machine for this start: the
  # stand-in signs its demo release with it and the app is told to trust it
  # (the app takes a key from outside only for a loopback update service).
  rm -f "$state_dir/update.key" "$state_dir/update.pub"
  minisign -G -W -f -p "$state_dir/update.pub" -s "$state_dir/update.key" >/dev/null
  info="$state_dir/listening.json"
  rm -f "$info"
  node "$root/tools/standin/dev.mjs" --state "$state_dir/state.json" \
    --update-program "$program" --update-key "$state_dir/update.key" --update-from "$version" > "$info" &
  qbk_standin_pid=$!
  for _ in $(seq 1 100); do [ -s "$info" ] && break; sleep 0.1; done
  if [ ! -s "$info" ]; then
    echo "the stand-in did not start" >&2
    return 1
  fi
  local url key
  url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$info")
  key=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["anon_key"])' "$info")
  export QUILLBROOK_AUTH_URL="$url" QUILLBROOK_AUTH_ANON_KEY="$key" QUILLBROOK_BACKEND_URL="$url"
  # Google sign-in and the calendar, and the live transcripts, go to the stand-in too.
  eval "$(python3 -c 'import json,shlex,sys
info = json.load(open(sys.argv[1]))
for k, v in {**info["google"], **info["live"]}.items(): print(f"export {k}={shlex.quote(v)}")' "$info")"
  QUILLBROOK_UPDATER_PUBKEY=$(base64 -w0 "$state_dir/update.pub")
  export QUILLBROOK_UPDATER_PUBKEY
}

qbk_standin_stop() {
  [ -n "$qbk_standin_pid" ] && kill "$qbk_standin_pid" 2>/dev/null || true
  qbk_standin_pid=""
}
