"""Streamed answer figures of the real app (not a test: it prints numbers).

- a streamed answer piece read -> the event handled in the copilot page:
  a peer of the bench's own streams a typed question's answer a piece every
  20 ms, each piece carrying the time it was written; the copilot page's
  listener takes the difference on arrival (one clock: the same machine).
  p50, p95 and the worst over the pieces;
  With QUILLBROOK_HAND_OFF_TIMING, the same pieces' hand-offs to the copilot
  page split in two: the wait on our side (queued -> the script call) and
  the engine's (the call -> the page's dispatcher done), from the app's log;
- a flood: 20,000 pieces sent without pause; how long from the first piece
  written to the last handled in the copilot page, and the slowest round
  of a window while it ran (a command round trip of the main window, a
  script in the copilot window).

QBK_BENCH_BASELINE=<another build's quillbrook> runs that build too, each
figure taken back to back (the machine is shared: figures of one run compare,
figures of different runs do not).

Runs the app through the e2e harness against the local stand-in of the
sign-in and the backend, with an interview running on a null sink of its
own, as tests/e2e/test_answer_stream.py does.
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import qbk_e2e  # noqa: E402
import test_dictation as dictation  # noqa: E402
from interview_setup import backend_call  # noqa: E402
from qbk_e2e import App  # noqa: E402
from test_answer_stream import StreamPeer  # noqa: E402

PACED = int(os.environ.get("QBK_BENCH_PIECES", "200"))
PACE = 0.02
FLOOD = int(os.environ.get("QBK_BENCH_FLOOD", "20000"))

# The copilot page's listener: the arrival of every piece, against the time in it.
LISTEN = """
const done = arguments[0];
window.__bench = {lag: [], count: 0, last: 0, done: false};
const q = window.__QBK_INTERNALS__;
q.listen('interview-ask-chunk', (e) => {
  const b = window.__bench;
  const now = Date.now();
  if (e.payload.startsWith('t')) b.lag.push(now - parseFloat(e.payload.slice(1)));
  b.count++;
  b.last = now;
});
q.listen('interview-ask-done', () => { window.__bench.done = true; });
q.post({kind: 'ready'}).then(() => done(true));"""


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, round(p * (len(values) - 1)))]


class Interview:
    """The stand-in, a null sink as the meeting's output device and the
    bench's own answer peer in front of the backend."""

    def __init__(self):
        self.sink = f"qbk_bench_copilot_{os.getpid()}"
        self.sink_label = f"QbkBenchCopilot{os.getpid()}"
        self.standin = dictation.Standin()
        dictation.add_user(self.standin)
        self.module = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={self.sink}",
                                      f"sink_properties=device.description={self.sink_label}"],
                                     check=True, capture_output=True, text=True).stdout.strip()
        self.peer = StreamPeer(self.standin.url)

    def start(self, binary):
        qbk_e2e.APP = binary
        app = App(env={**dictation.app_env(self.standin), "QUILLBROOK_BACKEND_URL": self.peer.url,
                       "QUILLBROOK_HAND_OFF_TIMING": "1"})
        dictation.sign_in(app)
        config = app.invoke("main", "load_config")["ok"]
        email, token = config["last_email"], config["saved_access_token"]
        session = backend_call(self.standin, "/api/interview/session-start", email, token)["session_id"]
        devices = app.invoke("main", "list_output_devices")["ok"]
        index = next(d["index"] for d in devices if d["name"] == self.sink_label)
        capture = app.invoke("main", "start_meeting_capture", {"deviceIndex": index, "email": email, "token": token,
                                                             "interviewSessionId": session})
        app.invoke("main", "start_interview_assist", {"jobDescription": "Platform team", "email": email,
                                                     "sessionId": session})
        app.invoke("main", "show_copilot_window")
        app.window("copilot").execute_async_script(LISTEN)
        return app, capture["ok"]

    def stream(self, app, pieces, pace):
        """Asks a typed question whose answer the peer streams; returns the
        page's figures once its end arrived, when the first piece was
        written, and the slowest answer of a window meanwhile (seconds)."""
        app.run("copilot", "window.__bench.lag = []; window.__bench.count = 0; window.__bench.done = false;")
        self.peer.script("/api/interview/ask", pieces, pace=pace)
        app.invoke("copilot", "ask_copilot", {"question": "Tell me", "transcriptWindow": ""})
        self.peer.started.wait(20)
        started = time.time()
        slowest = 0.0
        while True:
            # A command of main's, then a script in the copilot window: each answers when its page is free.
            for probe in (lambda: app.invoke("main", "plugin:app|version"),
                          lambda: app.run("copilot", "return window.__bench.done;")):
                t = time.time()
                try:
                    done = probe()
                except Exception:  # the client's time-out: a window that did not answer in 30 s
                    done = None
                slowest = max(slowest, time.time() - t)
            if done is True:
                break
            if time.time() - started > 300:
                raise RuntimeError("the answer never ended")
        bench = app.run("copilot", "return window.__bench;")
        return bench, started, slowest

    def close(self):
        self.peer.close()
        subprocess.run(["pactl", "unload-module", self.module], check=False)
        self.standin.close()


def hand_offs(app, since):
    """The copilot window's hand-off timings logged after byte `since` of the
    app's log: (queued_ms, engine_ms) pairs; none from a build without the log."""
    try:
        with open(os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log"), "rb") as f:
            f.seek(since)
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    found = re.findall(r"\[hand-off\] copilot items=\d+ queued_ms=([\d.]+) engine_ms=([\d.]+)", text)
    return [(float(q), float(e)) for q, e in found]


def log_size(app):
    try:
        return os.path.getsize(os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log"))
    except OSError:
        return 0


def measure(interview, binary):
    app, capture = interview.start(binary)
    try:
        since = log_size(app)
        paced, _, _ = interview.stream(app, [None] * PACED, PACE)
        split = hand_offs(app, since)
        flood, started, slowest = interview.stream(app, [f"w{i} " for i in range(FLOOD)], None)
        if flood["count"] != FLOOD:
            raise RuntimeError(f"the flood arrived with {flood['count']} of {FLOOD} pieces")
        app.invoke("main", "stop_interview_assist", {"captureId": capture})
        app.invoke("main", "stop_meeting_capture", {"captureId": capture})
        return paced["lag"], split, flood["last"] / 1000 - started, slowest
    finally:
        app.close()


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    builds = [("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        builds.insert(0, ("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    interview = Interview()
    try:
        results = [(name, binary, measure(interview, binary)) for name, binary in builds]
    finally:
        interview.close()
    for name, binary, (lag, split, flood_s, slowest) in results:
        print(f"== {name}: {binary}")
        print(f"a streamed answer piece read -> the event handled in the copilot page: p50 "
              f"{statistics.median(lag):.1f} ms, p95 {pct(lag, 0.95):.1f} ms, max {max(lag):.1f} ms "
              f"over {len(lag)} pieces {PACE * 1000:.0f} ms apart")
        if split:
            queued, engine = [q for q, _ in split], [e for _, e in split]
            print(f"  of which, per hand-off to the copilot page: queued -> script call p50 {statistics.median(queued):.1f} "
                  f"ms, p95 {pct(queued, 0.95):.1f} ms; script call -> page done (the engine) p50 "
                  f"{statistics.median(engine):.1f} ms, p95 {pct(engine, 0.95):.1f} ms over {len(split)} hand-offs")
        print(f"a flood of {FLOOD} pieces without pause: the last handled in the copilot page "
              f"{flood_s:.2f} s after the first was written; the slowest answer of a window meanwhile (a "
              f"command of main's, a script in the copilot's) {slowest * 1000:.0f} ms")


if __name__ == "__main__":
    sys.exit(main())
