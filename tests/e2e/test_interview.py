"""The interview copilot end to end: signed in, a meeting capture runs on an
output device, an interview starts through the main page's commands, the
interviewer asks a question into the captured device, and the copilot
detects the question and streams an answer to the pages.

Real peers only: the app under WebKitWebDriver, the local stand-in of the
sign-in service and the backend (its /api/transcribe answers the interviewer's
words, its /api/interview/answer streams events), and PulseAudio with a null
sink of the test's own as the meeting's output device."""
import subprocess
import unittest

from interview_setup import QUESTION, InterviewSetup, question_clip
import test_dictation as dictation
from qbk_e2e import App


class InterviewTest(InterviewSetup, unittest.TestCase):
    def test_a_spoken_question_gets_a_streamed_answer(self):
        self.run_interview("current", {})
        # The "current" engine uploads each utterance.
        self.assertEqual([u["text"] for u in self.standin.call("GET", "/__standin/transcriptions")], [QUESTION])

    def test_the_hybrid_engine_transcribes_live_without_an_upload(self):
        self.run_interview("hybrid", self.standin.live_env)
        self.assertEqual(self.standin.call("GET", "/__standin/transcriptions"), [])

    def run_interview(self, engine, extra_env):
        clip = question_clip(self.tmp.name)
        with App(env={**dictation.app_env(self.standin), **extra_env}) as app:
            who = self.sign_in_for_interview(app, engine)
            app.record("main", "interview-session-started", "interview-transcript-chunk",
                       "interview-question-detected", "interview-answer-chunk", "interview-answer-done")

            capture = self.start_interview(app, who)
            subprocess.run(["paplay", f"--device={self.sink}", clip], check=True)

            events = lambda name: [e["payload"] for e in app.recorded("main") if e["event"] == name]  # noqa: E731
            app.wait_for(lambda: events("interview-answer-done"), "the streamed answer", 30)
            self.assertEqual(events("interview-session-started"), [None])
            self.assertEqual(events("interview-transcript-chunk"), [QUESTION])
            self.assertEqual(events("interview-question-detected"), [QUESTION])
            self.assertEqual("".join(events("interview-answer-chunk")), f"Suggested answer: {QUESTION}")

            self.assertEqual(self.stop_interview(app, capture)["session_id"], who.session_id)


if __name__ == "__main__":
    unittest.main()
