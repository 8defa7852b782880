"""The dictation road end to end: sign in, hold F8 in another application,
speak into the microphone, release, and the words land where the cursor was.

Real peers only: the app under WebKitWebDriver, the local stand-in of the
sign-in service and the backend (its /api/transcribe recognises the upload
offline), PulseAudio's fake microphone, and a GTK program with a text entry
as the application in front. Keys are held through XTest (xdotool)."""
import json
import os
import queue
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from qbk_e2e import MIC_SOURCE, App, recording_from, wait_until

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HELPER = os.environ.get("QBK_PASTE_TARGET", os.path.join(ROOT, "build", "tests", "paste_target"))
MIC_SINK = os.environ.get("QBK_FAKE_MIC_SINK", "qbk_mic_feed")
EMAIL = "dictation-e2e@example.test"
PASSWORD = "correct horse battery"
OLD_CLIPBOARD = "what the clipboard held before"
# The trailing silence the recorder appends (4000 samples at 16 kHz).
TAIL_SECONDS = 0.25


class Standin:
    """tools/standin/dev.mjs on a free loopback port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(["node", os.path.join(ROOT, "tools", "standin", "dev.mjs"), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        info = json.loads(self.proc.stdout.readline())
        self.url, self.anon_key = info["url"], info["anon_key"]
        # The app's environment for the stand-in's Google (sign-in and calendar)
        # and its live speech-to-text endpoints.
        self.google_env = info.get("google", {})
        self.live_env = info.get("live", {})

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def close(self):
        self.proc.terminate()
        self.proc.communicate(timeout=5)


class Target:
    """The application in front: a GTK entry that reports its text and clipboard."""

    def __init__(self):
        self.proc = subprocess.Popen([HELPER, "--clipboard", OLD_CLIPBOARD], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.text = ""
        self.expect(lambda line: line.startswith("window "), "the target window to take the focus")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def expect(self, predicate, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                break
            if line.startswith("text "):
                self.text = line[5:]
            if predicate(line):
                return line
        raise AssertionError(f"timed out waiting for {what}; entry holds {self.text!r}")

    def clipboard(self):
        self.proc.stdin.write("clipboard\n")
        self.proc.stdin.flush()
        return self.expect(lambda line: line.startswith("clipboard "), "the clipboard report")[len("clipboard "):]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)
        self.proc.stdin.close()
        self.proc.stdout.close()


def speech_clip(directory, sentence):
    """espeak-ng's sentence as a WAV file; returns (path, seconds)."""
    path = os.path.join(directory, "speech.wav")
    subprocess.run(["espeak-ng", "-s", "150", "-w", path, sentence], check=True)
    seconds = float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout)
    return path, seconds


def add_user(standin):
    """The account the tests sign in with; answers its {id, email}."""
    user = standin.call("POST", "/__standin/users", {"email": EMAIL, "password": PASSWORD, "confirmed": True})
    standin.call("POST", "/__standin/rows/accounts", {"user_id": user["id"]})
    return user


def app_env(standin):
    """Points the app at the stand-in for sign-in, the backend and live
    speech-to-text: no test reaches for an outside service."""
    return {
        "QUILLBROOK_BACKEND_URL": standin.url,
        "QUILLBROOK_AUTH_URL": standin.url,
        "QUILLBROOK_AUTH_ANON_KEY": standin.anon_key,
        "QUILLBROOK_SECRET_BACKEND": "file",
        **getattr(standin, "live_env", {}),
    }


def sign_in(app, skip_setup=True):
    """Signs in through the sign-in screen and lands in the workspace (or,
    with skip_setup False, stays on the first-run setup)."""
    driver = app.window("main")
    css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
    app.wait_for(lambda: css('[data-page="sign-in"][data-mode="welcome"]'), "the sign-in screen", 20)
    css('label[for="agree-terms"] .qbk-check-box')[0].click()
    css('[data-action="continue-email"]')[0].click()
    app.wait_for(lambda: css("#signin-email"), "the e-mail form")
    css("#signin-email")[0].send_keys(EMAIL)
    css("#signin-password")[0].send_keys(PASSWORD)
    css('[data-action="sign-in"]')[0].click()
    # A first sign-in offers the setup guide; skip it.
    app.wait_for(lambda: css('[data-action="skip-setup"]') or css('[data-screen="workspace"]'), "signed in", 20)
    if not skip_setup:
        return
    skip_first_run_setup(app)


def sign_in_again(app, email, password=PASSWORD):
    """Signs in from a sign-in screen shown after a sign-out, whose e-mail
    form may come back filled in: the fields are typed over."""
    driver = app.window("main")
    css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
    if not css("#signin-email"):
        if not css("#agree-terms:checked"):
            css('label[for="agree-terms"] .qbk-check-box')[0].click()
        css('[data-action="continue-email"]')[0].click()
    app.wait_for(lambda: css("#signin-email"), "the e-mail form")
    for sel, text in (("#signin-email", email), ("#signin-password", password)):
        css(sel)[0].clear()
        css(sel)[0].send_keys(text)
    css('[data-action="sign-in"]')[0].click()


def skip_first_run_setup(app):
    """Skips the first-run setup when it shows (confirming the question) and waits for the workspace."""
    driver = app.window("main")
    css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
    if css('[data-action="skip-setup"]'):
        css('[data-action="skip-setup"]')[0].click()
        app.wait_for(lambda: css('[data-action="confirm-ok"]'), "the skip question")
        css('[data-action="confirm-ok"]')[0].click()
    app.wait_for(lambda: css('[data-screen="workspace"]'), "the workspace", 20)


class DictationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-dictation-")
        cls.standin = Standin()
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))
        sign_in(cls.app)
        cls.clip, cls.clip_seconds = speech_clip(cls.tmp, "hello world, this is a test of dictation")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def setUp(self):
        self.target = Target()
        self.app.record("main", "recording-started", "recording-stopped")
        self.app.record("overlay", "overlay-state")
        self.app.run("main", "window.__e2e.length = 0;")
        self.app.run("overlay", "window.__e2e.length = 0;")

    def tearDown(self):
        self.target.close()

    def dictate(self):
        """Holds F8 while the clip plays into the fake microphone, then releases."""
        subprocess.run(["xdotool", "keydown", "F8"], check=True)
        try:
            self.app.wait_for(lambda: self.events("main", "recording-started"), "recording-started")
            # The microphone opens when the page asks for it.
            wait_until(lambda: recording_from(MIC_SOURCE), "the microphone to open", 10)
            subprocess.run(["paplay", f"--device={MIC_SINK}", self.clip], check=True, timeout=60)
            time.sleep(0.3)  # the recording runs on past the speech: its last sound is still on the way
        finally:
            subprocess.run(["xdotool", "keyup", "F8"], check=True)
        self.app.wait_for(lambda: self.events("main", "recording-stopped"), "recording-stopped")

    def events(self, label, name):
        return [e for e in self.app.recorded(label) if e["event"] == name]

    def overlay_states(self):
        return [e["payload"] for e in self.events("overlay", "overlay-state")]

    def uploads(self):
        return self.standin.call("GET", "/__standin/transcriptions")

    def overlay_visible(self):
        return self.app.invoke("overlay", "plugin:window|is_visible") == {"ok": True}

    def test_1_speech_is_transcribed_and_pasted_where_the_cursor_was(self):
        app = self.app
        before = len(self.uploads())
        self.dictate()
        # Shown at the bottom centre of the 1920x1080 screen, 80 px above its edge.
        self.assertEqual(app.invoke("overlay", "plugin:window|outer_position"), {"ok": {"x": 852, "y": 948}})

        app.wait_for(lambda: len(self.uploads()) > before, "the upload", 60)
        upload = self.uploads()[-1]
        names = [h.lower() for h in upload["headers"]]
        order = ["x-email", "x-token", "x-style", "x-translate", "x-voice-commands", "content-type"]
        self.assertEqual([n for n in names if n in order], order)
        self.assertEqual(upload["email"], EMAIL)
        self.assertEqual(upload["content_type"], "audio/wav")
        wav = upload["wav"]
        self.assertEqual((wav["sample_rate"], wav["channels"], wav["bits"]), (16000, 1, 16))
        # Recording covers the clip plus the time around it while the key was held.
        self.assertGreater(wav["seconds"], self.clip_seconds + TAIL_SECONDS - 0.3)
        self.assertLess(wav["seconds"], self.clip_seconds + TAIL_SECONDS + 0.4 + 0.3 + 1.5)
        self.assertGreater(wav["peak"], 2000, "the upload is silent")

        answered = upload["text"].strip()
        self.assertGreater(len(answered), 3, f"the recogniser heard too little: {answered!r}")
        self.target.expect(lambda line: line == "text " + answered, f"the entry to read {answered!r}")

        history = app.invoke("main", "get_history")["ok"]
        self.assertEqual(history[0]["text"], answered)
        app.wait_for(lambda: "done" in self.overlay_states(), "overlay done")
        self.assertEqual(self.overlay_states()[:2], ["recording", "processing"])
        app.wait_for(lambda: not self.overlay_visible(), "the overlay to hide")
        app.wait_for(lambda: self.target.clipboard() == OLD_CLIPBOARD, "the old clipboard back", 5)

    def test_2_an_expired_session_shows_the_error_and_pastes_nothing(self):
        app = self.app
        self.standin.call("POST", "/__standin/fail", {"prefix": "/api/transcribe", "status": 401,
                                                      "body": {"error": "expired"}})
        self.dictate()
        app.wait_for(lambda: "error" in self.overlay_states(), "overlay error", 30)
        app.wait_for(lambda: not self.overlay_visible(), "the overlay to hide", 5)
        self.assertEqual(self.target.text, "")
        log = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = f.read().splitlines()[-40:]
        self.assertTrue(any("[transcribe] 401" in line for line in tail), tail)
        self.assertTrue(any("abort_recording called" in line for line in tail), tail)
        self.assertEqual(self.target.clipboard(), OLD_CLIPBOARD)


class SignedOutDictationTest(unittest.TestCase):
    """Pressing the key before anyone signed in: the overlay ends with the
    failure (not "Writing…" forever), the recording is dropped, and the main
    window comes forward on its sign-in screen saying what to do."""

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin()
        cls.app = App(env=app_env(cls.standin))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def test_a_press_while_signed_out_ends_as_a_failure_with_the_sign_in_message(self):
        app = self.app
        driver = app.window("main")
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
        app.wait_for(lambda: css('[data-screen="sign-in"]'), "the sign-in screen", 20)
        app.invoke("main", "plugin:window|hide")
        app.record("main", "recording-started", "recording-stopped")
        app.record("overlay", "overlay-state")
        subprocess.run(["xdotool", "keydown", "F8"], check=True)
        try:
            app.wait_for(lambda: [e for e in app.recorded("main") if e["event"] == "recording-started"], "recording-started")
            time.sleep(0.6)  # a hold of that length
        finally:
            subprocess.run(["xdotool", "keyup", "F8"], check=True)
        states = lambda: [e["payload"] for e in app.recorded("overlay") if e["event"] == "overlay-state"]  # noqa: E731
        app.wait_for(lambda: "error" in states(), "overlay error", 15)
        self.assertEqual(states()[:2], ["recording", "processing"])
        app.wait_for(lambda: app.invoke("overlay", "plugin:window|is_visible") == {"ok": False}, "the overlay to hide", 5)
        app.wait_for(lambda: app.invoke("main", "plugin:window|is_visible") == {"ok": True}, "the main window to come forward", 5)
        driver = app.window("main")
        bar = driver.find_elements("css selector", '[data-screen="sign-in"] [data-part="dictation-message"]')
        self.assertEqual(len(bar), 1)
        self.assertIn("You're not signed in. Please sign in to use Quillbrook.", bar[0].text)
        log = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
        with open(log, encoding="utf-8", errors="replace") as f:
            tail = f.read().splitlines()[-40:]
        self.assertTrue(any("abort_recording called" in line for line in tail), tail)
        self.assertFalse(any("[stop_and_transcribe] called" in line for line in tail), tail)


if __name__ == "__main__":
    unittest.main()
