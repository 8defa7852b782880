#!/usr/bin/env bash
# Prints the shell's start-up and memory figures (bench/shell_bench.py):
# cold start to the main page's first paint, and PSS over all its processes.
# Needs a build (scripts/build.sh); starts the desktop environment if missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=desktop-env.sh
source "$root/scripts/desktop-env.sh"
qbk_desktop_start
trap qbk_desktop_stop EXIT
QBK_APP="${QBK_APP:-$root/build/quillbrook}" /usr/bin/python3 "$root/bench/shell_bench.py"
