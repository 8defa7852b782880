"""What the interview tests share: the interviewer's question as a clip to
play into the meeting's output device, a null sink of the test's own as that
device, the stand-in set up for them, and the start and stop of an interview
on a meeting capture through the main page's commands."""
import json
import os
import subprocess
import tempfile
import urllib.request
from dataclasses import dataclass

import test_dictation as dictation

QUESTION = "Could you walk me through your last project?"


def backend_call(standin, path, email, token):
    """A POST straight to the stand-in's backend, signed in as the app signs in."""
    req = urllib.request.Request(standin.url + path, data=b"{}", method="POST",
                                 headers={"Content-Type": "application/json", "X-Email": email, "X-Token": token,
                                          "X-Desktop-Protocol": "2"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def question_clip(directory, sentence=QUESTION):
    """The question, then 5 s of silence, as a 48 kHz stereo WAV file: a null
    sink renders only while something plays, and the copilot ends an
    utterance after 4 s of quiet."""
    speech, _ = dictation.speech_clip(directory, sentence)
    clip = os.path.join(directory, "question.wav")
    subprocess.run(["sox", speech, "-r", "48000", "-c", "2", clip, "pad", "0.5", "5"], check=True)
    return clip


@dataclass
class SignedIn:
    email: str
    token: str
    session_id: str  # the backend's interview session


class InterviewSetup:
    """For a unittest.TestCase, per test: the stand-in (it transcribes every
    upload as QUESTION) with the account the tests sign in with, a null sink
    `self.sink` shown as `self.sink_label` among the output devices, and a
    temporary folder `self.tmp`."""

    SINK_TAG = "interview"

    def setUp(self):
        self.sink = f"qbk_e2e_{self.SINK_TAG}_{os.getpid()}"
        self.sink_label = f"Qbk{self.SINK_TAG.capitalize()}{os.getpid()}"
        self.standin = dictation.Standin("--fixed-transcript", QUESTION)
        dictation.add_user(self.standin)
        out = subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={self.sink}",
                              f"sink_properties=device.description={self.sink_label}"],
                             check=True, capture_output=True, text=True).stdout
        self.sink_module = out.strip()
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        subprocess.run(["pactl", "unload-module", self.sink_module], check=False)
        self.standin.close()
        self.tmp.cleanup()

    def sign_in_for_interview(self, app, engine):
        """Signs in through the sign-in screen, picks the interview engine and
        starts a session at the backend."""
        dictation.sign_in(app)
        config = app.invoke("main", "load_config")["ok"]
        email, token = config["last_email"], config["saved_access_token"]
        self.assertIn("ok", app.invoke("main", "set_interview_engine", {"engine": engine}))
        session_id = backend_call(self.standin, "/api/interview/session-start", email, token)["session_id"]
        return SignedIn(email, token, session_id)

    def start_interview(self, app, who):
        """A meeting capture of the test's sink, then the interview on it;
        returns the capture's id."""
        devices = app.invoke("main", "list_output_devices")["ok"]
        index = next(d["index"] for d in devices if d["name"] == self.sink_label)
        capture = app.invoke("main", "start_meeting_capture",
                             {"deviceIndex": index, "email": who.email, "token": who.token,
                              "interviewSessionId": who.session_id})
        self.assertIn("ok", capture, capture)
        self.assertEqual(app.invoke("main", "start_interview_assist",
                                    {"jobDescription": "Platform team", "email": who.email,
                                     "sessionId": who.session_id}),
                         {"ok": None})
        return capture["ok"]

    def stop_interview(self, app, capture):
        """Stops the interview, then its capture; returns what the interview's stop answered."""
        stopped = app.invoke("main", "stop_interview_assist", {"captureId": capture})
        self.assertIn("ok", stopped)
        self.assertIn("ok", app.invoke("main", "stop_meeting_capture", {"captureId": capture}))
        return stopped["ok"]
