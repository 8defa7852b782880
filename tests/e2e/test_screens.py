"""The main window's screens in the real app: a dictation shows up in the
history and its Redo undoes the paste in the program that received it; a
theme chosen in the settings is followed by every window; launch at login
writes and removes the autostart entry.

Real peers: the stand-in (sign-in and backend, with a fixed transcript so the
text is known), PulseAudio's fake microphone, and the GTK paste target that
reports the text it holds and every Ctrl+Z it receives."""
import os
import subprocess
import tempfile
import time
import unittest

from qbk_e2e import MIC_SOURCE, App, recording_from, wait_until
from test_dictation import MIC_SINK, Standin, Target, add_user, app_env, sign_in, speech_clip

SPOKEN = "Hello from the history screen."


class ScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-screens-")
        cls.standin = Standin("--fixed-transcript", SPOKEN)
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))
        sign_in(cls.app)
        cls.clip, _ = speech_clip(cls.tmp, "hello from the history screen")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def css(self, sel):
        return self.app.window("main").find_elements("css selector", sel)

    def go(self, view):
        self.css(f'#app-sidebar [data-view="{view}"]')[0].click()

    def choose_theme(self, theme):
        # A script click: the theme change runs in a view transition, whose
        # snapshot layer makes the driver call the option not interactable.
        self.app.run("main", "document.querySelector(`[data-theme-option=\"${arguments[0]}\"]`).click();", theme)

    def theme_of(self, label):
        return self.app.run(label, "return document.documentElement.getAttribute('data-theme');")

    def test_dictation_appears_in_history_and_redo_undoes_the_paste(self):
        app = self.app
        target = Target()
        try:
            app.record("main", "recording-started", "recording-stopped")
            subprocess.run(["xdotool", "keydown", "F8"], check=True)
            try:
                app.wait_for(lambda: any(e["event"] == "recording-started" for e in app.recorded("main")), "recording-started")
                wait_until(lambda: recording_from(MIC_SOURCE), "the microphone to open", 10)
                subprocess.run(["paplay", f"--device={MIC_SINK}", self.clip], check=True, timeout=60)
                time.sleep(0.3)  # the recording runs on past the speech: its last sound is still on the way
            finally:
                subprocess.run(["xdotool", "keyup", "F8"], check=True)
            target.expect(lambda line: line == "text " + SPOKEN, "the paste in the target", 60)

            self.go("nolt")
            find_row = ("return [...document.querySelectorAll('[data-layer=\"Dictation\"] [data-entry]')]"
                        ".find((r) => r.textContent.includes(arguments[0])) ?? null;")
            app.wait_for(lambda: app.run("main", find_row, SPOKEN), "the dictation in the history", 20)
            row = app.run("main", find_row, SPOKEN)
            meta = app.run("main", "return arguments[0].querySelector('[data-part=\"meta\"]').textContent;", row)
            self.assertEqual(meta, "5 words, target: Paste_target")
            # The window in front is the app now; Redo gives the focus back to
            # the target first, so the undo lands there.
            # Redo is offered once the pipeline is back at rest, which may
            # come a moment after the history shows the entry.
            redo_of = "return arguments[0].querySelector('[data-action=\"redo\"]');"
            app.wait_for(lambda: app.run("main", redo_of, row), "Redo on the newest entry", 10)
            app.run("main", "arguments[0].querySelector('[data-action=\"redo\"]').click();", row)
            target.expect(lambda line: line == "undo", "Ctrl+Z in the target", 10)
            app.wait_for(lambda: self.css('[data-part="redo-notice"]'), "the redo notice")
            self.assertEqual(app.run("main", "return document.querySelector('[data-part=\"redo-notice\"]').textContent;"),
                             "The last paste was undone. Hold F8 and say it again.")
            self.assertEqual(self.css('[data-layer="Dictation"] [data-action="redo"]'), [])
        finally:
            target.close()

    def test_a_theme_chosen_in_settings_is_followed_by_every_window(self):
        app = self.app
        self.go("settings")
        app.wait_for(lambda: self.css('[data-theme-option="light"]'), "the theme chooser")
        labels = ["main", "overlay", "copilot", "oauth_hint"]
        start = self.theme_of("main")
        other = "light" if start == "dark" else "dark"
        self.choose_theme(other)
        for label in labels:
            app.wait_for(lambda: self.theme_of(label) == other, f"{label} in the {other} theme")
        self.choose_theme(start)
        for label in labels:
            app.wait_for(lambda: self.theme_of(label) == start, f"{label} back in the {start} theme")

    def test_launch_at_login_writes_and_removes_the_autostart_entry(self):
        app = self.app
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "com.quillbrook.app.desktop")
        self.go("settings")
        switch = lambda: self.css('[role="switch"][aria-label="Open Quillbrook when the computer starts"]')[0]  # noqa: E731
        app.wait_for(lambda: self.css('[role="switch"][aria-label="Open Quillbrook when the computer starts"]'), "the switch")
        self.assertFalse(os.path.exists(entry))
        switch().click()
        app.wait_for(lambda: os.path.exists(entry), "the autostart entry")
        with open(entry, encoding="utf-8") as f:
            self.assertIn("Exec=", f.read())
        app.wait_for(lambda: app.invoke("main", "load_config")["ok"]["launch_at_startup"] is True, "launch_at_startup saved")
        self.assertEqual(switch().get_attribute("aria-checked"), "true")
        switch().click()
        app.wait_for(lambda: not os.path.exists(entry), "the entry removed")
        app.wait_for(lambda: app.invoke("main", "load_config")["ok"]["launch_at_startup"] is False, "launch_at_startup cleared")


if __name__ == "__main__":
    unittest.main()
