"""The interview copilot end to end: signed in, a meeting capture runs on an
output device, an interview starts through the main page's commands, the
interviewer asks a question into the captured device, and the copilot
detects the question and streams an answer to the pages.

Real peers only: the app under WebKitWebDriver, the local stand-in of the
sign-in service and the backend (its /api/transcribe answers the interviewer's
words, its /api/interview/answer streams events), and PulseAudio with a null
sink of the test's own as the meeting's output device."""
import json
import os
import subprocess
import tempfile
import unittest
import urllib.request

import test_dictation as dictation
from qbk_e2e import App

QUESTION = "Could you walk me through your last project?"
SINK = f"qbk_e2e_interview_{os.getpid()}"
SINK_LABEL = f"QbkInterview{os.getpid()}"


def backend_call(standin, path, email, token):
    req = urllib.request.Request(standin.url + path, data=b"{}", method="POST",
                                 headers={"Content-Type": "application/json", "X-Email": email, "X-Token": token,
                                          "X-Desktop-Protocol": "2"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


class InterviewTest(unittest.TestCase):
    def setUp(self):
        self.standin = dictation.Standin("--fixed-transcript", QUESTION)
        dictation.add_user(self.standin)
        out = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}",
                              f"sink_properties=device.description={SINK_LABEL}"],
                             check=True, capture_output=True, text=True).stdout
        self.sink_module = out.strip()
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        subprocess.run(["pactl", "unload-module", self.sink_module], check=False)
        self.standin.close()
        self.tmp.cleanup()

    def test_a_spoken_question_gets_a_streamed_answer(self):
        self.run_interview("current", {})
        # The "current" engine uploads each utterance.
        self.assertEqual([u["text"] for u in self.standin.call("GET", "/__standin/transcriptions")], [QUESTION])

    def test_the_hybrid_engine_transcribes_live_without_an_upload(self):
        self.run_interview("hybrid", self.standin.live_env)
        self.assertEqual(self.standin.call("GET", "/__standin/transcriptions"), [])

    def run_interview(self, engine, extra_env):
        speech, _ = dictation.speech_clip(self.tmp.name, QUESTION)
        # The interviewer's question, then 5 s of silence: a null sink renders
        # only while something plays, and the copilot ends an utterance after 4 s of quiet.
        clip = os.path.join(self.tmp.name, "question.wav")
        subprocess.run(["sox", speech, "-r", "48000", "-c", "2", clip, "pad", "0.5", "5"], check=True)
        with App(env={**dictation.app_env(self.standin), **extra_env}) as app:
            dictation.sign_in(app)
            config = app.invoke("main", "load_config")["ok"]
            email, token = config["last_email"], config["saved_access_token"]
            self.assertIn("ok", app.invoke("main", "set_interview_engine", {"engine": engine}))
            devices = app.invoke("main", "list_output_devices")["ok"]
            index = next(d["index"] for d in devices if d["name"] == SINK_LABEL)
            session_id = backend_call(self.standin, "/api/interview/session-start", email, token)["session_id"]
            app.record("main", "interview-session-started", "interview-transcript-chunk",
                       "interview-question-detected", "interview-answer-chunk", "interview-answer-done")

            capture = app.invoke("main", "start_meeting_capture", {"deviceIndex": index, "email": email, "token": token})
            self.assertIn("ok", capture, capture)
            started = app.invoke("main", "start_interview_assist",
                                 {"jobDescription": "Platform team", "email": email, "sessionId": session_id})
            self.assertEqual(started, {"ok": None})
            subprocess.run(["paplay", f"--device={SINK}", clip], check=True)

            events = lambda name: [e["payload"] for e in app.recorded("main") if e["event"] == name]  # noqa: E731
            app.wait_for(lambda: events("interview-answer-done"), "the streamed answer", 30)
            self.assertEqual(events("interview-session-started"), [None])
            self.assertEqual(events("interview-transcript-chunk"), [QUESTION])
            self.assertEqual(events("interview-question-detected"), [QUESTION])
            self.assertEqual("".join(events("interview-answer-chunk")), f"Suggested answer: {QUESTION}")

            stopped = app.invoke("main", "stop_interview_assist", {"captureId": capture["ok"]})
            self.assertEqual(stopped["ok"]["session_id"], session_id)
            self.assertIn("ok", app.invoke("main", "stop_meeting_capture", {"captureId": capture["ok"]}))


if __name__ == "__main__":
    unittest.main()
