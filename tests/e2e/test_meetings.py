"""The meeting road end to end: sign in, start a meeting from the home page
while speech plays into the captured output and the fake microphone, stop,
read the notes in the library and the recap, rename, copy, delete; a
capture that loses its output device mid-meeting; and a meeting whose app
was killed while it recorded, kept in the library and transcribed later,
after a first attempt without network.

Real peers only: the app under WebKitWebDriver, the local stand-in of the
sign-in service, the hosted tables and the backend (its meeting routes answer
a fixed transcript, so the run does not wait for the offline recogniser), and
PulseAudio with a null sink of the test's own as the default output."""
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from selenium.webdriver.common.keys import Keys

from qbk_e2e import App, free_port, wait_until
from test_dictation import EMAIL, MIC_SINK, Standin, add_user, app_env, sign_in, skip_first_run_setup, speech_clip

SAID = "Hello, I'm Anna. We decided to ship the beta on Friday. Bob will send the notes."
# The stand-in's summary of that transcript: the first five words, the first two sentences.
TITLE = "Hello I'm Anna We decided"
SUMMARY = "Hello, I'm Anna. We decided to ship the beta on Friday."


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True).stdout.strip()


class OutputSink:
    """A null sink of this test, made the default output (the one a meeting captures)."""

    def __init__(self, name):
        self.name = name
        self.before = pactl("get-default-sink")
        self.module = pactl("load-module", "module-null-sink", f"sink_name={name}")
        pactl("set-default-sink", name)

    def unload(self):
        if self.module:
            pactl("unload-module", self.module)
            self.module = ""

    def close(self):
        self.unload()
        pactl("set-default-sink", self.before)


def process_gone(pid):
    """Ended, or a zombie that its parent has not reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Gate:
    """A loopback TCP forwarder in front of the stand-in's backend, on a port
    of its own that it keeps: shut, every connection is refused and the open
    ones are cut, as when the network is down; opened again, it forwards."""

    def __init__(self, target_port):
        self.target = target_port
        self.port = free_port()
        self.server = None
        self.conns = []
        self.lock = threading.Lock()
        self.open()

    def open(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", self.port))
        self.server.listen(64)
        threading.Thread(target=self._accept, args=(self.server,), daemon=True).start()

    def _accept(self, server):
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            with self.lock:
                self.conns += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def shut(self):
        if self.server is not None:
            # shutdown() wakes the accepting thread: a close() alone leaves
            # the socket listening while accept() still holds it.
            try:
                self.server.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.server.close()
            self.server = None
        with self.lock:
            conns, self.conns = self.conns, []
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()


class MeetingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-meetings-")
        cls.standin = Standin("--fixed-transcript", SAID)
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))
        sign_in(cls.app)
        cls.clip, cls.clip_seconds = speech_clip(cls.tmp, SAID)
        cls.meetings_dir = os.path.join(cls.app.env["XDG_DATA_HOME"], "Quillbrook", "meetings")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def css(self, selector):
        return self.app.window("main").find_elements("css selector", selector)

    def wait_css(self, selector, what, timeout=20):
        self.app.wait_for(lambda: self.css(selector), what, timeout)
        return self.css(selector)[0]

    def text_of(self, selector):
        """The text content of the first match ("" when none)."""
        return self.app.run("main", "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", selector)

    def click_menu(self, label):
        self.wait_css('[aria-label="More actions"]', "the menu").click()
        items = [b for b in self.css('[role="menuitem"]') if b.text == label]
        self.assertTrue(items, f"no menu item {label!r}")
        items[0].click()

    def go_home(self):
        self.wait_css('nav [data-view="home"]', "the home entry").click()

    def test_1_a_meeting_from_the_home_page_to_its_recap(self):
        app = self.app
        sink = OutputSink(f"qbk_meeting_e2e_{os.getpid()}")
        try:
            self.go_home()
            self.wait_css('[data-action="record-meeting"]', "the home page's record button").click()
            self.wait_css('[data-view="capture"]', "the capture view", 40)
            self.assertEqual(self.text_of("[data-capture-title]"), "Recording a meeting")
            self.assertIn("Waiting for voices", self.text_of("[data-speakers]"))
            # Speech into the captured output and the microphone at once.
            players = [threading.Thread(target=subprocess.run, args=(["paplay", f"--device={dev}", self.clip],), kwargs={"check": True, "timeout": 60})
                       for dev in (sink.name, MIC_SINK)]
            for p in players:
                p.start()
            for p in players:
                p.join()
            app.wait_for(lambda: self.text_of("[data-capture-clock]") != "00:00", "the capture clock to run")
            # The live transcript reached the page: its speakers replace the wait.
            def live_speakers():
                heard = self.text_of("[data-speakers]")
                return heard.startswith("Speakers heard so far") and "Waiting for voices" not in heard
            app.wait_for(live_speakers, "live speakers", 20)
            # The backend recognises the voice of speaker 0 as Dana.
            self.standin.call("POST", "/__standin/meeting-processing", {"speaker_names": {"0": "Dana"}})
            self.css('[data-action="stop-meeting"]')[0].click()
        finally:
            sink.close()

        row = self.wait_css("[data-meeting-row]", "the meeting in the list", 90)
        app.wait_for(lambda: self.text_of("[data-meeting-title]") == TITLE, "the summary's title in the list", 30)
        meeting_id = row.get_attribute("data-meeting-row")
        # The recording files are gone once the meeting was written.
        app.wait_for(lambda: not [f for f in os.listdir(self.meetings_dir) if f.endswith(".wav")], "the recordings deleted", 20)
        self.assertTrue(os.path.exists(os.path.join(self.meetings_dir, f"{meeting_id}.json")))

        row.click()
        self.wait_css("[data-recap-body]", "the recap")
        app.wait_for(lambda: self.text_of("[data-summary]") == SUMMARY, "the summary")
        # The index entry carries the speaker count; the names are in the record.
        self.assertIn("2 speakers", self.text_of("[data-recap-chips]"))
        # Uploaded once, processed by the backend, and both sections polled in.
        app.wait_for(lambda: self.css('[data-section="notes"][data-status="ready"] .qbk-md'), "the notes section", 40)
        app.wait_for(lambda: self.css('[data-section="coaching"][data-status="ready"] table'), "the coaching table", 20)
        self.assertIn("Bob will send the notes.", self.text_of('[data-section="notes"]'))
        rows = [r for r in self.standin.call("GET", "/__standin/rows/meetings") if r["source_local_id"] == meeting_id]
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0]["title"], TITLE)
        self.assertEqual(rows[0]["processing_status"], "completed")

        # Speaker identification ran after the upload: the confirmed name replaced the summary's
        # suggestion on this computer and in the hosted row.
        app.wait_for(lambda: app.invoke("main", "get_meeting", {"meetingId": meeting_id})["ok"]["speaker_names"] == {"0": "Dana", "1": "Anna"},
                     "the identified speaker", 20)
        app.wait_for(lambda: [r for r in self.standin.call("GET", "/__standin/rows/meetings") if r["id"] == rows[0]["id"]][0]["speakers"] == {"0": "Dana", "1": "Anna"},
                     "the hosted speakers patched", 20)

        self.css('[data-tab="transcript"]')[0].click()
        self.wait_css("[data-utterance] [data-speaker]", "the transcript")
        speakers = app.run("main", "return [...document.querySelectorAll('[data-utterance] [data-speaker]')].map(e => e.textContent);")
        self.assertEqual(len(speakers), 2)

        self.css('[data-action="copy-all"]')[0].click()
        app.wait_for(lambda: self.text_of('[data-action="copy-all"]') == "Copied", "Copied")
        copied = app.run("main", "return navigator.clipboard.readText();")
        self.assertTrue(copied.startswith(f"# {TITLE}\n**Date:** "), copied)
        self.assertIn("## Key Decisions\n- We decided to ship the beta on Friday.\n", copied)
        app.wait_for(lambda: self.text_of('[data-action="copy-all"]') == "Copy all", "the label back", 5)

        self.click_menu("Rename")
        field = self.wait_css('[data-field="meeting-name"]', "the name field")
        # Select the old title and type over it (a WebDriver clear would blur, which commits).
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("Beta launch sync", Keys.ENTER)
        app.wait_for(lambda: self.text_of("[data-recap-title]") == "Beta launch sync", "the new title")
        listed = app.invoke("main", "get_meetings")["ok"]
        self.assertEqual([m["title"] for m in listed], ["Beta launch sync"])

        self.click_menu("Delete meeting")
        self.wait_css("[data-confirm-delete]", "the delete question")
        self.css('[data-action="confirm-delete"]')[0].click()
        self.wait_css('[data-meetings="empty"]', "the empty list")
        self.assertEqual(app.invoke("main", "get_meetings")["ok"], [])
        self.assertFalse(os.path.exists(os.path.join(self.meetings_dir, f"{meeting_id}.json")))

    def test_2_losing_the_output_device_keeps_the_recording_and_says_why(self):
        app = self.app
        sink = OutputSink(f"qbk_meeting_lost_{os.getpid()}")
        try:
            self.wait_css('nav [data-view="quorvel"]', "the meetings entry").click()
            if self.css('[data-action="recap-back"]'):
                self.css('[data-action="recap-back"]')[0].click()
            self.wait_css('[data-action="start-meeting"]', "the record button").click()
            self.wait_css('[data-view="capture"]', "the capture view", 40)
            player = subprocess.Popen(["paplay", f"--device={sink.name}", self.clip])
            # A fresh null sink may hold its first block back for up to two
            # seconds: the device goes once the system track holds sound.
            def system_track_has_sound():
                return [f for f in os.listdir(self.meetings_dir) if f.endswith(".wav") and not f.startswith("candidate-")
                        and os.path.getsize(os.path.join(self.meetings_dir, f)) > 44]
            wait_until(system_track_has_sound, "sound in the system track", 20)
            sink.unload()
            player.wait(timeout=30)
            banner = self.wait_css("[data-meeting-error]", "the error", 20)
            self.assertIn("System audio device stopped responding. Reconnect it and retry: ", banner.text)
            self.wait_css('[data-view="list"]', "the list again")
            # Nothing was transcribed; the system track stays for recovery...
            wavs = [f for f in os.listdir(self.meetings_dir) if f.endswith(".wav") and not f.startswith("candidate-")]
            self.assertEqual(len(wavs), 1, os.listdir(self.meetings_dir))
            self.assertGreater(os.path.getsize(os.path.join(self.meetings_dir, wavs[0])), 44)
            # ...and is in the library at once, not transcribed, with the reason.
            kept_id = wavs[0][:-4]
            listed = app.invoke("main", "get_meetings")["ok"]
            self.assertEqual([(m["meeting_id"], m.get("transcription_status")) for m in listed], [(kept_id, "not_transcribed")])
            self.assertIn("System audio device stopped responding", listed[0]["transcription_error"])
            record = app.invoke("main", "get_meeting", {"meetingId": kept_id})["ok"]
            self.assertTrue(os.path.basename(record.get("candidate_wav_path") or "").startswith("candidate-"), record)
            row = self.wait_css(f'[data-kept-recording="{kept_id}"]', "the kept recording in the list")
            self.assertIn("transcription failed", row.text)
            self.css("[data-meeting-error] button")[0].click()
            app.wait_for(lambda: not self.css("[data-meeting-error]"), "the error dismissed")
            # Deleting it takes its tracks away.
            self.css(f'[data-action="delete-recording"][data-meeting="{kept_id}"]')[0].click()
            self.wait_css("[data-confirm-delete]", "the delete question").find_element("css selector", '[data-action="confirm-delete"]').click()
            self.wait_css('[data-meetings="empty"]', "the empty list")
            app.wait_for(lambda: not [f for f in os.listdir(self.meetings_dir) if f.endswith(".wav")], "the tracks deleted", 10)
        finally:
            sink.close()


class KilledMeetingTest(unittest.TestCase):
    """Apps of its own (one session bus holds one running app): the class
    above has closed its app before these start."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-meetings-killed-")
        cls.standin = Standin("--fixed-transcript", SAID)
        add_user(cls.standin)
        cls.clip, cls.clip_seconds = speech_clip(cls.tmp, SAID)

    @classmethod
    def tearDownClass(cls):
        cls.standin.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_meeting_the_app_did_not_finish_is_kept_and_transcribed_later(self):
        home = tempfile.mkdtemp(prefix="qbk-meetings-home-")
        gate = Gate(urllib.parse.urlparse(self.standin.url).port)
        env = {**app_env(self.standin), "QUILLBROOK_BACKEND_URL": f"http://127.0.0.1:{gate.port}"}
        meetings_dir = os.path.join(home, "data", "Quillbrook", "meetings")
        sink = OutputSink(f"qbk_meeting_killed_{os.getpid()}")
        try:
            app = App(env=env, home=home)
            try:
                sign_in(app)
                css = lambda sel: app.window("main").find_elements("css selector", sel)  # noqa: E731
                app.wait_for(lambda: css('nav [data-view="quorvel"]'), "the meetings entry")
                css('nav [data-view="quorvel"]')[0].click()
                app.wait_for(lambda: css('[data-action="start-meeting"]'), "the record button")
                css('[data-action="start-meeting"]')[0].click()
                app.wait_for(lambda: css('[data-view="capture"]'), "the capture view", 40)
                players = [subprocess.Popen(["paplay", f"--device={dev}", self.clip]) for dev in (sink.name, MIC_SINK)]
                for p in players:
                    p.wait(timeout=60)
                # The kill comes once the system track's flushes hold over 2 s of sound.
                def system_track_secs():
                    sizes = [os.path.getsize(os.path.join(meetings_dir, f)) for f in os.listdir(meetings_dir)
                             if f.endswith(".wav") and not f.startswith("candidate-")]
                    return (max(sizes, default=44) - 44) / (16000 * 2)
                wait_until(lambda: system_track_secs() > 2.0, "over 2 s in the system track", 20)
                pid = app.app_pid()
                os.kill(pid, signal.SIGKILL)
                app.wait_for(lambda: process_gone(pid), "the app gone", 10)
            finally:
                app.close()
            tracks = sorted(f for f in os.listdir(meetings_dir) if f.endswith(".wav"))
            self.assertEqual(len(tracks), 2, tracks)
            meeting_id = [f for f in tracks if not f.startswith("candidate-")][0][:-4]
            self.assertFalse(os.path.exists(os.path.join(meetings_dir, f"{meeting_id}.json")))

            # The next start, without network.
            gate.shut()
            app = App(env=env, home=home)
            try:
                css = lambda sel: app.window("main").find_elements("css selector", sel)  # noqa: E731
                app.wait_for(lambda: css('[data-screen="workspace"]') or css('[data-page="sign-in"]'), "the first screen", 30)
                if not css('[data-screen="workspace"]'):
                    gate.open()  # signing in asks the backend for nothing, but the page may
                    sign_in(app)
                    gate.shut()
                skip_first_run_setup(app)
                kept = app.invoke("main", "get_meeting", {"meetingId": meeting_id})["ok"]
                self.assertEqual(kept["transcription_status"], "not_transcribed")
                self.assertGreater(kept["duration_secs"], 2.0)
                self.assertTrue(os.path.basename(kept["candidate_wav_path"]).startswith("candidate-"), kept)
                # Owner-only, the folder and every file in it.
                self.assertEqual(stat.S_IMODE(os.stat(meetings_dir).st_mode), 0o700)
                for f in os.listdir(meetings_dir):
                    self.assertEqual(stat.S_IMODE(os.lstat(os.path.join(meetings_dir, f)).st_mode), 0o600, f)

                css('nav [data-view="quorvel"]')[0].click()
                app.wait_for(lambda: css(f'[data-kept-recording="{meeting_id}"]'), "the kept recording in the list", 20)
                self.assertIn("not transcribed", css(f'[data-kept-recording="{meeting_id}"]')[0].text)
                button = lambda: css(f'[data-action="transcribe-meeting"][data-meeting="{meeting_id}"]')  # noqa: E731
                self.assertEqual(button()[0].text, "Transcribe")
                button()[0].click()
                app.wait_for(lambda: css("[data-meeting-error]"), "the failure", 60)
                self.assertIn("Could not connect to server", css("[data-meeting-error]")[0].text)
                app.wait_for(lambda: button() and button()[0].text == "Try again", "a way to try again", 20)
                for track in tracks:
                    self.assertTrue(os.path.exists(os.path.join(meetings_dir, track)), f"{track} stays")

                # The service is back: trying again transcribes it from its tracks.
                gate.open()
                button()[0].click()
                app.wait_for(lambda: css(f'[data-meeting-row="{meeting_id}"]') and not css(f'[data-kept-recording="{meeting_id}"]'),
                             "the transcribed meeting", 90)
                saved = app.invoke("main", "get_meeting", {"meetingId": meeting_id})["ok"]
                self.assertEqual(saved["title"], TITLE, saved)
                listed_title = lambda: app.run(  # noqa: E731
                    "main", "const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                    f'[data-meeting-row="{meeting_id}"] [data-meeting-title]')
                app.wait_for(lambda: listed_title() == TITLE, "the summary's title in the list", 30)
                self.assertNotIn("transcription_status", saved)
                self.assertTrue(saved["transcript"])
                app.wait_for(lambda: not [f for f in os.listdir(meetings_dir) if f.endswith(".wav")], "the tracks deleted", 20)
            finally:
                app.close()
        finally:
            sink.close()
            gate.shut()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
