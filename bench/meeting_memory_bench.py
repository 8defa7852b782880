"""Memory over a meeting with the copilot and four clones open (not a test:
it prints numbers).

The app signs in to the local stand-in, captures a null sink of the bench's
own as the meeting's output device, opens the copilot in meeting mode and
four clones of it, and a tone pattern plays into the sink: every burst is a
stretch of speech that the stand-in's live relay answers with a fixed line,
so the windows get transcript lines, speaker updates and the meeting's level
meter as in a real meeting, at a set rate. Every QBK_BENCH_SAMPLE_S seconds
(30) the PSS and private memory of the app's process and of its web
process(es) are printed; at the end, the growth per minute of each (a least
squares line through the samples after the first minute).

QBK_BENCH_MINUTES (5; 30 for the long run), QBK_BENCH_LINE_S (seconds from
one burst to the next, 1.0: about one transcript line a second),
QBK_BENCH_CLONES (4), QBK_BENCH_LOG (a file to copy the app's log to).
QBK_BENCH_BASELINE=<another build's quillbrook> runs
that build first, the same way.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import qbk_e2e  # noqa: E402
import test_dictation as dictation  # noqa: E402
from qbk_e2e import App  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from shell_bench import memory_kib, web_processes  # noqa: E402

MINUTES = float(os.environ.get("QBK_BENCH_MINUTES", "5"))
SAMPLE_S = float(os.environ.get("QBK_BENCH_SAMPLE_S", "30"))
LINE_S = float(os.environ.get("QBK_BENCH_LINE_S", "1.0"))
CLONES = int(os.environ.get("QBK_BENCH_CLONES", "4"))
LINE = "we agreed to ship the quarterly report on friday"


def sample(pid):
    """(native PSS, native private, web PSS, web private) in MB; web is every web process together."""
    native = memory_kib(pid)
    web = [memory_kib(p) for p in web_processes(pid)]
    return (native[0] / 1024, native[1] / 1024, sum(w[0] for w in web) / 1024, sum(w[1] for w in web) / 1024)


def slope_per_minute(points):
    """Least squares slope of (seconds, MB) points, in MB per minute."""
    if len(points) < 2:
        return float("nan")
    n = len(points)
    mx = sum(t for t, _ in points) / n
    my = sum(v for _, v in points) / n
    den = sum((t - mx) ** 2 for t, _ in points)
    return 60 * sum((t - mx) * (v - my) for t, v in points) / den if den else float("nan")


def tone_pattern(directory):
    """A minute of bursts: 0.3 s of a loud tone, then quiet to the next burst
    (the relay ends a stretch after 0.6 s of quiet), as 48 kHz stereo."""
    path = os.path.join(directory, "bursts.wav")
    quiet = max(0.7, LINE_S - 0.3)
    one = os.path.join(directory, "one.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", one, "synth", "0.3", "sine", "440", "vol", "0.8",
                    "pad", "0", str(quiet)], check=True)
    subprocess.run(["sox", one, path, "repeat", str(max(1, int(60 / (0.3 + quiet)) - 1))], check=True)
    return path


class Meeting:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.sink = f"qbk_bench_meeting_{os.getpid()}"
        self.sink_label = f"QbkBenchMeeting{os.getpid()}"
        self.standin = dictation.Standin("--fixed-transcript", LINE)
        dictation.add_user(self.standin)
        self.standin.call("POST", "/__standin/live", {"transcript": LINE})
        self.module = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={self.sink}",
                                      f"sink_properties=device.description={self.sink_label}"],
                                     check=True, capture_output=True, text=True).stdout.strip()
        self.bursts = tone_pattern(self.tmp.name)

    def run(self, binary):
        qbk_e2e.APP = binary
        app = App(env=dictation.app_env(self.standin))
        player = None
        try:
            dictation.sign_in(app)
            config = app.invoke("main", "load_config")["ok"]
            email, token = config["last_email"], config["saved_access_token"]
            devices = app.invoke("main", "list_output_devices")["ok"]
            index = next(d["index"] for d in devices if d["name"] == self.sink_label)
            capture = app.invoke("main", "start_meeting_capture", {"deviceIndex": index, "email": email, "token": token})
            if "ok" not in capture:
                raise RuntimeError(f"the capture did not start: {capture}")
            app.invoke("main", "open_meeting_copilot", {"meetingContext": "Weekly sync"})
            app.window("copilot")
            for _ in range(CLONES):
                made = app.invoke("copilot", "spawn_copilot_clone", {})
                if "ok" not in made:
                    raise RuntimeError(f"no clone: {made}")
            pid = app.app_pid()
            # The tone pattern over and over, for the whole run.
            player = subprocess.Popen(["sh", "-c", f'while :; do paplay --device={self.sink} "{self.bursts}" || exit 1; done'],
                                      start_new_session=True)
            started = time.time()
            rows = []
            while True:
                t = time.time() - started
                rows.append((t, *sample(pid)))
                n, npriv, w, wpriv = rows[-1][1:]
                print(f"  {t / 60:5.1f} min  native PSS {n:7.1f} MB private {npriv:7.1f} MB   "
                      f"web PSS {w:7.1f} MB private {wpriv:7.1f} MB", flush=True)
                if t >= MINUTES * 60:
                    break
                time.sleep(min(SAMPLE_S, max(0.0, MINUTES * 60 - t)))
            lines = app.run("copilot", "return document.querySelectorAll('.cp-transcript .cp-column-body > *').length;")
            app.invoke("main", "stop_meeting_capture", {"captureId": capture["ok"]})
            return rows, lines
        finally:
            if player is not None:
                os.killpg(player.pid, 9)
                player.wait()
            if os.environ.get("QBK_BENCH_LOG"):
                log = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
                if os.path.exists(log):
                    shutil.copy(log, os.environ["QBK_BENCH_LOG"])
            app.close()

    def close(self):
        subprocess.run(["pactl", "unload-module", self.module], check=False)
        self.standin.close()
        self.tmp.cleanup()


def summary(rows):
    after = [r for r in rows if r[0] >= 60] or rows
    names = ("native PSS", "native private", "web PSS", "web private")
    return ", ".join(f"{name} {slope_per_minute([(r[0], r[i + 1]) for r in after]):+.2f} MB/min"
                     for i, name in enumerate(names))


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    builds = [("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        builds.insert(0, ("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    meeting = Meeting()
    results = []
    try:
        for name, binary in builds:
            print(f"== {name}: {binary}: a meeting with the copilot and {CLONES} clones, {MINUTES:g} min, "
                  f"a line every {LINE_S:g} s", flush=True)
            rows, lines = meeting.run(binary)
            results.append((name, rows, lines))
    finally:
        meeting.close()
    for name, rows, lines in results:
        print(f"== {name}: growth after the first minute: {summary(rows)} ({lines} lines in the copilot)")


if __name__ == "__main__":
    sys.exit(main())
