#!/usr/bin/env bash
# Prints key release -> paste latency over 20 dictations (bench/dictation_bench.py).
# Needs a build (scripts/build.sh); starts the desktop environment if missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=desktop-env.sh
source "$root/scripts/desktop-env.sh"
qbk_desktop_start
trap qbk_desktop_stop EXIT
QBK_APP="${QBK_APP:-$root/build/quillbrook}" /usr/bin/python3 "$root/bench/dictation_bench.py"
