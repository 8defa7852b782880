#!/usr/bin/env bash
# Runs one end-to-end test module under the desktop environment (started
# only when missing): tests/e2e/run.sh <module> [unittest args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../scripts/desktop-env.sh
source "$here/../../scripts/desktop-env.sh"
qbk_desktop_start
trap qbk_desktop_stop EXIT
cd "$here"
/usr/bin/python3 -m unittest -v "$@"
