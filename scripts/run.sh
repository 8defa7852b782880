#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillbrook.
#
# Unless QUILLBROOK_AUTH_URL is already set (real services, see
# docs/endpoints.md), a local stand-in of the hosted sign-in service and the
# backend starts first on 127.0.0.1 and the app is pointed at it: sign up with
# any e-mail, sign in and dictate, with no account anywhere. Dictation is then
# transcribed offline by pocketsphinx (see the README for what to expect).
# Its update service offers this build as the next version, signed with a key
# made for this start, so "Check for updates" in the tray installs it.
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

if [ -z "${QUILLBROOK_AUTH_URL:-}" ]; then
  # shellcheck source=standin-env.sh
  source "$root/scripts/standin-env.sh"
  trap 'qbk_standin_stop; declare -F qbk_desktop_stop >/dev/null && qbk_desktop_stop' EXIT
  version=$(sed -n 's/^#define QBK_VERSION_LITERAL "\(.*\)"$/\1/p' "$root/build/generated/qbk_version.hpp")
  qbk_standin_start "${XDG_STATE_HOME:-$HOME/.local/state}/quillbrook-standin" "$root/build/quillbrook" "$version"
  echo "run: local stand-in for sign-in, Google Calendar, transcription, live transcripts and updates at $QUILLBROOK_AUTH_URL" >&2
fi

"$root/build/quillbrook"
