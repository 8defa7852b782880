"""A meeting's live transcript end to end: a capture started through the main
page's commands streams what the computer plays to the live speech-to-text
relay, and the page receives the recognised lines as they come.

Real peers only: the app under WebKitWebDriver, the local stand-in (its
credential route, its relay recognising each stretch of speech offline with
pocketsphinx), and PulseAudio's default output, into which espeak-ng's speech
is played."""
import os
import subprocess
import tempfile
import time
import unittest

from qbk_e2e import App, recording_from, wait_until
from test_dictation import EMAIL, PASSWORD, Standin, app_env, speech_clip

SPEAKERS = "qbk_speakers"  # the test sound server's default output (scripts/desktop-env.sh)


class LiveTranscriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-live-")
        cls.standin = Standin()
        cls.standin.call("POST", "/__standin/users", {"email": EMAIL, "password": PASSWORD, "confirmed": True})
        cls.token = cls.standin.call("POST", "/__standin/session", {"email": EMAIL})["access_token"]
        cls.app = App(env={**app_env(cls.standin), **cls.standin.live_env})
        cls.clip, _ = speech_clip(cls.tmp, "hello world, this is the meeting")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def chunks(self):
        return [e["payload"] for e in self.app.recorded("main") if e["event"] == "meeting-transcript-chunk"]

    def test_speech_played_during_a_capture_reaches_the_page_as_transcript_lines(self):
        app = self.app
        app.record("main", "meeting-transcript-chunk", "meeting-speakers")
        started = app.invoke("main", "start_meeting_capture", {"email": EMAIL, "token": self.token})
        self.assertIn("ok", started, started)
        capture_id = started["ok"]
        try:
            wait_until(lambda: recording_from(SPEAKERS + ".monitor"), "the capture to record the speakers", 10)
            subprocess.run(["paplay", f"--device={SPEAKERS}", self.clip], check=True, timeout=60)
            chunks = app.wait_for(self.chunks, "a meeting-transcript-chunk event", 30)
        finally:
            stopped = app.invoke("main", "stop_meeting_capture", {"captureId": capture_id})
        self.assertIn("ok", stopped, stopped)

        self.assertEqual(chunks[0]["speaker"], 0)
        self.assertTrue(chunks[0]["text"].strip(), chunks)
        speakers = [e["payload"] for e in app.recorded("main") if e["event"] == "meeting-speakers"]
        self.assertTrue(speakers and speakers[0]["detected"] == [0], speakers)

        # The stand-in's relay saw this capture, with the user's session, from its first sample.
        relays = [c for c in self.standin.call("GET", "/__standin/live") if c["kind"] == "relay"]
        self.assertEqual(len(relays), 1, relays)
        self.assertEqual(relays[0]["headers"].get("X-Meeting-Id"), capture_id)
        self.assertEqual(relays[0]["headers"].get("X-Email"), EMAIL)
        # What the page shows is what the relay recognised (the recogniser's
        # accuracy on resampled speech is not what this test checks).
        heard = [s["text"] for s in relays[0]["stretches"] if s["text"]]
        self.assertEqual(heard[0], chunks[0]["text"])
        self.assertGreater(relays[0]["bytes"], 32000)
        self.assertTrue(all(n <= 32000 for n in relays[0]["frames"]), relays[0]["frames"])
        # Stopping the capture finalizes and closes the stream.
        app.wait_for(lambda: [c for c in self.standin.call("GET", "/__standin/live") if c["ended"]], "the stream's end")
        relay = self.standin.call("GET", "/__standin/live")[0]
        self.assertIn('{"type":"Finalize"}', relay["texts"])


if __name__ == "__main__":
    unittest.main()
