#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the front-end
# suites, the desktop suites under Xvfb + PulseAudio and the end-to-end suites
# against the app's own build, the unit tests under ASan+UBSan, then a
# bounded fuzz run of every reader of outside bytes. Each test program is
# compiled once: the unit tests only in the sanitizer build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QBK_JOBS:-$(nproc)}"
# Desktop and end-to-end tests run in this many lanes.
lanes="${QBK_TEST_LANES:-2}"
# The fuzz run gets about two minutes of wall time whatever the core count
# (10 to 60 s per target).
fuzz_seconds="${QBK_FUZZ_SECONDS:-$(( jobs * 12 > 60 ? 60 : (jobs * 12 < 10 ? 10 : jobs * 12) ))}"

bash "$root/scripts/setup.sh"

# The fuzz and sanitizer builds compile beside the main build and the
# front-end suites, at low priority: they take what the main build leaves
# idle (the front-end's type check, configuring, the link-time optimisation's
# serial step). The fuzz build needs nothing of the front-end; the sanitizer
# build embeds the built pages, so it starts once they are there. The desktop
# suites wait for both, since they need an otherwise idle machine.
fuzz_log="$root/build-fuzz.log"
asan_log="$root/build-asan.log"
echo "== building the fuzz and ASan+UBSan configurations alongside (logs: ${fuzz_log#"$root"/}, ${asan_log#"$root"/})"
# Each in a process group of its own, ended with the run if it stops early.
side_builds=()
side_builds_stop() {
  local pid
  for pid in "${side_builds[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  side_builds=()
}
trap side_builds_stop EXIT
setsid nice -n 15 bash "$root/scripts/build.sh" fuzz >"$fuzz_log" 2>&1 &
fuzz_build=$!
side_builds+=("$fuzz_build")
bash "$root/scripts/build.sh" frontend
setsid nice -n 15 bash "$root/scripts/build.sh" asan >"$asan_log" 2>&1 &
asan_build=$!
side_builds+=("$asan_build")
bash "$root/scripts/build.sh" default desktop_suites benchmarks

# The tests get a desktop of their own: a private display, session bus and
# sound server, never the user's (they type keys, grab the keyboard and play
# sound into a fake microphone).
unset DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR="$(mktemp -d /tmp/qbk-test-runtime.XXXXXX)"
# shellcheck source=desktop-env.sh
source "$root/scripts/desktop-env.sh"
qbk_desktop_start
# The clean-up never changes the run's result: a leftover temporary
# directory is not a failed test.
qbk_cleanup() {
  side_builds_stop
  qbk_desktop_stop || true
  rm -rf "$XDG_RUNTIME_DIR" 2>/dev/null || rm -rf "$XDG_RUNTIME_DIR" 2>/dev/null || true
}
trap qbk_cleanup EXIT

passed=0
failed=0
# Runs a command that ends with CTest's summary and adds its counts.
run_counted() {
  local log status=0
  log=$(mktemp)
  "$@" 2>&1 | tee "$log" || status=$?
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local total fails
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  elif [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
  fi
  rm -f "$log"
  return 0
}
run_ctest() {
  local dir="$1" parallel="$2"; shift 2
  run_counted bash -c 'cd "$1" && shift && exec ctest --output-on-failure "$@"' _ "$dir" -j "$parallel" "$@"
}

echo "== process-wide state"
# Every file-scope or function-local mutable variable outside src/platform/
# lives in its concern's owner or says why it is process-wide
# (tools/mutable_globals.py --check, over the objects of build/).
if python3 "$root/tools/mutable_globals.py" "$root/build" --check; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== thread-safety analysis"
# Every folder whose locks are annotated (common/locks.hpp) is compiled again
# with clang's -Werror=thread-safety (tools/thread_safety.py, over the
# compile commands of build/).
if python3 "$root/tools/thread_safety.py" "$root/build"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== front-end suites"
run_ctest "$root/build" "$jobs" -L frontend

side_failed=0
for side in "fuzz:$fuzz_build:$fuzz_log" "ASan+UBSan:$asan_build:$asan_log"; do
  IFS=: read -r name pid log <<<"$side"
  if wait "$pid"; then
    tail -n 3 "$log"
  else
    cat "$log"
    echo "the $name build failed"
    side_failed=1
  fi
done
side_builds=()
if [ "$side_failed" -ne 0 ]; then
  failed=$((failed + 1))
  echo "tests: $passed passed, $failed failed"
  exit 1
fi

# Desktop and end-to-end tests wait on real windows and devices, mostly
# idle: they run in lanes, each lane on a desktop of its own (display,
# session bus, sound server, settings), on an otherwise idle machine.
echo "== desktop and end-to-end suites ($lanes lanes)"
run_counted bash "$root/scripts/desktop-lanes.sh" "$root/build" "$lanes" -L 'desktop|e2e'

# Each unit test program runs whole, its tests in an order shuffled with one
# seed for the run (printed, so that a failure can be replayed); every
# test case counts, from the program's report.
seed="${QBK_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
echo "== unit tests under ASan+UBSan, shuffled with seed $seed"
echo "   (replay: QBK_TEST_SEED=$seed scripts/test.sh, or one program:"
echo "    GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed build-asan/tests/<program>)"
unit_reports=$(mktemp -d)
unit_log=$(mktemp)
status=0
(cd "$root/build-asan" &&
  GTEST_SHUFFLE=1 GTEST_RANDOM_SEED="$seed" GTEST_OUTPUT="xml:$unit_reports/" \
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L unit) 2>&1 | tee "$unit_log" || status=$?
# "passed failed" over the cases of the programs that wrote a report, and one
# each for the other tests (the layer checks, a program that died before
# its report); a program that failed after its cases passed (a leak found
# at exit) is one failure more.
read -r unit_passed unit_failed < <(python3 - "$unit_log" "$unit_reports" "$status" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET
log, reports, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
passed = failed = 0
seen = 0
for line in open(log, errors="replace"):
    # "  3/48 Test  #3: base64_test ........   Passed    0.12 sec"
    m = re.search(r"Test +#\d+: ([^ .*]+)(.*)$", line)
    if not m:
        continue
    seen += 1
    name, ok = m.group(1), re.search(r"(^|[ .])Passed\b", m.group(2)) is not None
    report = os.path.join(reports, name + ".xml")
    cases = None
    if os.path.exists(report):
        try:
            root = ET.parse(report).getroot()
            total = int(root.get("tests", 0)) - int(root.get("disabled", 0))
            bad = int(root.get("failures", 0)) + int(root.get("errors", 0))
            skipped = sum(1 for c in root.iter("testcase") if c.get("result") == "skipped")
            cases = (total - bad - skipped, bad)
        except (ET.ParseError, ValueError):
            cases = None
    if cases is None:
        passed, failed = passed + ok, failed + (not ok)
        continue
    passed += cases[0]
    failed += cases[1] + (1 if not ok and cases[1] == 0 else 0)
if seen == 0 and status != 0:
    failed += 1
print(passed, failed)
PY
) || true
# A count that could not be made is a failure, never a silent zero.
unit_passed="${unit_passed:-0}"
unit_failed="${unit_failed:-1}"
passed=$((passed + unit_passed))
failed=$((failed + unit_failed))
echo "unit run (seed $seed): $unit_passed cases passed, $unit_failed failed"
rm -rf "$unit_reports" "$unit_log"

echo "== fuzzing (${fuzz_seconds} s per target)"
shopt -s nullglob
# The targets are independent: run as many at once as there are jobs.
fuzz_one() {
  local target="$1" name corpus work
  name=$(basename "$target")
  corpus="$root/fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" \
      >"$work.log" 2>&1; then
    echo "$name: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$name: FAILED"; tail -n 60 "$work.log"
  fi
  rm -rf "$work" "$work.log"
}
fuzz_out=$(mktemp -d)
# xargs runs them, not this shell: a plain `wait` here would also wait for the
# display and sound server started above.
export -f fuzz_one
export root fuzz_seconds fuzz_out
targets=("$root"/build-fuzz/*_fuzz)
if [ ${#targets[@]} -gt 0 ]; then
  printf '%s\n' "${targets[@]}" |
    xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" >"$fuzz_out/$(basename "$1").out"' _ {}
fi
for out in "$fuzz_out"/*.out; do
  cat "$out"
  if head -n 1 "$out" | grep -q ': ok ('; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
rm -rf "$fuzz_out"

echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
