#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillbrook.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" default
exec "$root/build/quillbrook"
