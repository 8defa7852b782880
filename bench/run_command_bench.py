"""The run command's second start (not a test: it prints numbers).

From `scripts/run.sh` being started, with nothing changed since the last
start, to the main page's first contentful paint as the app logs it
(QUILLBROOK_STARTUP_TIMING=1): the setup check, the build's up-to-date
check, the local stand-in's start and the app's own start, as the user
waits for them. Median of QBK_BENCH_RUNS starts (5), after one start that
is not counted (it builds what is missing).

QBK_BENCH_BASELINE=<another checkout> times that checkout's run command too,
its starts interleaved with this one's, and prints both with the ratio (the
machine is shared: figures taken back to back compare, figures of different
runs do not). Each checkout runs with private settings, data and stand-in
state (kept from one of its starts to the next, as a user's are), on the
display this runs on (scripts/bench-desktop.sh run starts one).
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
RUNS = int(os.environ.get("QBK_BENCH_RUNS", "5"))
PAINT = re.compile(r"\[startup\] main page: .*first contentful paint ([0-9.]+) \(ms since the epoch\)")
# A start that shows nothing by then has failed.
TIMEOUT = 600


def end_group(proc):
    """Ends the run command with everything it started (stand-in, app) and
    waits until they are gone: the next start must not find this app
    running and hand over to it."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.time() + 10
    while time.time() < deadline:
        proc.poll()
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def start_once(checkout, home):
    """Seconds from the run command's start to the main page's first paint."""
    env = dict(os.environ, QUILLBROOK_STARTUP_TIMING="1",
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_STATE_HOME=os.path.join(home, "state"))
    log = []
    started = time.time()
    proc = subprocess.Popen(["bash", os.path.join(checkout, "scripts", "run.sh")], env=env, cwd=checkout,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    painted = []
    seen = threading.Event()

    def read():
        for line in proc.stdout:
            log.append(line)
            m = PAINT.search(line)
            if m and not painted:
                painted.append(float(m.group(1)) / 1000)
                seen.set()
        seen.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        seen.wait(TIMEOUT)
    finally:
        end_group(proc)
        reader.join(timeout=10)
    if not painted:
        sys.exit(f"{checkout}: no first paint logged:\n" + "".join(log[-40:]))
    return painted[0] - started


def main():
    checkouts = [("this", ROOT)]
    baseline = os.environ.get("QBK_BENCH_BASELINE")
    if baseline:
        checkouts.insert(0, ("baseline", os.path.abspath(baseline)))
    homes = {name: tempfile.mkdtemp(prefix=f"qbk-run-bench-{name}-") for name, _ in checkouts}
    times = {name: [] for name, _ in checkouts}
    try:
        for name, checkout in checkouts:
            print(f"{name}: first start (builds what is missing, not counted): "
                  f"{start_once(checkout, homes[name]):.2f} s", flush=True)
        for run in range(RUNS):
            for name, checkout in checkouts:
                times[name].append(start_once(checkout, homes[name]))
                print(f"  run {run + 1} {name}: {times[name][-1]:.2f} s", flush=True)
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
    print(f"second start of scripts/run.sh to the main page's first paint, median of {RUNS}:")
    for name, checkout in checkouts:
        print(f"  {name:8} {statistics.median(times[name]):6.2f} s  ({checkout})")
    if baseline:
        ratio = statistics.median(times["this"]) / statistics.median(times["baseline"])
        print(f"  this / baseline: {ratio:.2f}")


if __name__ == "__main__":
    main()
