"""A large answer and the other windows (not a test: it prints numbers).

The voice clips of a three-hour meeting (eight speakers, a minute each: about
20 MB of Base64) are asked for from `main`, several times in a row, while
the copilot window keeps calling a command of its own and timing each round
trip in its page. All windows share one web process: an answer that takes it
over stalls every window's calls. Printed: the copilot's round trips before
(idle) and while `main` takes the answers (p50, p95, the worst, how many took
over 250 ms), and how long each answer took `main`'s caller.

QBK_BENCH_BASELINE=<another build's quillbrook> runs that build too, back to
back (the machine is shared: figures of one run compare, figures of different
runs do not). QBK_BENCH_ANSWERS sets how many answers (5).
"""
import os
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import qbk_e2e  # noqa: E402
from qbk_e2e import App  # noqa: E402

ANSWERS = int(os.environ.get("QBK_BENCH_ANSWERS", "5"))
MEETING = "6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11"
HOURS = 3
SPEAKERS = 8

# The copilot page's probe: one command after another, 10 ms apart, each
# round trip timed in the page and marked with the phase it started in.
PROBE = """
window.__probe = {phase: 'idle', rows: [], stop: false};
const q = window.__QBK_INTERNALS__;
(async () => {
  while (!window.__probe.stop) {
    const phase = window.__probe.phase;
    const t = performance.now();
    try {
      await q.invoke('get_interview_answer_mode', {});
    } catch (e) {
      window.__probe.error = String(e);
      return;
    }
    window.__probe.rows.push([phase, performance.now() - t]);
    await new Promise((r) => setTimeout(r, 10));
  }
})();
return true;"""

ASK = """
const [args, done] = arguments;
const t = performance.now();
window.__QBK_INTERNALS__.invoke('extract_speaker_clips', args).then(
  (v) => done({ms: performance.now() - t, clips: v.length, bytes: v.reduce((n, c) => n + c.audio_b64.length, 0)}),
  (e) => done({error: String(e)}));"""


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, round(p * (len(values) - 1)))]


def meeting_track(app):
    """A silent three-hour track (sparse) and turns that give every speaker a full clip."""
    folder = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "meetings")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, MEETING + ".wav")
    samples = HOURS * 3600 * 16000
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + samples * 2) + b"WAVE" + b"fmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", samples * 2))
        f.truncate(44 + samples * 2)
    turns = [{"speaker": k % SPEAKERS, "text": "turn", "start": k * 120.0, "end": k * 120.0 + 15}
             for k in range(HOURS * 3600 // 120)]
    return {"wavPath": path, "utterances": turns}


def measure(binary):
    qbk_e2e.APP = binary
    app = App()
    try:
        args = meeting_track(app)
        app.invoke("main", "show_copilot_window")
        app.run("copilot", PROBE)
        time.sleep(3)
        app.run("copilot", "window.__probe.phase = 'large';")
        answers = []
        for _ in range(ANSWERS):
            got = app.window("main").execute_async_script(ASK, args)
            if "error" in got:
                raise RuntimeError(f"extract_speaker_clips failed: {got['error']}")
            answers.append(got)
        app.run("copilot", "window.__probe.phase = 'after';")
        time.sleep(1)
        probe = app.run("copilot", "window.__probe.stop = true; return window.__probe;")
        if probe.get("error"):
            raise RuntimeError(f"the copilot's probe failed: {probe['error']}")
        rows = probe["rows"]
        return rows, answers
    finally:
        app.close()


def line(what, values):
    if not values:
        return f"{what}: no round trips"
    slow = sum(1 for v in values if v > 250)
    return (f"{what}: p50 {statistics.median(values):.1f} ms, p95 {pct(values, 0.95):.1f} ms, "
            f"max {max(values):.1f} ms, over 250 ms: {slow} of {len(values)}")


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    builds = [("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        builds.insert(0, ("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    results = [(name, binary, measure(binary)) for name, binary in builds]
    for name, binary, (rows, answers) in results:
        print(f"== {name}: {binary}")
        print(line("the copilot's round trip (get_interview_answer_mode), idle", [ms for phase, ms in rows if phase == "idle"]))
        print(line(f"the copilot's round trip while main takes {len(answers)} answers of "
                   f"{answers[0]['clips']} clips, {answers[0]['bytes'] / 1e6:.1f} MB of Base64 each",
                   [ms for phase, ms in rows if phase == "large"]))
        times = [a["ms"] for a in answers]
        print(f"main's caller: each answer in p50 {statistics.median(times):.0f} ms, max {max(times):.0f} ms")


if __name__ == "__main__":
    sys.exit(main())
