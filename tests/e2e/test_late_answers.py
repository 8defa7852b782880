"""Answers that come long after their call, many at once: later than the
engine keeps the script context it reads replies with (it lets that context
go after about 10 s without use and makes a new one on the next use), while
a copilot page reloads, a clone closes and another takes its label, and the
copilot window hides. The app stays alive, every call gets its own answer,
and answers for a page that is gone go nowhere.

A bounded stress: a few rounds of a minute and a half in all. Its peer is a
backend of the test's own on 127.0.0.1 that holds each answer well past the
context's release."""
import json
import os
import random
import threading
import time
import unittest
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.common.exceptions import WebDriverException

from qbk_e2e import App

ROUNDS = 4
# The pages' own calls at the start of a round end about 3 s in; the engine
# lets its context go 10 s after its last use; the answers come after that.
HOLD_MIN, HOLD_MAX = 14.5, 16.0
# With the copilot's and the clones' calls, within the 32 workers of the
# network pool: none of them waits for another's answer.
MAIN_CALLS = 16
SESSION = "0f8e2c7a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"


def analysis(tag):
    """A review as large and as nested as a real one, marked with the call it answers."""
    return {"tag": tag, "score": 72, "verdict": "strong", "summary": "s" * 4000,
            "questions": [{f"q{j}_{i % 7}": {"text": f"{tag} {i}-{j}", "marks": [i, j, {"note": f"n{i}"}]}
                           for j in range(12)} for i in range(120)]}


class Backend(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/api/interview/transcribe-track":
            reply = {"segments": [{"speaker": "interviewer", "start": 0.0, "end": 1.0, "text": "Tell me more."}]}
        elif self.path == "/api/interview/analyze":
            time.sleep(random.uniform(HOLD_MIN, HOLD_MAX))  # a backend that answers late: what is tested
            reply = analysis(json.loads(body)["role"])
        elif self.path == "/api/transcribe":
            time.sleep(random.uniform(HOLD_MIN, HOLD_MAX))  # a backend that answers late: what is tested
            reply = {"text": "words " * 500, "language": "en"}
        else:
            self.send_error(404)
            return
        data = json.dumps(reply).encode()
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the app gave up on it (closing)

    def log_message(self, *args):
        pass


# Starts `count` calls of `cmd` in the page without waiting; their outcomes
# collect in window.__late[key] (the value's tag, "text" or the failure).
START = """
const [key, cmd, args, count] = arguments;
window.__late = window.__late || {};
const got = window.__late[key] = [];
for (let i = 0; i < count; i++) {
  const a = Object.assign({}, args, args.role ? {role: args.role + '-' + i} : {});
  window.__QBK_INTERNALS__.invoke(cmd, a).then(
    (v) => got.push(v && v.tag ? v.tag : (v && typeof v.text === 'string' ? 'text' : JSON.stringify(v))),
    (e) => got.push('failed: ' + e));
}
return true;"""


class LateAnswersTest(unittest.TestCase):
    def setUp(self):
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Backend)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.app = App(env={"QUILLBROOK_BACKEND_URL": f"http://127.0.0.1:{self.server.server_address[1]}"})
        # The interview's track, where the review reads it.
        meetings = os.path.join(self.app.home, "data", "Quillbrook", "meetings")
        os.makedirs(meetings, exist_ok=True)
        self.track = os.path.join(meetings, f"{SESSION}.wav")
        with wave.open(self.track, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(b"\x10\x00" * 16000)

    def tearDown(self):
        self.app.close()
        self.server.shutdown()
        self.server.server_close()

    def start(self, label, key, cmd, args, count):
        self.app.run(label, START, key, cmd, args, count)

    def outcomes(self, label, key):
        return self.app.run(label, "return (window.__late || {})[arguments[0]] || null;", key)

    def review_args(self, role):
        return {"interviewerWavPath": self.track, "candidateWavPath": "", "role": role, "jobDescription": "j",
                "aboutMe": "a", "resume": "r", "mode": "technical", "email": "ana@example.org", "token": "t",
                "sessionId": SESSION}

    def test_late_answers_across_the_engines_context_release_with_reloads_hides_and_closed_clones(self):
        app = self.app
        pid = app.app_pid()
        wav = {"wavBytes": list(b"RIFF"), "email": "ana@example.org", "token": "t"}
        self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})
        for n in range(ROUNDS):
            try:
                self.round(n, wav)
            except (WebDriverException, AssertionError):
                if app.app_pid() != pid:
                    self.fail(f"round {n}: the app ended; its log ends:\n{app.driver_log()}")
                raise
        # The last context the engine made is let go 10 s after its last use.
        time.sleep(11)
        self.assertEqual(app.invoke("main", "plugin:app|version").keys(), {"ok"})
        self.assertEqual(app.app_pid(), pid)

    def round(self, n, wav):
        app = self.app
        # Calls whose answers come late, from main, the copilot and a clone.
        self.start("main", f"r{n}", "analyze_interview_session", self.review_args(f"r{n}"), MAIN_CALLS)
        self.start("copilot", "gone", "transcribe", wav, 4)
        self.assertEqual(app.invoke("copilot", "spawn_copilot_clone", {}), {"ok": "copilot-2"})
        self.start("copilot-2", "gone", "transcribe", wav, 4)
        # Their pages go away before the answers come: the clone closes
        # (another takes its label), the copilot's page reloads and the
        # window hides.
        self.assertEqual(app.invoke("copilot", "close_copilot_clone", {"label": "copilot-2"}), {"ok": None})
        app.wait_for(lambda: "copilot-2" not in self.labels(), "the clone gone")
        self.assertEqual(app.invoke("copilot", "spawn_copilot_clone", {}), {"ok": "copilot-2"})
        app.run("copilot", "location.reload(); return true;")
        app.wait_for(lambda: app.run("copilot", "return !window.__late;"), "the copilot's new page")
        self.assertEqual(app.invoke("main", "hide_copilot_window"), {"ok": None})
        # The new pages ask too; their answers are theirs alone.
        self.start("copilot", "new", "transcribe", wav, 2)
        self.start("copilot-2", "new", "transcribe", wav, 2)

        got = app.wait_for(lambda: (lambda o: o if o and len(o) == MAIN_CALLS else None)(
            self.outcomes("main", f"r{n}")), "main's answers", HOLD_MAX + 20)
        self.assertEqual(sorted(got), sorted(f"r{n}-{i}" for i in range(MAIN_CALLS)))
        for label in ("copilot", "copilot-2"):
            got = app.wait_for(lambda: (lambda o: o if o and len(o) == 2 else None)(
                self.outcomes(label, "new")), f"the answers in {label}'s new page", 10)
            self.assertEqual(got, ["text", "text"], label)
        self.assertEqual(app.invoke("copilot", "close_copilot_clone", {"label": "copilot-2"}), {"ok": None})
        self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})

    def labels(self):
        """The labels of the windows whose pages run now."""
        app = self.app
        out = []
        for handle in app.driver.window_handles:
            app.driver.switch_to.window(handle)
            out.append(app.driver.execute_script(
                "return window.__QBK_INTERNALS__ ? window.__QBK_INTERNALS__.label : null"))
        return out


if __name__ == "__main__":
    unittest.main()
