"""Screen and session analysis end to end against the local stand-in of the
backend: the copilot window lists the monitors and has one read, and the main
window has a whole interview (two recorded tracks in the meetings folder, one
longer than a 600 s chunk) transcribed and analysed."""
import os
import re
import struct
import unittest
import uuid

from qbk_e2e import App
from test_dictation import Standin, app_env

EMAIL = "copilot-e2e@example.test"
REFUSED = "This action is not available from this window."


def write_track(path, seconds, rate=16000, loud_at=None):
    """A mono 16-bit track of silence with one second of a loud square wave at `loud_at` s."""
    frames = int(seconds * rate)
    data = bytearray(frames * 2)
    if loud_at is not None:
        tone = b"".join(struct.pack("<h", 8000 if (i // 20) % 2 else -8000) for i in range(rate))
        start = int(loud_at * rate) * 2
        data[start:start + len(tone)] = tone
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header)
        f.write(data)


class CopilotAnalysisTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin("--fixed-transcript", "Tell me about a hard bug?")
        session = cls.standin.call("POST", "/__standin/session", {"email": EMAIL})
        cls.token = session["access_token"]
        cls.app = App(env=app_env(cls.standin))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def seen(self, path):
        return [r for r in self.standin.call("GET", "/__standin/copilot-requests") if r["path"] == path]

    def test_the_copilot_window_has_the_primary_monitor_read(self):
        app = self.app
        monitors = app.invoke("copilot", "list_monitors")["ok"]
        self.assertGreaterEqual(len(monitors), 1)
        for m in monitors:
            self.assertEqual(m["name"], f"Display {m['id']}")
        primary = next((m for m in monitors if m["is_primary"]), monitors[0])
        self.assertEqual(app.invoke("main", "list_monitors"), {"error": REFUSED})

        args = {"monitorId": primary["id"], "email": EMAIL, "token": self.token}
        answer = app.invoke("copilot", "capture_and_analyze_screen", args)
        # The test display is 1920 x 1080: sent at most 1280 wide, in its proportions.
        match = re.fullmatch(r"The screen shows a (\d+)x(\d+) picture\. Nothing on it needs an answer\.",
                             answer.get("ok", ""))
        self.assertTrue(match, answer)
        width, height = int(match[1]), int(match[2])
        self.assertIn(width, (1280, 1120, 960, 840, 720, 640))
        self.assertEqual(height, round(width * 1080 / 1920))
        sent = self.seen("/api/copilot/screen-analyze")[-1]
        ours = [h for h in sent["headers"] if h.startswith("X-") or h == "Content-Type"]
        self.assertEqual(ours, ["X-Email", "X-Token", "X-Interview-Session", "Content-Type"])
        self.assertEqual(sent["keys"], ["about_me", "image_base64", "job_description", "mode", "prompt", "resume"])
        self.assertEqual(sent["session"], "")
        self.assertEqual(sent["prompt"], "")
        self.assertLessEqual(sent["image_bytes"], 45000)

        # Failures of the backend come back as the command's texts.
        self.standin.call("POST", "/__standin/fail", {"prefix": "/api/copilot/screen-analyze", "status": 502,
                                                      "body": "<html>upstream down</html>"})
        got = app.invoke("copilot", "capture_and_analyze_screen", args)
        self.assertTrue(got.get("error", "").startswith("VPS returned non-JSON (status 502 Bad Gateway): "), got)
        self.assertTrue(got["error"].endswith(" — body: <html>upstream down</html>"), got)
        self.standin.call("POST", "/__standin/fail", {"prefix": "/api/copilot/screen-analyze", "status": 429,
                                                      "body": {"error": "Too many screen reads"}})
        self.assertEqual(app.invoke("copilot", "capture_and_analyze_screen", args),
                         {"error": "VPS error: Too many screen reads"})
        self.assertEqual(app.invoke("copilot", "capture_and_analyze_screen", {**args, "token": ""}),
                         {"error": "Missing credentials — not signed in"})

    def test_main_has_a_whole_interview_transcribed_and_analysed(self):
        app = self.app
        meetings = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "meetings")
        os.makedirs(meetings, exist_ok=True)
        interviewer = os.path.join(meetings, f"{uuid.uuid4()}.wav")
        candidate = os.path.join(meetings, f"candidate-{uuid.uuid4()}.wav")
        # 700 s: two chunks; the interviewer speaks 50 s into the second one.
        write_track(interviewer, 700, loud_at=650)
        write_track(candidate, 3, loud_at=1)
        args = {"interviewerWavPath": interviewer, "candidateWavPath": candidate, "role": "Engineer",
                "jobDescription": "Build things", "aboutMe": "", "resume": "", "mode": "manager",
                "email": EMAIL, "token": self.token, "sessionId": "sess-e2e"}
        got = app.invoke("main", "analyze_interview_session", args)
        self.assertIn("ok", got, got)
        self.assertEqual(got["ok"]["summary"], "2 segment(s): 1 from the interviewer, 1 from the candidate.")
        self.assertEqual(got["ok"]["questions"], ["Tell me about a hard bug?"])
        tracks = self.seen("/api/interview/transcribe-track")
        self.assertEqual([(t["speaker"], t["offset"], t["session"]) for t in tracks[-3:]],
                         [("interviewer", "0", "sess-e2e"), ("interviewer", "600", "sess-e2e"),
                          ("candidate", "0", "sess-e2e")])
        self.assertEqual(self.seen("/api/interview/analyze")[-1]["segments"], 2)

        # Only main may ask; only .wav files of the meetings folder are read.
        self.assertEqual(app.invoke("copilot", "analyze_interview_session", args), {"error": REFUSED})
        for path, text in [("/etc/passwd", "Invalid meeting audio path"),
                           (os.path.join(meetings, "..", os.path.basename(interviewer)), "Unexpected meeting audio path")]:
            with self.subTest(path=path):
                self.assertEqual(app.invoke("main", "analyze_interview_session", {**args, "candidateWavPath": path}),
                                 {"error": text})
        self.standin.call("POST", "/__standin/fail", {"prefix": "/api/interview/analyze", "status": 422,
                                                      "body": {"error": "too short"}})
        self.assertEqual(app.invoke("main", "analyze_interview_session", {**args, "interviewerWavPath": ""}),
                         {"error": "analysis error 422 Unprocessable Entity: too short"})


if __name__ == "__main__":
    unittest.main()
