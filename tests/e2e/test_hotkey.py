"""Dictation's native half in the running app: holding F8 (typed through
XTest by xdotool, as a user's keyboard or a remote desktop would) gives
"recording-started" and "recording-stopped" with the overlay shown at the
bottom centre, and paste_text lands in a GTK entry of another program. On a
French layout the dictation key chosen in the settings is the key pressed."""
import os
import re
import select
import subprocess
import time
import unittest

from qbk_e2e import App
from test_dictation import Standin, add_user, app_env, sign_in

TARGET = os.path.join(os.path.dirname(os.environ["QBK_APP"]), "tests", "paste_target")


def overlay_geometry():
    out = subprocess.run(["xwininfo", "-name", "Quillbrook Overlay"], capture_output=True, text=True).stdout
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", out)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", out)
    viewable = "IsViewable" in out
    return (int(x.group(1)), int(y.group(1)), viewable) if x and y else None


def overlay_size():
    out = subprocess.run(["xwininfo", "-name", "Quillbrook Overlay"], capture_output=True, text=True).stdout
    w = re.search(r"Width:\s+(\d+)", out)
    h = re.search(r"Height:\s+(\d+)", out)
    return (int(w.group(1)), int(h.group(1))) if w and h else None


def pill_overflow(app, state):
    """Shows `state` in the overlay's pill and answers where the pill's box
    leaves the page's area: [] when it lies inside."""
    app.invoke("main", "notify_overlay", {"state": state})
    app.wait_for(lambda: app.run("overlay", "return document.querySelector('.qbk-pill')?.dataset.overlayState;")
                 == state, f"the pill showing {state}")
    return app.run("overlay", """const r = document.querySelector('.qbk-pill').getBoundingClientRect();
        return [r.left < 0 && 'left', r.top < 0 && 'top', r.right > innerWidth && 'right',
                r.bottom > innerHeight && 'bottom'].filter(Boolean);""")


def read_lines(proc, timeout):
    """Lines the target printed within timeout."""
    lines, deadline, buf = [], time.time() + timeout, b""
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        buf += chunk
        *done, buf = buf.split(b"\n")
        lines += [d.decode() for d in done]
    return lines


class HotkeyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.app.record("main", "recording-started", "recording-stopped", "overlay-state")

    def setUp(self):
        # Start from a hidden overlay, so showing it is this test's doing.
        self.app.invoke("main", "notify_overlay", {"state": "done"})
        self.app.wait_for(lambda: not (overlay_geometry() or (0, 0, False))[2], "the overlay hidden")
        self.app.run("main", "window.__e2e = [];")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_holding_f8_records_and_shows_the_overlay(self):
        app = self.app
        self.assertEqual(app.invoke("main", "get_hotkey"), {"ok": "F8"})
        subprocess.run(["xdotool", "keydown", "F8"], check=True)
        try:
            app.wait_for(lambda: any(e["event"] == "recording-started" for e in app.recorded("main")), "recording-started")
            # 1920 x 1080 screen at scale 1: centred, 80 px above the bottom edge.
            app.wait_for(lambda: overlay_geometry() == (852, 948, True), "the overlay at (852, 948)")
            time.sleep(0.3)  # a hold of that length
        finally:
            subprocess.run(["xdotool", "keyup", "F8"], check=True)
        app.wait_for(lambda: any(e["event"] == "recording-stopped" for e in app.recorded("main")), "recording-stopped")
        names = [e["event"] for e in app.recorded("main")]
        self.assertEqual(names.count("recording-started"), 1, names)
        self.assertEqual(names.count("recording-stopped"), 1, names)
        states = [e["payload"] for e in app.recorded("main") if e["event"] == "overlay-state"]
        self.assertEqual(states[:1], ["recording"], states)

    def test_the_pill_fits_its_window(self):
        subprocess.run(["xdotool", "keydown", "F8"], check=True)
        try:
            self.app.wait_for(lambda: overlay_geometry() == (852, 948, True), "the overlay shown")
            self.assertEqual(overlay_size(), (216, 52))
            for state in ("recording", "processing", "error"):
                with self.subTest(state=state):
                    self.assertEqual(pill_overflow(self.app, state), [])
        finally:
            subprocess.run(["xdotool", "keyup", "F8"], check=True)

    def test_a_dictation_into_another_program(self):
        app = self.app
        target = subprocess.Popen([TARGET, "--clipboard", "old text"], stdout=subprocess.PIPE)
        try:
            lines = []
            app.wait_for(lambda: lines.extend(read_lines(target, 0.2)) or any(l.startswith("window ") for l in lines),
                         "the paste target's window")
            xid = int(next(l for l in lines if l.startswith("window "))[len("window "):])
            active = lambda: int(subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                                text=True).stdout.strip() or 0)
            app.wait_for(lambda: active() == xid, "the target in front")

            subprocess.run(["xdotool", "keydown", "F8"], check=True)
            try:
                app.wait_for(lambda: overlay_geometry() == (852, 948, True), "the overlay shown")
                # Shown without taking the focus from the program being dictated into.
                self.assertEqual(active(), xid)
            finally:
                subprocess.run(["xdotool", "keyup", "F8"], check=True)
            app.wait_for(lambda: any(e["event"] == "recording-stopped" for e in app.recorded("main")), "recording-stopped")
            self.assertEqual(app.invoke("main", "get_last_foreground_app"), {"ok": "paste_target"})

            self.assertEqual(app.invoke("main", "restore_foreground_window"), {"ok": None})
            self.assertEqual(app.invoke("main", "paste_text", {"text": "dictated words"}), {"ok": None})
            self.assertIn("text dictated words", read_lines(target, 1.0))
            self.assertEqual(app.invoke("main", "send_undo_keystroke"), {"ok": None})
            self.assertIn("undo", read_lines(target, 1.0))
        finally:
            target.terminate()
            target.wait(timeout=5)
            target.stdout.close()

class TextScaleOverlayTest(unittest.TestCase):
    """At a text scale of 1.5 the page of the overlay is zoomed by 1.5: its
    window grows alike, so the pill lies whole inside it, still centred
    80 px above the bottom of the 1920 x 1080 screen."""

    def test_the_pill_fits_its_window_at_text_scale_one_and_a_half(self):
        with App(env={"GDK_DPI_SCALE": "1.5"}) as app:
            subprocess.run(["xdotool", "keydown", "F8"], check=True)
            try:
                app.wait_for(lambda: (overlay_geometry() or (0, 0, False))[2], "the overlay shown")
                for state in ("recording", "processing", "error"):
                    with self.subTest(state=state):
                        self.assertEqual(pill_overflow(app, state), [])
                self.assertEqual(overlay_geometry(), (798, 922, True))
                self.assertEqual(overlay_size(), (324, 78))
            finally:
                subprocess.run(["xdotool", "keyup", "F8"], check=True)


class LayoutHotkeyTest(unittest.TestCase):
    """The key chosen in the settings on a French layout (AZERTY: the A key
    sits where US keyboards have Q) is named, saved and grabbed as pressed."""

    @classmethod
    def setUpClass(cls):
        cls.standin = Standin()
        add_user(cls.standin)
        cls.app = App(env=app_env(cls.standin))

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    def tearDown(self):
        subprocess.run(["setxkbmap", "us"], check=True)

    def test_ctrl_a_on_a_french_layout_is_shown_saved_and_held_as_ctrl_a(self):
        app = self.app
        sign_in(app)
        css = lambda sel: app.window("main").find_elements("css selector", sel)  # noqa: E731
        css('#app-sidebar [data-view="settings"]')[0].click()
        app.wait_for(lambda: css('[data-action="change-key"]'), "the settings screen")
        css('[data-action="change-key"]')[0].click()
        app.wait_for(lambda: css('[data-part="hotkey-dialog"]'), "the hotkey dialog")

        subprocess.run(["setxkbmap", "fr"], check=True)
        subprocess.run(["xdotool", "windowactivate", "--sync", app.x_window("Quillbrook")], check=True, timeout=10)
        # xdotool types "a" with the key that types it now: AZERTY's A key.
        subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=10)
        caps = lambda: [k.text for k in css('[data-part="combo"] kbd')]  # noqa: E731
        app.wait_for(lambda: caps() == ["Ctrl", "A"], f"Ctrl A shown, have {caps()}")
        css('[data-action="save-hotkey"]')[0].click()
        app.wait_for(lambda: not css('[data-part="hotkey-dialog"]'), "the dialog closed after the save")
        self.assertEqual(app.invoke("main", "load_config")["ok"]["hotkey"], "Ctrl+A")
        self.assertEqual(app.invoke("main", "get_hotkey"), {"ok": "Ctrl+A"})

        app.record("main", "recording-started", "recording-stopped")
        subprocess.run(["xdotool", "keydown", "ctrl+a"], check=True)
        try:
            app.wait_for(lambda: any(e["event"] == "recording-started" for e in app.recorded("main")),
                         "recording-started by Ctrl+A")
        finally:
            subprocess.run(["xdotool", "keyup", "ctrl+a"], check=True)
        app.wait_for(lambda: any(e["event"] == "recording-stopped" for e in app.recorded("main")), "recording-stopped")


if __name__ == "__main__":
    unittest.main()
