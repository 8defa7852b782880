"""The first-run setup in the real app: after the first sign-in the wizard
shows; the dictation key is chosen by pressing it (XTest), the setup is
finished, and holding that key dictates into another program, with the
entry in the dictation history.

Real peers: the stand-in (sign-in and backend, with a fixed transcript),
PulseAudio's fake microphone and the GTK paste target."""
import subprocess
import tempfile
import time
import unittest

from qbk_e2e import MIC_SOURCE, App, recording_from, wait_until
from test_dictation import MIC_SINK, Standin, Target, add_user, app_env, sign_in, speech_clip

SPOKEN = "Set up and dictating."
NEW_KEY = "F9"


class OnboardingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-onboarding-")
        cls.standin = Standin("--fixed-transcript", SPOKEN)
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))
        cls.clip, _ = speech_clip(cls.tmp, "set up and dictating")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def css(self, sel):
        return self.app.window("main").find_elements("css selector", sel)

    def step(self):
        return self.app.run("main", "return document.querySelector('[data-page=\"onboarding\"]')?.dataset.step ?? null;")

    def forward_to(self, step, action="primary"):
        self.css(f'[data-action="{action}"]')[0].click()
        self.app.wait_for(lambda: self.step() == step, f"the setup's step {step}")

    def test_finish_with_a_pressed_key_then_dictate_with_it(self):
        app = self.app
        sign_in(app, skip_setup=False)
        app.wait_for(lambda: self.step() == "1", "the first-run setup")
        self.forward_to("2")
        self.css('[data-role="eng"]')[0].click()
        self.forward_to("3")
        self.forward_to("4-nolt")
        app.wait_for(lambda: self.css('[data-part="dictation-key"][data-listening="true"]'), "the key capture")

        wid = app.x_window("Quillbrook")
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=True, timeout=10)
        subprocess.run(["xdotool", "key", NEW_KEY], check=True, timeout=10)
        app.wait_for(lambda: self.css(f'[data-part="dictation-key"][data-hotkey="{NEW_KEY}"][data-listening="false"]'),
                     f"{NEW_KEY} captured")
        self.forward_to("4-quorvel", "skip-step")
        self.forward_to("4-pravoss", "skip-step")
        self.forward_to("5", "skip-step")
        self.css('[data-action="primary"]')[0].click()
        app.wait_for(lambda: self.css('[data-screen="workspace"]'), "the workspace", 20)
        cfg = app.invoke("main", "load_config")["ok"]
        self.assertEqual((cfg["hotkey"], cfg["onboarding_complete"], cfg["onboarding_skipped"]), (NEW_KEY, True, False))
        self.assertEqual(cfg["onboarding_prefs"]["role"], "eng")

        target = Target()
        try:
            app.record("main", "recording-started", "recording-stopped")
            subprocess.run(["xdotool", "keydown", NEW_KEY], check=True)
            try:
                app.wait_for(lambda: any(e["event"] == "recording-started" for e in app.recorded("main")),
                             f"recording-started by {NEW_KEY}")
                wait_until(lambda: recording_from(MIC_SOURCE), "the microphone to open", 10)
                subprocess.run(["paplay", f"--device={MIC_SINK}", self.clip], check=True, timeout=60)
                time.sleep(0.3)  # the recording runs on past the speech: its last sound is still on the way
            finally:
                subprocess.run(["xdotool", "keyup", NEW_KEY], check=True)
            target.expect(lambda line: line == "text " + SPOKEN, "the paste in the target", 60)
        finally:
            target.close()

        self.css('#app-sidebar [data-view="nolt"]')[0].click()
        find_row = ("return [...document.querySelectorAll('[data-layer=\"Dictation\"] [data-entry]')]"
                    ".find((r) => r.textContent.includes(arguments[0])) ?? null;")
        app.wait_for(lambda: app.run("main", find_row, SPOKEN), "the dictation in the history", 20)


if __name__ == "__main__":
    unittest.main()
