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
  # The stand-in writes the app's environment for it once it listens: read
  # by this shell as it is (an interpreter to parse its JSON line took most
  # of the stand-in's start).
  info="$state_dir/listening.env"
  rm -f "$info"
  node "$root/tools/standin/dev.mjs" --state "$state_dir/state.json" --shell-env "$info" \
    --update-program "$program" --update-key "$state_dir/update.key" --update-from "$version" >/dev/null &
  qbk_standin_pid=$!
  for _ in $(seq 1 500); do [ -f "$info" ] && break; sleep 0.02; done
  if [ ! -f "$info" ]; then
    echo "the stand-in did not start" >&2
    return 1
  fi
  # QUILLBROOK_AUTH_URL, QUILLBROOK_AUTH_ANON_KEY, QUILLBROOK_BACKEND_URL, and
  # Google sign-in and the calendar, and the live transcripts, to the stand-in too.
  # shellcheck source=/dev/null
  source "$info"
  QUILLBROOK_UPDATER_PUBKEY=$(base64 -w0 "$state_dir/update.pub")
  export QUILLBROOK_UPDATER_PUBKEY
}

qbk_standin_stop() {
  [ -n "$qbk_standin_pid" ] && kill "$qbk_standin_pid" 2>/dev/null || true
  qbk_standin_pid=""
}
