"""Interview practice in the real app: the coach profile and the job
description are kept by the native settings, and a start that the backend
refuses starts no capture and leaves the main page usable.

Real peers: the stand-in (sign-in, the hosted tables and the backend's
interview session start, scripted to refuse once)."""
import unittest

from qbk_e2e import App
from test_dictation import Standin, add_user, app_env, sign_in

REFUSAL = "No interview sessions left on this plan."


class InterviewPagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin()
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))
        sign_in(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def css(self, sel):
        return self.app.window("main").find_elements("css selector", sel)

    def button(self, text):
        return self.app.window("main").find_elements("xpath", f"//button[normalize-space()='{text}']")

    def alert(self):
        found = self.css('[role="alert"]')
        return found[0].text if found else ""

    def test_profile_is_kept_and_a_refused_start_leaves_nothing_running(self):
        app = self.app
        self.css('#app-sidebar [data-view="pravoss"]')[0].click()
        # An empty profile opens the About me editor first.
        app.wait_for(lambda: self.css("#interview-aboutMe"), "the About me editor", 20)
        self.css("#interview-aboutMe")[0].send_keys("  I build payment systems.  ")
        self.button("Save")[0].click()
        # The profile is stored trimmed.
        app.wait_for(lambda: app.invoke("main", "get_interview_profile").get("ok", {}).get("about_me") == "I build payment systems.",
                     "the profile stored")
        self.assertTrue(self.css('button[aria-label="About me, added"]'))

        self.css('button[aria-label^="R"][aria-label$="not added yet"]')[0].click()
        app.wait_for(lambda: self.css("#interview-resume"), "the resume editor")
        self.css("#interview-resume")[0].send_keys("Acme, 2021 to present")
        self.button("Save")[0].click()
        app.wait_for(lambda: app.invoke("main", "get_interview_profile").get("ok") == {
            "about_me": "I build payment systems.", "resume": "Acme, 2021 to present"}, "the resume stored")

        self.css("#interview-role")[0].send_keys("Staff engineer")
        self.standin.call("POST", "/__standin/fail", {
            "prefix": "/api/interview/session-start", "status": 403, "body": {"error": REFUSAL}})
        self.button("Start session")[0].click()
        app.wait_for(lambda: self.alert() == REFUSAL, "the refusal shown", 20)

        # The job description was saved on the way; nothing was started.
        self.assertEqual(app.invoke("main", "load_config")["ok"]["last_job_description"], "Staff engineer")
        self.assertEqual(app.invoke("main", "get_capture_activity"), {"ok": False})
        self.assertTrue(self.button("Start session")[0].is_enabled())

        # The page still works: another view and back.
        self.css('#app-sidebar [data-view="home"]')[0].click()
        self.css('#app-sidebar [data-view="pravoss"]')[0].click()
        app.wait_for(lambda: self.css("#interview-role") and self.css("#interview-role")[0].is_displayed(), "the setup again")


if __name__ == "__main__":
    unittest.main()
