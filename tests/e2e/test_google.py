"""Google sign-in and the calendar connection in the real app, against the
local stand-in's Google: a fake browser (the desktop's http/https handler in
a private XDG folder) follows each address the app opens, the sign-in lands
in the workspace, connecting the calendar shows the seeded events on the home
screen, and disconnecting forgets them. Signing out disconnects it too: the
next account to sign in on the computer sees no events of the last one. So
does the service ending the session (its refresh token revoked), whether the
app learns it at its next start or from a refresh while it runs."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from qbk_e2e import App
from test_dictation import EMAIL, PASSWORD, Standin, add_user, app_env, sign_in, sign_in_again, skip_first_run_setup

HERE = os.path.dirname(os.path.abspath(__file__))


def install_fake_browser(home, log_path):
    """The default handler of http and https for an app whose XDG folders are under home."""
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "qbk-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec=env FAKE_BROWSER_LOG={log_path} python3 {os.path.join(HERE, 'fake_browser.py')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=qbk-fake-browser.desktop\n"
                "x-scheme-handler/https=qbk-fake-browser.desktop\n")


class GoogleTest(unittest.TestCase):
    def setUp(self):
        self.standin = Standin()
        self.home = tempfile.mkdtemp(prefix="qbk-e2e-google-")
        self.browser_log = os.path.join(self.home, "browser.log")
        install_fake_browser(self.home, self.browser_log)
        env = app_env(self.standin)
        env.update(self.standin.google_env)
        self.app = App(env=env, home=self.home)

    def tearDown(self):
        self.app.close()
        self.standin.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def browsed(self):
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def test_google_sign_in_then_the_calendar_on_the_home_screen(self):
        app = self.app
        driver = app.window("main")
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
        app.wait_for(lambda: css('[data-page="sign-in"][data-mode="welcome"]'), "the sign-in screen", 20)
        css('label[for="agree-terms"] .qbk-check-box')[0].click()
        css('[data-action="google"]')[0].click()
        app.wait_for(lambda: css('[data-action="skip-setup"]') or css('[data-screen="workspace"]'),
                     "signed in through the browser", 30)
        posted = [s for s in self.browsed() if s["step"] == "post"]
        self.assertEqual(posted, [{"step": "post", "path": "/code", "status": 200, "reply": "ok"}])
        skip_first_run_setup(app)
        self.assertEqual(app.invoke("main", "load_config")["ok"]["last_email"], "google-user@example.test")

        # The home screen: connect the calendar through the same browser.
        app.wait_for(lambda: css('[data-action="connect-calendar"]'), "the calendar card", 20)
        css('[data-action="connect-calendar"]')[0].click()
        app.wait_for(lambda: css('[data-calendar="events"]'), "the calendar's events", 30)
        # textContent: the driver's visible text leaves out the cut (ellipsis) title lines.
        text = app.run("main", 'return document.querySelector(\'[data-card="calendar"]\').textContent;')
        for title in ("Team offsite", "Design review", "(No title)"):
            self.assertIn(title, text)
        self.assertIn("All day", text)
        self.assertEqual(len(css('[data-action="record-event"]')), 1)
        pages = [s for s in self.browsed() if s["step"] == "page"]
        self.assertEqual(pages[-1]["title"], "Quillbrook — Return to Quillbrook")
        self.assertEqual(app.invoke("main", "calendar_connection_status"), {"ok": {"connected": True}})

        css('[data-action="disconnect-calendar"]')[0].click()
        app.wait_for(lambda: css('[data-calendar="not-connected"]'), "the calendar disconnected", 10)
        self.assertEqual(app.invoke("main", "calendar_connection_status"), {"ok": {"connected": False}})

    @unittest.skipUnless(os.path.exists("/usr/bin/chromium"), "needs Debian's chromium")
    def test_the_landing_page_script_in_a_real_browser_delivers_the_code_with_its_state(self):
        """The fake browser above does what the landing page's script does;
        here a real browser runs the script itself."""
        app = self.app
        app.record("main", "oauth-callback")
        started = app.invoke("main", "start_oauth_loopback")["ok"]
        profile = tempfile.mkdtemp(prefix="qbk-e2e-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        # A bare environment: on the test desktop's session bus Chromium hangs.
        page = subprocess.run(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
             "--virtual-time-budget=3000", "--dump-dom",
             f"http://127.0.0.1:{started['port']}/cb?code=from-google&state={started['state']}"],
            capture_output=True, text=True, timeout=60, env={"PATH": "/usr/bin:/bin", "HOME": profile}).stdout
        self.assertEqual(re.findall(r'<h1 id="title">([^<]*)</h1>', page), ["Return to Quillbrook"], page[-2000:])
        app.wait_for(lambda: app.recorded("main"), "the code in main")
        self.assertEqual(app.recorded("main"), [{"event": "oauth-callback", "payload": {"code": "from-google"}}])

    def test_signing_out_disconnects_the_calendar_for_the_next_account(self):
        app = self.app
        add_user(self.standin)
        sign_in(app)
        driver = app.window("main")
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
        app.wait_for(lambda: css('[data-action="connect-calendar"]'), "the calendar card", 20)
        css('[data-action="connect-calendar"]')[0].click()
        app.wait_for(lambda: css('[data-calendar="events"]'), "the calendar's events", 30)
        self.assertEqual(app.invoke("main", "calendar_connection_status"), {"ok": {"connected": True}})

        css('button[aria-label^="Account:"]')[0].click()
        app.wait_for(lambda: css('[role="menuitem"][data-item="current"]'), "the account menu")
        css('[role="menuitem"][data-item="current"]')[0].click()
        app.wait_for(lambda: css('[data-action="sign-out"]'), "the account screen")
        css('[data-action="sign-out"]')[0].click()
        app.wait_for(lambda: css('[data-page="sign-in"]'), "the sign-in screen", 20)
        app.wait_for(lambda: app.invoke("main", "calendar_connection_status") == {"ok": {"connected": False}},
                     "the calendar disconnected", 10)
        with open(os.path.join(self.home, "data", "Quillbrook", "config.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual((stored["google_calendar_access_token"], stored["google_calendar_refresh_token"],
                          stored["google_calendar_expires_at"]), ("", "", 0))

        # Someone else signs in on this computer: Home offers to connect a calendar of their own.
        other = "second-account@example.test"
        user = self.standin.call("POST", "/__standin/users", {"email": other, "password": PASSWORD, "confirmed": True})
        self.standin.call("POST", "/__standin/rows/accounts", {"user_id": user["id"]})
        sign_in_again(app, other)
        skip_first_run_setup(app)
        app.wait_for(lambda: css('[data-calendar="not-connected"]'), "no calendar connected", 20)
        self.assertFalse(css('[data-calendar="events"]'))

    def revoke(self):
        """Ends every session of the account at the service, as a sign-out on another device does."""
        other_device = self.standin.call("POST", "/__standin/session", {"email": EMAIL, "expires_in": 3600})
        req = urllib.request.Request(self.standin.url + "/auth/v1/logout?scope=global", data=b"", method="POST",
                                     headers={"Authorization": "Bearer " + other_device["access_token"],
                                              "apikey": self.standin.anon_key})
        with urllib.request.urlopen(req, timeout=10):
            pass

    def session_ended_by_the_service(self, expires_in, revoke_before_the_start):
        """Signs in, connects the calendar, and starts the app again on a saved
        session whose access token lives expires_in seconds; the service
        revokes the session before that start or right after it. The app must
        end on the sign-in screen with the calendar disconnected."""
        add_user(self.standin)
        app = self.app
        sign_in(app)
        driver = app.window("main")
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
        app.wait_for(lambda: css('[data-action="connect-calendar"]'), "the calendar card", 20)
        css('[data-action="connect-calendar"]')[0].click()
        app.wait_for(lambda: css('[data-calendar="events"]'), "the calendar's events", 30)
        session = self.standin.call("POST", "/__standin/session", {"email": EMAIL, "expires_in": expires_in})
        self.assertEqual(app.invoke("main", "save_session", {"accessToken": session["access_token"],
                                                             "refreshToken": session["refresh_token"],
                                                             "email": EMAIL}), {"ok": None})
        app.close()
        if revoke_before_the_start:
            time.sleep(1.5)  # the access token has run out: the start must refresh it
            self.revoke()
        env = app_env(self.standin)
        env.update(self.standin.google_env)
        self.app = app = App(env=env, home=self.home)
        driver = app.window("main")
        if not revoke_before_the_start:
            app.wait_for(lambda: css('[data-screen="workspace"]'), "the workspace with the saved session", 20)
            self.assertEqual(app.invoke("main", "calendar_connection_status"), {"ok": {"connected": True}})
            self.revoke()
        app.wait_for(lambda: css('[data-page="sign-in"]'), "the sign-in screen", 70)
        app.wait_for(lambda: app.invoke("main", "calendar_connection_status") == {"ok": {"connected": False}},
                     "the calendar disconnected", 10)
        self.assertEqual(app.invoke("main", "has_saved_session"), {"ok": False})
        with open(os.path.join(self.home, "data", "Quillbrook", "config.json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual((stored["google_calendar_access_token"], stored["google_calendar_refresh_token"],
                          stored["google_calendar_expires_at"]), ("", "", 0))

    def test_a_session_the_service_ended_disconnects_the_calendar_at_the_next_start(self):
        # Revoked, with an access token that has run out: the start's confirmation is refused.
        self.session_ended_by_the_service(1, True)

    def test_a_session_the_service_ends_disconnects_the_calendar_at_a_refresh(self):
        # Revoked after the start: the client's own refresh is refused. It
        # refreshes once 90 s or less are left, checking every 30 s, so a
        # token of 125 s is refreshed between 35 and 65 s after it was made
        # (not at a start within 35 s of it).
        self.session_ended_by_the_service(125, False)

if __name__ == "__main__":
    unittest.main()
