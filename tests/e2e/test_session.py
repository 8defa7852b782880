"""Signing out and in again in the real app: the app lives on afterwards
while the pages read the session's data."""
import time
import unittest

from qbk_e2e import App
from test_dictation import EMAIL, PASSWORD, Standin, add_user, app_env, sign_in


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
                # The e-mail form may come back filled in: type over it.
                if not css("#signin-email"):
                    if not css("#agree-terms:checked"):
                        css('label[for="agree-terms"] .qbk-check-box')[0].click()
                    css('[data-action="continue-email"]')[0].click()
                app.wait_for(lambda: css("#signin-email"), "the e-mail form")
                for sel, text in (("#signin-email", EMAIL), ("#signin-password", PASSWORD)):
                    css(sel)[0].clear()
                    css(sel)[0].send_keys(text)
                css('[data-action="sign-in"]')[0].click()
                app.wait_for(lambda: css('[data-screen="workspace"]'), "the workspace again", 20)
                # The workspace keeps reading (history, settings) for a while.
                deadline = time.time() + 15
                while time.time() < deadline:
                    self.assertIn("ok", app.invoke("main", "get_history"))
                    time.sleep(0.5)
                self.assertEqual(app.app_pid(), pid)
                self.assertTrue(css('[data-screen="workspace"]'))
        finally:
            standin.close()


if __name__ == "__main__":
    unittest.main()
