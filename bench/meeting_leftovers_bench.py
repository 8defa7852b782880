"""Start-up with recordings left in the meetings folder (not a test: it prints
numbers).

A run that ended during a capture, or an interview whose tracks were never
reviewed, leaves tracks without a saved meeting. The start keeps each such
recording as a meeting not transcribed. This measures, as the user starts the
app (no driver; QUILLBROOK_STARTUP_TIMING=1, the app logs the main page's
first paint), the first paint in ms after the process's start with an empty
meetings folder and with LEFTOVERS recordings (each a 1 s system track and its
microphone track), and how long after the start the library has listed them
all (index.json holds every one), median of QBK_BENCH_RUNS starts each.

QBK_BENCH_BASELINE=<another build's quillbrook> runs that build's starts
interleaved with this one's and prints both (the machine is shared: figures
taken back to back compare, figures of different runs do not).
Run through scripts/bench-desktop.sh meetings.
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(__file__))
from shell_bench import process_start_epoch, startup_timing  # noqa: E402
from test_dictation import Standin, app_env  # noqa: E402
from test_lifecycle import TrayHost  # noqa: E402

RUNS = int(os.environ.get("QBK_BENCH_RUNS", "3"))
LEFTOVERS = int(os.environ.get("QBK_BENCH_LEFTOVERS", "500"))


def track_bytes(seconds=1.0, rate=16000):
    samples = int(seconds * rate)
    data = struct.pack(f"<{samples}h", *((i * 37) % 2000 - 1000 for i in range(samples)))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    return header + data


def leave_recordings(meetings, count):
    os.makedirs(meetings, mode=0o700, exist_ok=True)
    track = track_bytes()
    for _ in range(count):
        meeting_id = str(uuid.uuid4())
        for name in (f"{meeting_id}.wav", f"candidate-{meeting_id}.wav"):
            with open(os.path.join(meetings, name), "wb") as f:
                f.write(track)


def listed(meetings):
    try:
        with open(os.path.join(meetings, "index.json")) as f:
            return len(json.load(f))
    except (OSError, ValueError):
        return 0


def one_start(binary, host, standin, leftovers):
    """(first paint, all listed) in ms after the process's start."""
    home = tempfile.mkdtemp(prefix="qbk-bench-leftovers-")
    meetings = os.path.join(home, "data", "Quillbrook", "meetings")
    leave_recordings(meetings, leftovers)
    env = dict(os.environ, **app_env(standin), DBUS_SESSION_BUS_ADDRESS=host.address, NO_AT_BRIDGE="1",
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), QUILLBROOK_STARTUP_TIMING="1")
    env.pop("QUILLBROOK_AUTOMATION", None)
    log_path = os.path.join(home, "app.log")
    with open(log_path, "w") as log:
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        time.sleep(0.02)  # /proc/<pid>/stat exists from the fork on
        started = process_start_epoch(proc.pid)
        deadline = time.time() + 300
        timing = None
        while timing is None and time.time() < deadline:
            timing = startup_timing(log_path, proc.pid)
            if timing is None:
                time.sleep(0.02)
        paint = timing[0] if timing else float("nan")
        all_listed = float("nan")
        while leftovers and time.time() < deadline:
            if listed(meetings) >= leftovers:
                all_listed = (time.time() - started) * 1000
                break
            time.sleep(0.05)
        return paint, (0.0 if not leftovers else all_listed)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    builds = [("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        builds.insert(0, ("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    log_dir = tempfile.mkdtemp(prefix="qbk-bench-tray-")
    host = TrayHost(log_dir)
    standin = Standin()
    figures = {(name, n): [] for name, _ in builds for n in (0, LEFTOVERS)}
    try:
        for _ in range(RUNS):
            for name, binary in builds:
                for n in (0, LEFTOVERS):
                    figures[(name, n)].append(one_start(binary, host, standin, n))
    finally:
        host.close()
        standin.close()
    for name, binary in builds:
        print(f"{name} ({binary}), median of {RUNS} starts:")
        none = statistics.median(p for p, _ in figures[(name, 0)])
        many = statistics.median(p for p, _ in figures[(name, LEFTOVERS)])
        done = statistics.median(d for _, d in figures[(name, LEFTOVERS)])
        print(f"  first paint, no leftovers:          {none:8.0f} ms")
        print(f"  first paint, {LEFTOVERS} leftovers:        {many:8.0f} ms  ({many - none:+.0f} ms)")
        print(f"  all {LEFTOVERS} listed in the library after: {done:8.0f} ms")


if __name__ == "__main__":
    main()
