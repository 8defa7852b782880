#!/usr/bin/env bash
# Runs the desktop and end-to-end tests of a build in lanes, each lane on a
# desktop of its own (scripts/desktop-env.sh: display, session bus, sound
# server, runtime and settings folders), so two tests never share any of
# them: scripts/desktop-lanes.sh <build dir> <lanes> [ctest args...]
# CTest runs a test as soon as a lane is free (the "desktop" resource,
# tests/desktop_lane.sh), prints each test's output as one block when it
# ends, and closes with the one summary of every lane. Its exit status is
# CTest's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
lanes="$2"
shift 2

unset DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
base="$(mktemp -d /tmp/qbk-lanes.XXXXXX)"
# shellcheck source=desktop-env.sh
source "$root/scripts/desktop-env.sh"
# The clean-up never changes the run's result: a leftover temporary
# directory is not a failed test.
lanes_cleanup() {
  qbk_desktop_stop || true
  rm -rf "$base" 2>/dev/null || rm -rf "$base" 2>/dev/null || true
}
trap lanes_cleanup EXIT

spec='{"version": {"major": 1, "minor": 0}, "local": [{"desktop": ['
for ((i = 0; i < lanes; i++)); do
  lane="lane$i"
  # The servers a lane starts (and the ones its bus starts on demand, such
  # as a keyring) get the lane's runtime and settings folders.
  (
    qbk_started_pids=()
    export XDG_RUNTIME_DIR="$base/$lane/runtime"
    export XDG_CONFIG_HOME="$base/$lane/home/config" XDG_DATA_HOME="$base/$lane/home/data"
    export XDG_CACHE_HOME="$base/$lane/home/cache"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    qbk_desktop_start
    {
      for var in DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QBK_FAKE_MIC_SINK QBK_FAKE_MIC_SOURCE; do
        printf 'export %s=%q\n' "$var" "${!var}"
      done
    } >"$base/$lane.env"
    printf '%s\n' "${qbk_started_pids[@]}" >"$base/$lane.pids"
  )
  mapfile -t pids <"$base/$lane.pids"
  qbk_started_pids+=("${pids[@]}")
  [ "$i" -eq 0 ] || spec+=', '
  spec+="{\"id\": \"$lane\", \"slots\": 1}"
done
spec+=']}]}'
echo "$spec" >"$base/resources.json"

export QBK_DESKTOP_LANES="$base"
status=0
(cd "$build" && ctest --output-on-failure -j "$lanes" --resource-spec-file "$base/resources.json" "$@") || status=$?
exit "$status"
