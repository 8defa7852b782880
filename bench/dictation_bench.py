"""Key release -> paste, over 20 dictations, with the backend stand-in answering
a fixed text at once. Prints p50 and p95 next to the floor the pipeline sets
(160 ms recording tail from the key release + 50 ms paste delay + up to one
12 ms poll), and where the time goes, step by step, from the app's own log
(its lines carry milliseconds): key release -> stop_and_transcribe arrives
(the page's round trips, hidden behind the tail) -> recording stopped (the
tail) -> transcript back (upload and the stand-in's answer) -> paste starts
(the reply, append_history's save, restore_foreground_window, the page's
round trips) -> paste done (clipboard, 50 ms delay, Ctrl+V, the target's
fetch, the old text back).

QBK_BENCH_BASELINE=<another build's quillbrook> runs that build too, taking
turns with this one (QBK_BENCH_ROUNDS starts each, the dictations spread over
them), and prints both side by side with their ratio: the machine is shared,
so only figures taken in the same run compare.

Run: scripts/bench-desktop.sh dictation"""
import datetime
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from qbk_e2e import App  # noqa: E402
from test_dictation import MIC_SINK, Standin, Target, add_user, app_env, sign_in  # noqa: E402

RUNS = int(os.environ.get("QBK_BENCH_RUNS", "20"))
# Starts of each build when a baseline runs side by side (the runs spread over them).
ROUNDS = int(os.environ.get("QBK_BENCH_ROUNDS", "4"))
FLOOR_MS = 160 + 50 + 12

# The log lines that mark each step of one dictation, in order.
STEPS = [
    ("key release", "[hotkey] Release detected"),
    ("stop_and_transcribe arrives", "[stop_and_transcribe] called"),
    ("recording stopped", "[audio] Recording stopped"),
    ("transcript back", "[stop_and_transcribe] success"),
    ("paste starts", "[paste] starting"),
    ("paste done", "[paste] success"),
]

# Inside the paste (lines the baseline may lack): the clipboard read and
# offer, the fixed delay and the keystroke, the target's fetch.
PASTE_STEPS = [
    ("paste starts", "[paste] starting"),
    ("clipboard offered", "[paste] clipboard offered"),
    ("keystroke sent", "[paste] keystroke sent"),
    ("fetched by the target", "[paste] fetched by the target"),
]

# Without the key event's own way (xdotool's start, the X server, the hook).
TOTAL = "all, in the app"


def step_times(log_path, steps=STEPS):
    """Per step (but the first), the milliseconds since the step before it,
    over every dictation whose steps all appear in the log; and under TOTAL
    from the first step to the last."""
    out = {name: [] for name, _ in steps[1:]}
    out[TOTAL] = []
    marks = {}
    with open(log_path, errors="replace") as f:
        for line in f:
            for i, (name, text) in enumerate(steps):
                if text in line:
                    at = datetime.datetime.strptime(line[1:24], "%Y-%m-%d %H:%M:%S.%f").timestamp() * 1000
                    if i == 0:
                        marks = {}
                    marks[i] = at
                    if i == len(steps) - 1 and len(marks) == len(steps):
                        for j in range(1, len(steps)):
                            out[steps[j][0]].append(marks[j] - marks[j - 1])
                        out[TOTAL].append(marks[len(steps) - 1] - marks[0])
    return out


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, round(q * (len(values) - 1)))]


def dictate(program, standin, count, samples, steps):
    """One start of `program`: signs in and dictates `count` times into a
    fresh target; adds the key release -> text times to `samples` and the
    app log's step times to `steps`."""
    app = App(env=app_env(standin), program=program)
    log_path = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
    try:
        sign_in(app)
        target = Target()
        for i in range(count):
            before = target.text
            subprocess.run(["xdotool", "keydown", "F8"], check=True)
            time.sleep(0.7)
            released = time.monotonic()
            subprocess.run(["xdotool", "keyup", "F8"], check=True)
            target.expect(lambda line: line.startswith("text ") and line[5:] != before, f"paste {i + 1}", 30)
            samples.append((time.monotonic() - released) * 1000)
            time.sleep(1.2)  # the overlay hides and the clipboard goes back
        target.close()
        # Before the app's folders go.
        for name, values in step_times(log_path).items():
            steps.setdefault(name, []).extend(values)
        for name, values in step_times(log_path, PASTE_STEPS).items():
            steps.setdefault("  " + (name if name != TOTAL else "paste start -> fetched"), []).extend(values)
    except AssertionError:
        with open(log_path, errors="replace") as f:
            print("".join(f.readlines()[-60:]), file=sys.stderr)
        raise
    finally:
        app.close()


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    builds = [("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        builds.insert(0, ("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    tmp = tempfile.mkdtemp(prefix="qbk-bench-")
    tone = os.path.join(tmp, "tone.wav")
    # A steady tone keeps the microphone from reading as silent.
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "3600", "sine", "440", "vol", "0.3"], check=True)
    standin = Standin("--fixed-transcript", "benchmark words")
    add_user(standin)
    # A short playback latency keeps the fake microphone steady (the null sink
    # otherwise renders in blocks of up to two seconds).
    player = subprocess.Popen(["paplay", "--latency-msec=20", f"--device={MIC_SINK}", tone])
    figures = {name: ([], {}) for name, _ in builds}
    # With a baseline, the two builds take turns (one start each, ROUNDS
    # times), so both see the same load on a shared machine.
    rounds = ROUNDS if len(builds) > 1 else 1
    try:
        for r in range(rounds):
            for name, program in builds:
                count = RUNS // rounds + (1 if r < RUNS % rounds else 0)
                dictate(program, standin, count, *figures[name])
    finally:
        player.terminate()
        standin.close()
    p95s = {}
    for name, program in builds:
        samples, steps = figures[name]
        p50, p95 = statistics.median(samples), percentile(samples, 0.95)
        p95s[name] = (p50, p95)
        print(f"{name} ({program}):")
        print(f"  key release -> text in the target, {len(samples)} dictations: "
              f"p50 {p50:.1f} ms, p95 {p95:.1f} ms, max {max(samples):.1f} ms; "
              f"floor {FLOOR_MS} ms, goal p95 <= {FLOOR_MS + 15} ms")
        print("  where it goes (the app's log, 1 ms steps), each step from the one before:")
        for step, values in steps.items():
            if values:
                print(f"    {step:<28} p50 {statistics.median(values):6.1f} ms, "
                      f"p95 {percentile(values, 0.95):6.1f} ms")
    if len(builds) == 2:
        (b50, b95), (t50, t95) = p95s["baseline"], p95s["this build"]
        print(f"this build against the baseline: p50 x{t50 / b50:.3f}, p95 x{t95 / b95:.3f}")


if __name__ == "__main__":
    main()
