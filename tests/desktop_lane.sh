#!/usr/bin/env bash
# Runs one desktop or end-to-end test (the command after it) on a desktop of
# its own: tests/desktop_lane.sh <command> [args...]
#
# Under `ctest --resource-spec-file` (scripts/desktop-lanes.sh writes the file
# and starts the desktops), CTest hands every such test one "desktop"
# resource, a lane, and never gives a lane to two tests at once: the test
# runs with that lane's display, session bus and sound server
# ($QBK_DESKTOP_LANES/<lane>.env) and settings folders of the lane's own.
# Without lanes the tests take turns on the desktop there is (a lock in the
# build folder), as two tests on one display, bus and fake microphone steal
# each other's windows, grabs and sound.
set -euo pipefail

# Listing a test program's cases (CTest's discovery) needs no desktop.
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done

if [ "${CTEST_RESOURCE_GROUP_COUNT:-0}" -gt 0 ] && [ -n "${QBK_DESKTOP_LANES:-}" ]; then
  # CTEST_RESOURCE_GROUP_0_DESKTOP=id:<lane>,slots:1
  lane="${CTEST_RESOURCE_GROUP_0_DESKTOP:-}"
  lane="${lane#id:}"
  lane="${lane%%,*}"
  env_file="$QBK_DESKTOP_LANES/$lane.env"
  if [ -z "$lane" ] || [ ! -f "$env_file" ]; then
    echo "desktop_lane: no desktop for lane '$lane' (CTEST_RESOURCE_GROUP_0_DESKTOP=${CTEST_RESOURCE_GROUP_0_DESKTOP:-})" >&2
    exit 1
  fi
  # shellcheck source=/dev/null
  source "$env_file"
  # The settings folders CTest gives every test are the lane's own.
  for var in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME; do
    if [ -n "${!var:-}" ]; then export "$var=${!var}-$lane"; fi
  done
  exec "$@"
fi

lock="${QBK_DESKTOP_LOCK:-}"
if [ -n "$lock" ]; then
  exec 9>"$lock"
  flock 9
fi
"$@"
