"""The copilot window end to end in the real app: an interview runs, the
copilot's page shows the answer as it streams, the Display menu duplicates
the window into a clone that starts from the stored answer choices, the
clone reads the settings, analyses the screen and asks for an answer that
both pages show, maximizes to the work area and back on X11, and closes
itself from its page.

Real peers only: the app under WebKitWebDriver, the local stand-in of the
sign-in service and the backend, and PulseAudio with a null sink of the
test's own as the meeting's output device."""
import re
import subprocess
import unittest

from selenium.webdriver.support.ui import Select

import test_dictation as dictation
from interview_setup import QUESTION, InterviewSetup, question_clip
from qbk_e2e import App

ANSWER = f"Suggested answer: {QUESTION}"
# The stand-in streams the answer a word at a time; held after six words.
HALF_ANSWER = "Suggested answer: Could you walk me"
HOLD_MS = 5000
PRIMARY_TITLE = "Quillbrook Copilot"
CLONE_TITLE = "Quillbrook Copilot · 2"


def work_area():
    """The window manager's work area of the first desktop: (x, y, width, height)."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True, check=True,
                         timeout=10).stdout
    return tuple(int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])[:4])


class CopilotPageTest(InterviewSetup, unittest.TestCase):
    SINK_TAG = "copilot"

    # --- the page's DOM ---

    def css(self, label, sel):
        return self.app.window(label).find_elements("css selector", sel)

    def click(self, label, sel):
        self.app.wait_for(lambda: self.css(label, sel), f"{sel} in {label}")[0].click()

    def text(self, label, sel):
        found = self.css(label, sel)
        return found[0].get_attribute("textContent").strip() if found else None

    def current_answer(self, label):
        return self.text(label, '[data-card="current"] .cp-md')

    def display_action(self, label, action):
        """Opens the Display menu (if closed) and presses one of its actions."""
        if not self.css(label, "[data-display-popover]"):
            self.click(label, 'button[aria-label="Display options"]')
        self.click(label, f'[data-display-popover] [data-action="{action}"]')

    def test_streamed_answer_clone_maximize_restore_and_close(self):
        clip = question_clip(self.tmp.name)
        self.standin.call("POST", "/__standin/interview",
                          {"path": "/api/interview/answer", "replies": [{"holdMs": HOLD_MS}]})

        with App(env=dictation.app_env(self.standin)) as app:
            self.app = app
            who = self.sign_in_for_interview(app, "current")

            self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})
            app.wait_for(lambda: app.x_window(PRIMARY_TITLE), "the copilot window shown")
            # Before anything is asked the answer area invites the hotkey.
            app.wait_for(lambda: self.css("copilot", ".cp-empty-answer"), "the empty answer area")

            capture = self.start_interview(app, who)
            app.record("copilot", "interview-transcript-chunk", "meeting-transcript-chunk")
            # Played in the background: the answer streams while the silence still plays.
            player = subprocess.Popen(["paplay", f"--device={self.sink}", clip])
            self.addCleanup(player.kill)

            # Mid-stream: the words so far, the writing mark and the cursor.
            app.wait_for(lambda: self.current_answer("copilot") == HALF_ANSWER, "the first half of the answer", 30)
            self.assertEqual(self.text("copilot", '[data-card="current"] .cp-card-meta'), "Writing…")
            self.assertTrue(self.css("copilot", '[data-card="current"] .cp-stream-cursor'))
            self.assertEqual(self.text("copilot", '[data-card="current"] .cp-for'), f"for “{QUESTION}”")
            # Then the whole answer, no longer writing.
            app.wait_for(lambda: self.current_answer("copilot") == ANSWER, "the whole answer", 15)
            app.wait_for(lambda: not self.css("copilot", '[data-card="current"] .cp-stream-cursor'), "the stream's end")
            self.assertFalse(self.css("copilot", '[data-card="current"] .cp-card-meta'))
            self.assertEqual(player.wait(timeout=30), 0)
            # One transcript entry per line the interview heard, newest first:
            # the capture's live lines of the same voice are not shown again.
            def heard():
                return [e["payload"] for e in app.recorded("copilot") if e["event"] == "interview-transcript-chunk"]
            self.assertIn(QUESTION, heard())
            app.wait_for(lambda: [e.get_attribute("textContent") for e in self.css("copilot", ".cp-entry-text")]
                         == heard()[::-1], "every line heard in the transcript column")
            self.assertEqual(self.text("copilot", "[data-question-card] .cp-question-text"), f"“{QUESTION}”")

            # The answer choices a clone starts from: picked in the primary window.
            Select(self.css("copilot", 'select[aria-label="Interviewer type"]')[0]).select_by_value("technical")
            self.display_action("copilot", "language")
            for cmd, want in [("get_interview_answer_mode", "technical"), ("get_interview_answer_language", "es")]:
                app.wait_for(lambda: app.invoke("main", cmd) == {"ok": want}, f"{cmd} stored")

            # Duplicate: a clone beside the shown primary window.
            views = len(app.driver.window_handles)
            self.display_action("copilot", "duplicate")
            clone = app.wait_for(lambda: app.x_window(CLONE_TITLE), "the clone shown")
            before = app.wait_for(lambda: app.x_geometry(clone) if app.x_geometry(clone)[2] == 560 else None,
                                  "the clone at its size")
            self.assertEqual(before, (60, 140, 560, 600))
            app.wait_for(lambda: self.css("copilot-2", '[data-page="copilot"][data-signed-in="true"]'),
                         "the clone's page signed in")
            self.assertEqual(self.css("copilot-2", "[data-page]")[0].get_attribute("data-label"), "copilot-2")
            # It heard nothing of the earlier answer; it shows the stored choices.
            self.assertTrue(self.css("copilot-2", ".cp-empty-answer"))
            self.assertFalse(self.css("copilot-2", "[data-earlier]"))
            app.wait_for(lambda: self.css("copilot-2", 'select[aria-label="Interviewer type"]')[0]
                         .get_attribute("value") == "technical", "the clone's interviewer type")
            self.click("copilot-2", 'button[aria-label="Display options"]')
            app.wait_for(lambda: self.text("copilot-2", '[data-action="language"]') == "Spanish answers",
                         "the clone's answer language")
            self.click("copilot-2", 'button[aria-label="Display options"]')
            # A clone reads the settings and the answer choices; writing them stays the primary's.
            for cmd, want in [("get_interview_answer_mode", "technical"), ("get_interview_answer_language", "es")]:
                with self.subTest(cmd=cmd):
                    self.assertEqual(app.invoke("copilot-2", cmd), {"ok": want})
            self.assertEqual(app.invoke("copilot-2", "load_config")["ok"]["last_email"], who.email)
            self.assertEqual(app.invoke("copilot-2", "set_interview_answer_mode", {"mode": "manager"}),
                             {"error": "This action is not available from this window."})

            # Screen analysis from the clone's control, against the stand-in.
            self.click("copilot-2", '[data-action="analyze-screen"]')
            app.wait_for(lambda: re.fullmatch(r"The screen shows a \d+x\d+ picture\. Nothing on it needs an answer\.",
                                              self.current_answer("copilot-2") or ""), "the screen read", 20)
            self.assertTrue(self.css("copilot-2", '[data-action="analyze-screen"]')[0].is_enabled())
            sent = [r for r in self.standin.call("GET", "/__standin/copilot-requests")
                    if r["path"] == "/api/copilot/screen-analyze"]
            self.assertEqual(len(sent), 1)
            self.assertEqual(sent[0]["session"], who.session_id)
            # The primary window's answer is untouched.
            self.assertEqual(self.current_answer("copilot"), ANSWER)

            # "Suggest an answer" in the clone: both pages show the new answer,
            # each archiving what it showed before.
            self.click("copilot-2", '[data-action="suggest"]')
            for label in ("copilot", "copilot-2"):
                with self.subTest(label=label):
                    app.wait_for(lambda: self.current_answer(label) == ANSWER
                                 and self.css(label, "[data-earlier] .cp-earlier-head span"), f"the answer in {label}", 20)
                    self.assertEqual(self.text(label, "[data-earlier] .cp-earlier-head span"), "1")
                    self.assertEqual(self.text(label, '[data-card="current"] .cp-for'), f"for “{QUESTION}”")
            self.assertEqual(self.text("copilot", '[data-card="earlier"] .cp-md'), ANSWER)
            self.assertTrue(self.text("copilot-2", '[data-card="earlier"] .cp-md').startswith("The screen shows a "))

            # Maximize fills the work area; restore returns to the exact place.
            area = work_area()
            self.display_action("copilot-2", "maximize")
            app.wait_for(lambda: app.x_geometry(clone) == area, f"the clone filling the work area {area}")
            self.assertEqual(self.text("copilot-2", '[data-action="maximize"]'), "Restore window")
            self.display_action("copilot-2", "maximize")
            app.wait_for(lambda: app.x_geometry(clone) == before, f"the clone back at {before}")
            self.assertEqual(self.text("copilot-2", '[data-action="maximize"]'), "Maximize window")

            # The clone closes itself from its page; the primary window stays.
            self.click("copilot-2", 'button[aria-label="Close this clone"]')
            app.wait_for(lambda: app.x_window(CLONE_TITLE, visible_only=False) is None, "the clone closed")
            app.wait_for(lambda: len(app.driver.window_handles) == views, "the clone's view gone")
            self.assertTrue(app.x_window(PRIMARY_TITLE))
            self.assertEqual(self.current_answer("copilot"), ANSWER)

            self.stop_interview(app, capture)


if __name__ == "__main__":
    unittest.main()
