"""The page bridge under load and under attack: large answers read many times
from several windows, calls from frames inside a page, and links that ask for
a new window."""
import base64
import datetime
import json
import os
import random
import re
import shutil
import stat
import struct
import tempfile
import time
import unittest

from qbk_e2e import App, SharedAppTest

REFUSED_CALLER = {"ok": False, "error": "This page may not call the application."}

# Calls `cmd` `count` times one after another inside the page and answers how
# many replies were whole (the same length as the first) and the first's size.
REPEAT = """
const [cmd, count, done] = arguments;
(async () => {
  let size = -1, whole = 0;
  for (let i = 0; i < count; i++) {
    const v = await window.__QBK_INTERNALS__.invoke(cmd, {});
    const n = JSON.stringify(v).length;
    if (size < 0) size = n;
    if (n === size) whole++;
  }
  return {whole, size};
})().then(done, (e) => done({error: String(e)}));"""


def settings_with_history(entries):
    now = datetime.datetime.now(datetime.timezone.utc)
    history = []
    for i in range(entries):
        t = (now - datetime.timedelta(seconds=i)).isoformat(timespec="seconds")
        history.append({"time": t, "display_time": "9:00 AM, Dec 1",
                        "text": f"Dictation {i}: please send the quarterly report to the design team before Friday. "
                                + "x" * 200})
    return {"hotkey": "F8", "history_days": 7, "last_email": "", "onboarding_complete": False,
            "launch_at_startup": False, "saved_access_token": "", "saved_refresh_token": "", "history": history}


class LargeAnswersTest(unittest.TestCase):
    def test_thousands_of_entries_read_hundreds_of_times_from_several_windows_and_a_multi_megabyte_answer(self):
        home = tempfile.mkdtemp(prefix="qbk-e2e-home-")
        try:
            folder = os.path.join(home, "data", "Quillbrook")
            os.makedirs(folder)
            path = os.path.join(folder, "config.json")
            with open(path, "w") as f:
                json.dump(settings_with_history(4000), f)
            os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)
            # The app starts with the big record and keeps answering.
            with App(home=home) as app:
                pid = app.app_pid()
                # Batches of 20 keep each script call well inside the client's time-out.
                for label, cmd in (("main", "get_history"), ("copilot", "load_config")) * 6:
                    got = app.window(label).execute_async_script(REPEAT, cmd, 20)
                    self.assertEqual(got.get("whole"), 20, (label, cmd, got))
                    self.assertGreater(got["size"], 1_000_000, (label, cmd))
                # Answers of several megabytes, read again from both windows: 70
                # entries of 60,000 characters (an entry holds at most 64 KiB).
                for _ in range(70):
                    self.assertEqual(app.invoke("main", "append_history", {"text": "y" * 60_000}), {"ok": None})
                for label, cmd in (("main", "get_history"), ("copilot", "load_config")):
                    got = app.window(label).execute_async_script(REPEAT, cmd, 5)
                    self.assertEqual(got.get("whole"), 5, (label, cmd, got))
                    self.assertGreater(got["size"], 5_000_000, (label, cmd))
                # Still the same process, still answering.
                self.assertEqual(app.app_pid(), pid)
                self.assertIn("ok", app.invoke("main", "plugin:app|version"))
        finally:
            shutil.rmtree(home, ignore_errors=True)


def wav_16k_mono(samples):
    return (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + struct.pack("<I", len(samples)) + samples)


class ClipsAnswerTest(SharedAppTest):
    """The voice clips of a meeting: megabytes of Base64 that the page fetches
    apart from its hand-off, and that its caller gets whole, as declared."""

    MEETING = "6f1c3a52-8d0e-4c55-9a51-2b7f7c1d0e11"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 150 s of noise that differs everywhere, so any piece out of place shows.
        cls.samples = random.Random(7).randbytes(150 * 16000 * 2)
        folder = os.path.join(cls.app.env["XDG_DATA_HOME"], "Quillbrook", "meetings")
        os.makedirs(folder, exist_ok=True)
        cls.track = os.path.join(folder, cls.MEETING + ".wav")
        with open(cls.track, "wb") as f:
            f.write(wav_16k_mono(cls.samples))
        # Speaker 0 talks 70 s and speaker 1 the next 70 s (each clip takes its
        # first 60 s); speaker 2's one second is too short for a clip.
        cls.args = {"wavPath": cls.track, "utterances": [
            {"speaker": 0, "text": "a", "start": 0, "end": 70},
            {"speaker": 1, "text": "b", "start": 70, "end": 140},
            {"speaker": 2, "text": "c", "start": 140, "end": 141}]}
        minute = 60 * 16000 * 2
        cls.expected = [
            {"speaker_id": 0, "audio_b64": base64.b64encode(wav_16k_mono(cls.samples[:minute])).decode()},
            {"speaker_id": 1, "audio_b64": base64.b64encode(wav_16k_mono(cls.samples[70 * 32000:70 * 32000 + minute])).decode()}]

    def fetch(self, label, url):
        return self.app.window(label).execute_async_script(
            """const [url, done] = arguments;
               fetch(url).then(async (r) => done({status: r.status, text: r.ok ? await r.text() : ''}),
                               (e) => done({status: 0, text: String(e)}));""", url)

    def test_the_caller_gets_every_clip_whole_in_the_declared_shape(self):
        # Twice: each answer's texts are held and fetched on their own.
        for attempt in range(2):
            got = self.app.invoke("main", "extract_speaker_clips", self.args)
            self.assertIn("ok", got, (attempt, str(got)[:300]))
            # Compared whole: the same list, keys and texts as the command declares.
            self.assertEqual([sorted(c) for c in got["ok"]], [["audio_b64", "speaker_id"]] * 2, attempt)
            self.assertTrue(got["ok"] == self.expected, attempt)

    def test_the_texts_wait_apart_for_the_asking_window_once(self):
        reply = self.app.post_raw("main", {"kind": "invoke", "cmd": "extract_speaker_clips", "args": self.args})
        self.assertIs(reply.get("ok"), True, str(reply)[:300])
        # The answer itself carries only where the texts are, in pieces.
        self.assertEqual(reply["value"], [{"speaker_id": 0, "audio_b64": ""}, {"speaker_id": 1, "audio_b64": ""}])
        places = [p["at"] for p in reply["parcels"]]
        self.assertEqual(sorted({json.dumps(at) for at in places}), ['[0, "audio_b64"]', '[1, "audio_b64"]'])
        self.assertEqual(places, sorted(places, key=lambda at: at[0]), "each text's pieces follow each other")
        urls = [p["url"] for p in reply["parcels"]]
        self.assertEqual(len(set(urls)), len(urls))
        # Another window never gets them; the asking one gets each once.
        self.assertEqual(self.fetch("copilot", urls[0])["status"], 404)
        texts = ["", ""]
        for place, url in zip(places, urls):
            got = self.fetch("main", url)
            self.assertEqual(got["status"], 200, got["text"][:200])
            texts[place[0]] += got["text"]
            self.assertEqual(self.fetch("main", url)["status"], 404)
        self.assertTrue(texts == [clip["audio_b64"] for clip in self.expected])
        # A name never held is no file of the pages either.
        self.assertEqual(self.fetch("main", "/.held/0123456789abcdef0123456789abcdef")["status"], 404)

    def test_a_new_document_drops_what_its_window_held(self):
        reply = self.app.post_raw("main", {"kind": "invoke", "cmd": "extract_speaker_clips", "args": self.args})
        self.assertIs(reply.get("ok"), True, str(reply)[:300])
        self.app.run("main", "window.__before_reload = true; location.reload();")
        self.app.wait_for(lambda: self.app.run(
            "main", "return !window.__before_reload && document.readyState === 'complete' && !!window.__QBK_INTERNALS__;"),
            "main's page again")
        self.assertEqual(self.fetch("main", reply["parcels"][0]["url"])["status"], 404)


# Sends `count` events from the page, a pause every 20 so that they go over
# in many hand-offs, then the end mark.
FAN_OUT = """
const [count, done] = arguments;
const q = window.__QBK_INTERNALS__;
(async () => {
  for (let n = 0; n < count; n++) {
    q.emit('qbk-fan-out', {level: 0.25, n});
    if (n % 20 === 19) await new Promise((r) => setTimeout(r, 2));
  }
  q.emit('qbk-fan-out-end', null);
})().then(() => done(true));"""


class HandOffListsTest(unittest.TestCase):
    def test_each_windows_hand_off_is_let_go_once_its_page_took_it(self):
        # The timing log says how many hand-off lists the engine still holds.
        with App(env={"QUILLBROOK_HAND_OFF_TIMING": "1"}) as app:
            app.invoke("main", "show_copilot_window")
            app.window("copilot")
            clones = [app.invoke("copilot", "spawn_copilot_clone", {})["ok"] for _ in range(2)]
            windows = ["main", "copilot", *clones]
            for label in windows:
                app.record(label, "qbk-fan-out-end")
            app.window("main").execute_async_script(FAN_OUT, 3000)
            for label in windows:
                app.wait_for(lambda: app.recorded(label), f"the end of the events in {label}", 60)
            log = os.path.join(app.env["XDG_DATA_HOME"], "Quillbrook", "debug.log")
            lines = app.wait_for(lambda: [l for l in open(log, errors="replace") if "[hand-off]" in l], "hand-offs logged")
            self.assertGreater(len(lines), 500, "the events went over in many hand-offs")
            # One more, after every page took the rest: only what is out now is held.
            app.run("main", "window.__QBK_INTERNALS__.emit('qbk-fan-out-end', null);")
            app.wait_for(lambda: len([l for l in open(log, errors="replace") if "[hand-off]" in l]) >= len(lines) + len(windows),
                         "the last hand-offs logged")
            last = [l for l in open(log, errors="replace") if "[hand-off]" in l][-1]
            held = int(re.search(r"lists_held=(\d+)", last).group(1))
            self.assertLessEqual(held, 4 * len(windows), last)


class FramesTest(SharedAppTest):

    def post_directly(self, message):
        return self.app.driver.execute_async_script(
            """const [message, done] = arguments;
               window.webkit.messageHandlers.qbk.postMessage(message).then(done, (e) => done({thrown: String(e)}));""",
            message)

    def test_only_the_top_frame_of_our_page_may_call(self):
        app = self.app
        driver = app.window("main")
        driver.execute_script("""
            const f = document.createElement('iframe');
            f.id = 'e2e-frame';
            f.srcdoc = '<p>inside</p>';
            document.body.appendChild(f);""")
        app.wait_for(lambda: driver.execute_script(
            "const f = document.getElementById('e2e-frame');"
            "return !!(f && f.contentDocument && f.contentDocument.readyState === 'complete');"), "the frame")
        driver.switch_to.frame(driver.find_element("id", "e2e-frame"))
        try:
            self.assertFalse(driver.execute_script("return !!window.__QBK_INTERNALS__;"))
            self.assertTrue(driver.execute_script("return !!(window.webkit && window.webkit.messageHandlers.qbk);"))
            for message in ({"kind": "invoke", "cmd": "plugin:app|version", "args": {}},
                            {"kind": "invoke", "cmd": "get_history", "args": {}, "frame": "0" * 32},
                            {"kind": "emit", "event": "e2e-from-frame", "payload": None},
                            {"kind": "ready"}):
                self.assertEqual(self.post_directly(message), REFUSED_CALLER, message)
        finally:
            driver.switch_to.default_content()
        # The page itself must go through its bridge, which adds the key.
        self.assertEqual(self.post_directly({"kind": "invoke", "cmd": "plugin:app|version", "args": {}}),
                         REFUSED_CALLER)
        self.assertEqual(app.invoke("main", "plugin:app|version").keys(), {"ok"})
        driver.execute_script("document.getElementById('e2e-frame').remove();")


# A desktop handler for web and mail links that writes each address it gets to a file.
HANDLER = """[Desktop Entry]
Type=Application
Name=E2E link recorder
Exec={script} %u
MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;
NoDisplay=true
"""


class LinksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="qbk-e2e-home-")
        cls.opened = os.path.join(cls.home, "opened.txt")
        script = os.path.join(cls.home, "record-link.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{cls.opened}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(cls.home, "data", "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "qbk-e2e-links.desktop"), "w") as f:
            f.write(HANDLER.format(script=script))
        os.makedirs(os.path.join(cls.home, "config"))
        with open(os.path.join(cls.home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=qbk-e2e-links.desktop\n" for s in ("https", "http", "mailto")))
        cls.app = App(home=cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def opened_links(self):
        try:
            with open(self.opened) as f:
                return f.read().split()
        except OSError:
            return []

    def click_link(self, label, href):
        driver = self.app.window(label)
        driver.execute_script("""
            const a = document.createElement('a');
            a.id = 'e2e-link'; a.href = arguments[0]; a.target = '_blank'; a.textContent = 'e2e link';
            Object.assign(a.style, {position: 'fixed', left: '0', top: '0', width: '200px', height: '40px',
                                    display: 'block', zIndex: '2147483647', background: 'white'});
            document.body.appendChild(a);""", href)
        try:
            driver.find_element("id", "e2e-link").click()
        finally:
            driver.execute_script("document.getElementById('e2e-link').remove();")

    def test_new_window_links_open_from_every_window_under_the_opener_rule(self):
        app = self.app
        app.invoke("main", "plugin:window|show")
        self.assertEqual(app.invoke("copilot", "plugin:window|set_position", {"x": 40, "y": 40}), {"ok": None})
        self.assertEqual(app.invoke("copilot", "plugin:window|show"), {"ok": None})
        app.wait_for(lambda: app.invoke("copilot", "plugin:window|is_visible") == {"ok": True}, "copilot shown")
        # Refused: a host outside the web site, a plain-http page of the site, a stranger's mail.
        self.click_link("main", "https://evil.test/x")
        self.click_link("main", "http://www.quillbrook.invalid/plain")
        self.click_link("copilot", "mailto:someone@evil.test")
        # Opened: the web site, from main and from the copilot window.
        self.click_link("main", "https://www.quillbrook.invalid/from-main")
        self.click_link("copilot", "https://quillbrook.invalid/from-copilot")
        app.wait_for(lambda: len(self.opened_links()) >= 2, "both site links opened", timeout=20)
        time.sleep(1.0)  # no third link within 1 s
        self.assertEqual(sorted(self.opened_links()),
                         ["https://quillbrook.invalid/from-copilot", "https://www.quillbrook.invalid/from-main"])
        # The opener's open_url follows the same rule.
        self.assertEqual(app.invoke("main", "plugin:opener|open_url", {"url": "https://evil.test/"}),
                         {"error": "Not allowed to open this URL"})
        self.assertEqual(app.invoke("main", "plugin:opener|open_url", {"url": "mailto:support@quillbrook.app"}),
                         {"ok": None})
        app.wait_for(lambda: "mailto:support@quillbrook.app" in self.opened_links(), "the support mail opened")
        app.invoke("copilot", "plugin:window|hide")


if __name__ == "__main__":
    unittest.main()
