#!/usr/bin/env bash
# Runs a benchmark that needs the desktop and prints its figures:
#   shell      cold start to the main page's first paint, the tray's
#              registration, PSS and private memory over all the app's
#              processes, idle cost, the bridge's round trip
#              (bench/shell_bench.py); QBK_BENCH_BASELINE=<other quillbrook>
#              runs that build side by side
#   dictation  key release -> paste over 20 dictations (bench/dictation_bench.py)
#   copilot    a streamed answer piece read -> the event handled in the
#              copilot page, and a flood of pieces: how long, and the main
#              window's slowest command meanwhile (bench/copilot_bench.py);
#              QBK_BENCH_BASELINE=<other quillbrook> runs that build too
#   meetings   the first paint with no recording left in the meetings folder
#              and with 500 (kept as meetings not transcribed at the start),
#              and when the library lists them all
#              (bench/meeting_leftovers_bench.py); QBK_BENCH_BASELINE=<other
#              quillbrook> runs that build too
#   answers    a window's command round trip while another window takes
#              large answers (the voice clips of a three-hour meeting)
#              (bench/answers_bench.py); QBK_BENCH_BASELINE=<other quillbrook>
#              runs that build too
#   meeting_memory  memory of the app and its web process over a meeting
#              with the copilot and four clones open (QBK_BENCH_MINUTES, 5;
#              30 for the long run) (bench/meeting_memory_bench.py);
#              QBK_BENCH_BASELINE=<other quillbrook> runs that build too
#   screenshot whether the main window looks the same as in another build:
#              QBK_BENCH_BASELINE=<other quillbrook>; "identical" or how many
#              pixels differ (bench/screenshot_bench.py)
#   run_command the run command's second start, scripts/run.sh to the main
#              page's first paint (bench/run_command_bench.py);
#              QBK_BENCH_BASELINE=<other checkout> times that one's too
# Needs a build (scripts/build.sh); starts the desktop environment if missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "${1:-}" in
  shell | dictation | copilot | answers | meeting_memory | screenshot | meetings | run_command) ;;
  *)
    echo "usage: scripts/bench-desktop.sh shell|dictation|copilot|answers|meeting_memory|screenshot|meetings|run_command" >&2
    exit 2
    ;;
esac
# shellcheck source=desktop-env.sh
source "$root/scripts/desktop-env.sh"
qbk_desktop_start
trap qbk_desktop_stop EXIT
bench="$1"
[ "$bench" = meetings ] && bench=meeting_leftovers
QBK_APP="${QBK_APP:-$root/build/quillbrook}" /usr/bin/python3 "$root/bench/${bench}_bench.py"
