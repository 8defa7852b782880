"""Signing out and in again in the real app: the app lives on afterwards
while the pages read the session's data. A start while the sign-in service
cannot be reached keeps the saved session, and dictation works as soon as the
service is back, without a restart."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from qbk_e2e import MIC_SOURCE, App, recording_from, wait_until
from test_dictation import EMAIL, MIC_SINK, Standin, Target, add_user, app_env, sign_in, sign_in_again, speech_clip


class SignInAgainTest(unittest.TestCase):
    def test_the_app_lives_on_after_signing_out_and_in_again(self):
        standin = Standin()
        try:
            add_user(standin)
            with App(env=app_env(standin)) as app:
                pid = app.app_pid()
                sign_in(app)
                driver = app.window("main")
                css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
                css('button[aria-label^="Account:"]')[0].click()
                app.wait_for(lambda: css('[role="menuitem"][data-item="current"]'), "the account menu")
                css('[role="menuitem"][data-item="current"]')[0].click()
                app.wait_for(lambda: css('[data-action="sign-out"]'), "the account screen")
                css('[data-action="sign-out"]')[0].click()
                app.wait_for(lambda: css('[data-page="sign-in"]'), "the sign-in screen", 20)
                sign_in_again(app, EMAIL)
                app.wait_for(lambda: css('[data-screen="workspace"]'), "the workspace again", 20)
                # The workspace keeps reading (history, settings) for a while.
                deadline = time.time() + 15
                while time.time() < deadline:
                    self.assertIn("ok", app.invoke("main", "get_history"))
                    time.sleep(0.5)  # reading on for 15 s is what is tested
                self.assertEqual(app.app_pid(), pid)
                self.assertTrue(css('[data-screen="workspace"]'))
        finally:
            standin.close()



class OfflineStartTest(unittest.TestCase):
    def test_a_start_without_the_service_stays_signed_in_and_dictates_once_it_is_back(self):
        home = tempfile.mkdtemp(prefix="qbk-e2e-offline-")
        state = os.path.join(home, "standin-state.json")
        standin = Standin("--state", state)
        port = urllib.parse.urlparse(standin.url).port
        target = None
        try:
            add_user(standin)
            env = app_env(standin)
            with App(env=env, home=home) as app:
                sign_in(app)
                self.assertTrue(app.invoke("main", "has_saved_session")["ok"])
            # The service goes away (the port refuses) before the next start.
            standin.close()
            standin = None
            with App(env=env, home=home) as app:
                driver = app.window("main")
                css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
                app.wait_for(lambda: css('[data-screen="workspace"]') or css('[data-screen="sign-in"]'), "a screen", 20)
                self.assertTrue(css('[data-screen="workspace"]'), "signed out although the session is saved")
                self.assertTrue(app.invoke("main", "has_saved_session")["ok"])

                # The same service comes back on its port, with its users and sessions.
                standin = Standin("--port", str(port), "--state", state)
                clip, _ = speech_clip(home, "send the report before friday")
                target = Target()
                app.record("main", "recording-started", "recording-stopped")
                subprocess.run(["xdotool", "keydown", "F8"], check=True)
                try:
                    app.wait_for(lambda: any(e["event"] == "recording-started" for e in app.recorded("main")),
                                 "recording-started")
                    wait_until(lambda: recording_from(MIC_SOURCE), "the microphone to open", 10)
                    subprocess.run(["paplay", f"--device={MIC_SINK}", clip], check=True, timeout=60)
                    time.sleep(0.3)  # the recording runs on past the speech: its last sound is still on the way
                finally:
                    subprocess.run(["xdotool", "keyup", "F8"], check=True)
                app.wait_for(lambda: standin.call("GET", "/__standin/transcriptions"), "the upload", 60)
                heard = standin.call("GET", "/__standin/transcriptions")[-1]["text"].strip()
                self.assertGreater(len(heard), 3)
                target.expect(lambda line: line == "text " + heard, f"the entry to read {heard!r}")
                self.assertEqual(app.invoke("main", "get_history")["ok"][0]["text"], heard)
                self.assertTrue(css('[data-screen="workspace"]'))
        finally:
            if target:
                target.close()
            if standin:
                standin.close()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
