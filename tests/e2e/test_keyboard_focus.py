"""The main window for keyboard and screen-reader users, in the real app:
a dialog takes the focus when it opens, Tab stays inside it, Escape closes it
and the focus goes back to what opened it; the developer keys never become
the dictation key; starting and ending an interview and opening its recap
move the focus to the new view's title and announce the session; every page
has one main landmark.

Real peers only: the app under WebKitWebDriver, the local stand-in (sign-in,
the hosted tables, the backend's interview session start and review), and
PulseAudio with a null sink of the test's own as the captured output."""
import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from qbk_e2e import App
from test_dictation import Standin, add_user, app_env, sign_in
from test_meetings import OutputSink

ROLE = "Principal engineer, ledgers"
TABS = 12

# Where the focus is: "dialog" inside an open dialog, else the focused element's own text.
FOCUS = """
const a = document.activeElement;
if (!a || a === document.body) return 'body';
if (a.closest('[role=dialog],[role=alertdialog]')) return 'dialog';
return (a.getAttribute('aria-label') || a.textContent || '').trim();
"""


class KeyboardFocusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin()
        user = add_user(cls.standin)
        # A stored practice session, there before the interviews screen first loads its list.
        said = [{"speaker": "interviewer", "text": "Why payments?", "start": 0},
                {"speaker": "candidate", "text": "Because ledgers never lie.", "start": 2}]
        cls.standin.call("POST", "/__standin/rows/interview_sessions", {
            "user_id": user["id"], "role": ROLE, "duration_secs": 600, "question_count": 1, "verdict": "good",
            "score": 70, "summary": "Solid.", "analysis": {"verdict": "good", "score": 70, "transcript": said},
            "transcript": said, "notes": "", "mode": "technical"})
        cls.app = App(env=app_env(cls.standin))
        sign_in(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    # ---- the main page, as a keyboard user meets it ----

    def driver(self):
        return self.app.window("main")

    def css(self, sel):
        return self.driver().find_elements("css selector", sel)

    def button(self, text):
        return self.driver().find_elements(
            "xpath", f"//button[normalize-space()='{text}'][not(ancestor::*[@id='app-sidebar'])]")

    def shown(self, text, timeout=20):
        self.app.wait_for(lambda: self.button(text) and self.button(text)[0].is_displayed(), text, timeout)
        return self.button(text)[0]

    def keys(self, *keys):
        ActionChains(self.driver()).send_keys(*keys).perform()

    def focus(self):
        return self.app.run("main", FOCUS)

    def focus_on(self, element):
        self.app.run("main", "arguments[0].focus();", element)

    def live(self):
        return self.app.run("main", "const e = document.querySelector('[data-part=live-message]'); return e ? e.textContent : '';")

    def tab_stays_inside(self):
        for i in range(TABS):
            self.keys(Keys.TAB)
            self.assertEqual(self.focus(), "dialog", f"Tab {i + 1} of {TABS}")
        self.keys(Keys.SHIFT, Keys.TAB, Keys.SHIFT)
        self.assertEqual(self.focus(), "dialog", "Shift+Tab")

    # ---- the cases ----

    def test_1_hotkey_dialog(self):
        app = self.app
        self.css('#app-sidebar [data-view="settings"]')[0].click()
        change = self.css('[data-action="change-key"]')
        app.wait_for(lambda: self.css('[data-action="change-key"]'), "the settings", 20)
        change = self.css('[data-action="change-key"]')[0]
        self.focus_on(change)
        self.keys(Keys.ENTER)
        app.wait_for(lambda: self.css('[data-part="hotkey-dialog"]'), "the hotkey dialog")
        self.assertEqual(self.focus(), "dialog")

        combo = lambda: self.css('[data-part="combo"]')[0].text  # noqa: E731
        self.keys(Keys.F12)
        self.assertEqual(combo(), "Press the keys now…")
        (ActionChains(self.driver()).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys("i")
         .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform())
        # The modifiers show as a partial combination; the blocked key ends nothing.
        self.assertNotIn("I", combo())
        self.assertFalse(self.button("Press again"), "the capture ended on a blocked key")
        self.keys(Keys.F9)
        app.wait_for(lambda: "F9" in combo(), "F9 taken")

        self.tab_stays_inside()
        self.keys(Keys.ESCAPE)
        app.wait_for(lambda: not self.css('[data-part="hotkey-dialog"]'), "the dialog closed")
        app.wait_for(lambda: self.focus() == "Change key", "the focus back on Change key")
        self.assertEqual(app.invoke("main", "get_hotkey")["ok"], "F8")

    def test_2_interview_recap_and_its_delete_confirmation(self):
        app = self.app
        self.css('#app-sidebar [data-view="pravoss"]')[0].click()
        rows = lambda: self.driver().find_elements("xpath", f"//button[contains(@class, 'qbk-row')][contains(., '{ROLE}')]")  # noqa: E731
        app.wait_for(lambda: rows() and rows()[0].is_displayed(), "the stored session", 20)
        row = rows()[0]
        self.focus_on(row)
        self.keys(Keys.ENTER)
        app.wait_for(lambda: self.focus() == ROLE, "the focus on the recap's title", 20)

        more = self.css('button[aria-label="More actions"]')[0]
        more.click()
        self.shown("Delete session").click()
        app.wait_for(lambda: self.css('[role="alertdialog"]'), "the delete confirmation")
        self.assertEqual(self.focus(), "dialog")
        self.tab_stays_inside()
        self.keys(Keys.ESCAPE)
        app.wait_for(lambda: not self.css('[role="alertdialog"]'), "the confirmation closed")
        app.wait_for(lambda: self.focus() == "More actions", "the focus back on More actions")
        self.assertEqual(len(self.standin.call("GET", "/__standin/rows/interview_sessions")), 1)

        self.focus_on(self.shown("Interviews"))
        self.keys(Keys.ENTER)
        app.wait_for(lambda: self.focus() == "Interviews", "the focus on the list's title", 20)

    def test_3_starting_and_ending_a_session_move_the_focus_and_are_announced(self):
        app = self.app
        self.css('#app-sidebar [data-view="pravoss"]')[0].click()
        app.wait_for(lambda: self.css("#interview-role") and self.css("#interview-role")[0].is_displayed(), "the setup", 20)
        for chip, area, text in [("About me", "#interview-aboutMe", "I build ledgers."),
                                 ("Résumé", "#interview-resume", "Acme, 2020 to present.")]:
            if not self.css(area):
                self.css(f'button[aria-label="{chip}, not added yet"]')[0].click()
            app.wait_for(lambda: self.css(area), f"the {chip} editor")
            self.css(area)[0].send_keys(text)
            self.shown("Save").click()
            app.wait_for(lambda: self.css(f'button[aria-label="{chip}, added"]'), f"{chip} stored")
        self.css("#interview-role")[0].send_keys(ROLE)

        sink = OutputSink(f"qbk_keyboard_focus_{os.getpid()}")
        try:
            start = self.shown("Start session")
            self.focus_on(start)
            self.keys(Keys.ENTER)
            app.wait_for(lambda: self.focus() == "Interview session in progress", "the focus on the session's title", 30)
            self.assertEqual(self.live(), "Interview session started.")

            self.focus_on(self.shown("End session"))
            self.keys(Keys.ENTER)
            # Nothing was said: the review stores nothing and the setup comes back with its title focused.
            app.wait_for(lambda: self.focus() == "Interviews", "the focus on the setup's title", 90)
            self.assertEqual(self.live(), "Interview session ended.")
        finally:
            sink.close()
        self.assertEqual(app.invoke("main", "get_capture_activity"), {"ok": False})

    def test_4_every_page_has_one_main_landmark(self):
        for label in ("main", "overlay", "copilot"):
            self.assertEqual(self.app.run(label, "return document.querySelectorAll('main').length;"), 1, label)


if __name__ == "__main__":
    unittest.main()
