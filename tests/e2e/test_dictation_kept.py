"""A user's words survive what goes wrong around a dictation, end to end.

- The backend's connection drops during the upload (a peer of the test's own
  in front of the stand-in resets every connection): the recording is kept
  although keeping recordings is off, the history shows the dictation with
  "Transcribe again", and once the peer lets the upload through again that
  button types nothing but gives the entry its words.
- A tap of the key is too short to hold any sound: the user is told to hold
  it longer, not to check the microphone.
- The app is ended (as a logout ends it) while the upload is out: the next
  start lists the dictation in the history as not transcribed, with its
  recording, and "Transcribe again" gives it its words.
- The history cannot be saved (the app's file-size limit lowered to nothing,
  which binds root too, as CI runs; a write then fails as on a full disk):
  the words are pasted all the same and the message says they were not
  kept."""
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from qbk_e2e import APP, MIC_SOURCE, App, recording_from, wait_until
from test_dictation import MIC_SINK, Standin, Target, add_user, app_env, sign_in, skip_first_run_setup, speech_clip

KEPT_NOTE = " Your recording is kept in the history: transcribe it again from there."
HOLD_LONGER = "💡 Hold the key a bit longer while speaking, then release."
NOT_SAVED = "⚠️ Pasted, but it could not be saved in the history: "


class DroppingPeer:
    """A TCP peer in front of the stand-in: passes connections through, or
    (while `dropping`) resets each dictation upload once its request has
    started (the other calls to the backend still pass)."""

    def __init__(self, upstream_url):
        u = urllib.parse.urlparse(upstream_url)
        self.upstream = (u.hostname, u.port)
        self.dropping = False
        self.dropped = 0
        # While set, a dictation upload is taken and never answered.
        self.holding = False
        self.held = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _drops(self, data):
        return self.dropping and data.startswith(b"POST /api/transcribe ")

    def _hold(self, conn):
        self.held += 1
        conn.settimeout(0.2)
        while not self.stopping:
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def _reset(self, conn):
        self.dropped += 1
        # SO_LINGER 0: the close resets the connection mid-request.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def _serve(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                first = conn.recv(65536)
            except OSError:
                return
            if self._drops(first):
                self._reset(conn)
                return
            if self.holding and first.startswith(b"POST /api/transcribe "):
                self._hold(conn)
                return
            conn.settimeout(None)
            try:
                up = socket.create_connection(self.upstream, timeout=5)
                up.sendall(first)
            except OSError:
                return
            with up:
                pair = {conn: up, up: conn}
                try:
                    while True:
                        ready, _, _ = select.select(list(pair), [], [], 60)
                        if not ready:
                            return
                        for s in ready:
                            data = s.recv(65536)
                            if not data:
                                return
                            # A connection kept alive from an earlier call may carry the upload.
                            if s is conn and self._drops(data):
                                self._reset(conn)
                                return
                            if s is conn and self.holding and data.startswith(b"POST /api/transcribe "):
                                self._hold(conn)
                                return
                            pair[s].sendall(data)
                except OSError:
                    return

    def close(self):
        self.stopping = True
        self.sock.close()


class DictationSetup:
    """The shared part of each test class: the stand-in, the account, the
    spoken clip, and the application in front."""

    def dictate(self, clip=None, hold=None):
        """Holds F8 while the clip plays into the fake microphone (or for
        `hold` seconds of silence), then releases."""
        self.app.run("main", "window.__e2e.length = 0;")
        subprocess.run(["xdotool", "keydown", "F8"], check=True)
        try:
            if hold is not None:
                time.sleep(hold)  # a hold of that length
            else:
                self.app.wait_for(lambda: self.events("recording-started"), "recording-started")
                wait_until(lambda: recording_from(MIC_SOURCE), "the microphone to open", 10)
                subprocess.run(["paplay", f"--device={MIC_SINK}", clip], check=True, timeout=60)
                time.sleep(0.3)  # the recording runs on past the speech: its last sound is still on the way
        finally:
            subprocess.run(["xdotool", "keyup", "F8"], check=True)
        self.app.wait_for(lambda: self.events("recording-stopped"), "recording-stopped")

    def events(self, name):
        return [e for e in self.app.recorded("main") if e["event"] == name]

    def message(self):
        """The main window's dictation message, or None."""
        return self.app.run("main", "const m = document.querySelector('[data-part=\"dictation-message\"] span');"
                                    "return m ? m.textContent : null;")

    def uploads(self):
        return self.standin.call("GET", "/__standin/transcriptions")

    def log_tail(self, lines=60):
        log = os.path.join(self.app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()[-lines:]


class KeptDictationTest(DictationSetup, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-kept-")
        cls.standin = Standin()
        add_user(cls.standin)
        cls.peer = DroppingPeer(cls.standin.url)
        env = app_env(cls.standin)
        env["QUILLBROOK_BACKEND_URL"] = cls.peer.url
        cls.app = App(env=env)
        sign_in(cls.app)
        cls.clip, _ = speech_clip(cls.tmp, "please call me back this afternoon")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.peer.close()
        cls.standin.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.target = Target()
        self.app.record("main", "recording-started", "recording-stopped")
        self.app.run("main", "window.__e2e.length = 0;")
        self.peer.dropping = False

    def tearDown(self):
        self.target.close()

    def test_a_tap_is_too_short_not_a_microphone_problem(self):
        before = len(self.uploads())
        self.dictate(hold=0.05)
        try:
            self.app.wait_for(lambda: self.message() == HOLD_LONGER, "the hold-longer message", 20)
        except AssertionError:
            raise AssertionError(f"message {self.message()!r}; log: " + "\n".join(self.log_tail(40)))
        self.assertEqual(len(self.uploads()), before)
        self.assertTrue(any("[audio] Recording too short to hold any sound" in line for line in self.log_tail()))

    def test_a_dropped_upload_keeps_the_recording_and_the_history_transcribes_it_again(self):
        app = self.app
        self.assertFalse(app.invoke("main", "load_config")["ok"]["keep_audio"])
        before = len(self.uploads())
        self.peer.dropping = True
        self.dictate(self.clip)
        # Two attempts (one retry 2 s later), both reset.
        try:
            app.wait_for(lambda: (self.message() or "").endswith(KEPT_NOTE), "the failure with the kept note", 60)
        except AssertionError:
            raise AssertionError(f"message {self.message()!r}, {self.peer.dropped} dropped; log: " + "\n".join(self.log_tail(40)))
        self.assertTrue(self.message().startswith("⚠️ Network error: "), self.message())
        # Two attempts, the second 2 s after the first (the HTTP client may
        # itself resend once on a kept-alive connection that dies).
        self.assertGreaterEqual(self.peer.dropped, 2)
        self.assertEqual(len(self.uploads()), before)
        self.assertEqual(self.target.text, "")

        entry = app.invoke("main", "get_history")["ok"][0]
        self.assertEqual(entry["text"], "")
        self.assertTrue(entry["transcription_error"].startswith("Network error: "), entry)
        recording = entry["audio_path"]
        self.assertEqual(os.path.dirname(recording), os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "audio"))
        self.assertGreater(os.path.getsize(recording), 44 + 16000 * 2)

        # The service is back; the history's entry offers to transcribe it again.
        self.peer.dropping = False
        # The user opens the window at the dictation history.
        for cmd in ("plugin:window|show", "plugin:window|set_focus"):
            self.assertEqual(app.invoke("main", cmd), {"ok": None})
        app.run("main", "window.dispatchEvent(new CustomEvent('qbk-voice-route', { detail: 'nolt' }));")
        driver = app.window("main")
        row = f'[data-entry="{entry["time"]}"]'
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731
        app.wait_for(lambda: css(row + ' [data-action="transcribe-again"]'), "Transcribe again on the entry", 10)
        text_of = lambda sel: css(sel)[0].get_attribute("textContent")  # noqa: E731
        self.assertTrue(text_of(row + ' [data-part="untranscribed"]').startswith("Not transcribed yet. Network error: "))
        css(row + ' [data-action="transcribe-again"]')[0].click()
        app.wait_for(lambda: css(row + ' [data-part="text"]'), "the entry's words", 60)
        self.assertEqual(len(self.uploads()), before + 1)
        heard = self.uploads()[-1]["text"].strip()
        self.assertGreater(len(heard), 3)
        self.assertEqual(text_of(row + ' [data-part="text"]'), heard)
        again = app.invoke("main", "get_history")["ok"][0]
        self.assertEqual(again["time"], entry["time"])
        self.assertEqual(again["text"], heard)
        self.assertNotIn("transcription_error", again)
        # Keeping recordings is off: the recording went once its words were known.
        self.assertNotIn("audio_path", again)
        self.assertFalse(os.path.exists(recording))
        # Nothing was typed anywhere.
        self.assertEqual(self.target.text, "")


def process_gone(pid):
    """Ended, or a zombie that its parent has not reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


CLOSED_BEFORE_SAVED = "Quillbrook closed before the words of this dictation were saved."


class EndedDuringUploadTest(DictationSetup, unittest.TestCase):
    """Apps of its own on one program folder (one session bus holds one
    running app): the class above has closed its app before this starts."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-ended-")
        cls.standin = Standin()
        add_user(cls.standin)
        cls.peer = DroppingPeer(cls.standin.url)
        cls.clip, _ = speech_clip(cls.tmp, "please call me back this afternoon")

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        cls.standin.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_dictation_whose_app_ends_during_the_upload_is_in_the_history_at_the_next_start(self):
        home = os.path.join(self.tmp, "home")
        env = {**app_env(self.standin), "QUILLBROOK_BACKEND_URL": self.peer.url}
        audio = os.path.join(home, "data", "Quillbrook", "audio")
        self.peer.holding = True
        self.app = App(env=env, home=home)
        self.target = None
        try:
            sign_in(self.app)
            self.target = Target()
            self.assertFalse(self.app.invoke("main", "load_config")["ok"]["keep_audio"])
            self.app.record("main", "recording-started", "recording-stopped")
            self.dictate(self.clip)
            self.app.wait_for(lambda: self.peer.held > 0, "the upload under way", 30)
            # The session ends while the upload is out.
            pid = self.app.app_pid()
            os.kill(pid, signal.SIGTERM)
            self.app.wait_for(lambda: process_gone(pid), "the app gone", 15)
        finally:
            self.app.close()
            self.peer.holding = False
            if self.target:
                self.target.close()

        self.app = App(env=env, home=home)
        try:
            app = self.app
            css = lambda sel: app.window("main").find_elements("css selector", sel)  # noqa: E731
            app.wait_for(lambda: css('[data-screen="workspace"]') or css('[data-page="sign-in"]'), "the first screen", 30)
            if not css('[data-screen="workspace"]'):
                sign_in(app)
            skip_first_run_setup(app)
            history = app.invoke("main", "get_history")["ok"]
            self.assertEqual(len(history), 1, history)
            entry = history[0]
            self.assertEqual(entry["text"], "")
            self.assertEqual(entry["transcription_error"], CLOSED_BEFORE_SAVED)
            recording = entry["audio_path"]
            self.assertEqual(os.path.dirname(recording), audio)
            self.assertGreater(os.path.getsize(recording), 44 + 16000 * 2)
            self.assertEqual(os.listdir(os.path.join(audio, "unsaved")), [])

            before = len(self.uploads())
            for cmd in ("plugin:window|show", "plugin:window|set_focus"):
                self.assertEqual(app.invoke("main", cmd), {"ok": None})
            app.run("main", "window.dispatchEvent(new CustomEvent('qbk-voice-route', { detail: 'nolt' }));")
            row = f'[data-entry="{entry["time"]}"]'
            app.wait_for(lambda: css(row + ' [data-action="transcribe-again"]'), "Transcribe again on the entry", 10)
            css(row + ' [data-action="transcribe-again"]')[0].click()
            app.wait_for(lambda: css(row + ' [data-part="text"]'), "the entry's words", 60)
            self.assertEqual(len(self.uploads()), before + 1)
            heard = self.uploads()[-1]["text"].strip()
            self.assertGreater(len(heard), 3)
            again = app.invoke("main", "get_history")["ok"][0]
            self.assertEqual(again["text"], heard)
            self.assertNotIn("transcription_error", again)
            # Keeping recordings is off: the recording went once its words were saved.
            self.assertFalse(os.path.exists(recording))
        finally:
            self.app.close()

    def test_a_dictation_saved_in_the_history_leaves_no_recording_the_user_did_not_keep(self):
        home = os.path.join(self.tmp, "saved")
        env = {**app_env(self.standin), "QUILLBROOK_BACKEND_URL": self.peer.url}
        audio = os.path.join(home, "data", "Quillbrook", "audio")
        self.app = App(env=env, home=home)
        self.target = None
        try:
            sign_in(self.app)
            self.target = Target()
            before = len(self.uploads())
            self.app.record("main", "recording-started", "recording-stopped")
            self.dictate(self.clip)
            self.app.wait_for(lambda: len(self.uploads()) > before, "the upload", 60)
            heard = self.uploads()[-1]["text"].strip()
            self.target.expect(lambda line: line == "text " + heard, f"the entry to read {heard!r}")
            self.app.wait_for(lambda: self.app.invoke("main", "get_history")["ok"], "the history entry", 20)
            entry = self.app.invoke("main", "get_history")["ok"][0]
            self.assertEqual(entry["text"], heard)
            self.assertNotIn("audio_path", entry)
            leftover = lambda: [os.path.join(d, f) for d, _, files in os.walk(audio) for f in files]  # noqa: E731
            try:
                self.app.wait_for(lambda: not leftover(), "no recording left", 10)
            except AssertionError:
                raise AssertionError(f"left: {leftover()}")
        finally:
            self.app.close()
            if self.target:
                self.target.close()


# Starts the app with SIGXFSZ ignored (ignored signals stay ignored across
# exec): a write past the file-size limit then fails with EFBIG instead of
# killing the process, as a write to a full disk fails with ENOSPC.
WRAPPER = """#!/usr/bin/env python3
import os, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
app = os.environ["QBK_E2E_REAL_APP"]
os.execv(app, [app, *sys.argv[1:]])
"""


class UnwritableHistoryTest(DictationSetup, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-unwritable-")
        wrapper = os.path.join(cls.tmp, "app.py")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        cls.standin = Standin()
        add_user(cls.standin)
        env = app_env(cls.standin)
        env["QBK_E2E_REAL_APP"] = os.path.abspath(APP)
        try:
            cls.app = App(env=env, binary=wrapper)
            sign_in(cls.app)
        except BaseException:
            cls.standin.close()
            raise
        cls.clip, _ = speech_clip(cls.tmp, "hello world this is a full disk")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_words_are_pasted_when_the_history_cannot_be_saved(self):
        app = self.app
        self.target = Target()
        try:
            app.record("main", "recording-started", "recording-stopped")
            history_before = app.invoke("main", "get_history")["ok"]
            pid = app.app_pid()
            self.assertIsNotNone(pid)
            # No file of the app's can grow any more: the settings (and with
            # them the history) cannot be saved. The limit binds root too.
            limit = resource.prlimit(pid, resource.RLIMIT_FSIZE)
            resource.prlimit(pid, resource.RLIMIT_FSIZE, (0, limit[1]))
            try:
                self.dictate(self.clip)
                app.wait_for(lambda: self.uploads(), "the upload", 60)
                heard = self.uploads()[-1]["text"].strip()
                self.assertGreater(len(heard), 3)
                self.target.expect(lambda line: line == "text " + heard, f"the entry to read {heard!r}")
                app.wait_for(lambda: (self.message() or "").startswith(NOT_SAVED), "the not-saved message", 20)
                self.assertIn("File too large", self.message())
            finally:
                resource.prlimit(pid, resource.RLIMIT_FSIZE, limit)
            self.assertEqual(app.invoke("main", "get_history")["ok"], history_before)
        finally:
            self.target.close()


if __name__ == "__main__":
    unittest.main()
