"""The shell's window operations end to end: resize of `main`, the sign-in
hint's place, stealth in the taskbar, launch at login, a second start's
launch completed on `main`, `main`'s saved window state across a restart,
and the copilot window and the sign-in hint made on first use."""
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from qbk_e2e import APP, WINDOW_URLS, App, SharedAppTest, net_wm_state


def work_area():
    """The window manager's work area of the first desktop: (x, y, width, height)."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True, check=True,
                         timeout=10).stdout
    return tuple(int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])[:4])


def show_hint_and_expect(test, app, mouse, geometry):
    """Shows the sign-in hint with the mouse at `mouse` (X pixels) and checks
    its X geometry (x, y, width, height)."""
    subprocess.run(["xdotool", "mousemove", str(mouse[0]), str(mouse[1])], check=True, timeout=10)
    test.assertEqual(app.invoke("main", "show_oauth_hint_window"), {"ok": None})
    wid = app.wait_for(lambda: app.x_window("Quillbrook Sign-in"), "the hint shown")
    try:
        app.wait_for(lambda: app.x_geometry(wid) == geometry, f"the hint at {geometry}")
    except AssertionError:
        test.fail(f"the hint is at {app.x_geometry(wid)}")


class WindowsTest(SharedAppTest):

    def test_resize_main_window_sets_size_and_minimum_and_only_main_may_ask(self):
        app = self.app
        self.assertEqual(app.invoke("main", "resize_main_window", {"state": "onboarding", "width": 900.4,
                                                                   "height": 600.6}), {"ok": None})
        app.wait_for(lambda: app.invoke("main", "plugin:window|inner_size") == {"ok": {"width": 900, "height": 601}},
                     "main at 900 x 601")
        # The size asked for is also the smallest the window can be made.
        wid = app.x_window("Quillbrook")
        subprocess.run(["xdotool", "windowsize", wid, "500", "400"], check=True, timeout=10)
        time.sleep(0.5)  # the window never gets smaller within 0.5 s
        size = app.invoke("main", "plugin:window|inner_size")["ok"]
        self.assertGreaterEqual((size["width"], size["height"]), (900, 601))
        self.assertEqual(app.invoke("overlay", "resize_main_window", {"state": "x", "width": 300, "height": 300}),
                         {"error": "This action is not available from this window."})
        # The answer is the window work's own: a refused size reaches the page.
        self.assertEqual(app.invoke("main", "resize_main_window", {"state": "x", "width": 0, "height": 600}),
                         {"error": "set_min_size failed: invalid size 0x600"})
        size = app.invoke("main", "plugin:window|inner_size")["ok"]
        self.assertGreaterEqual((size["width"], size["height"]), (900, 601))

    def test_the_sign_in_hint_goes_to_the_monitor_under_the_mouse_and_parks_again(self):
        app = self.app
        # 1920 x 1080 at scale 1: right edge 20 px in, 8 % of the height down.
        show_hint_and_expect(self, app, (100, 100), (1580, 86, 320, 420))
        self.assertEqual(app.invoke("oauth_hint", "hide_oauth_hint_window"), {"ok": None})
        app.wait_for(lambda: app.x_window("Quillbrook Sign-in") is None, "the hint hidden")

    def test_stealth_mode_takes_main_off_the_taskbar_and_back(self):
        app = self.app
        wid = app.x_window("Quillbrook")
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", net_wm_state(wid))
        self.assertEqual(app.invoke("main", "set_stealth_mode", {"enabled": True}), {"ok": None})
        app.wait_for(lambda: "_NET_WM_STATE_SKIP_TASKBAR" in net_wm_state(wid), "main off the taskbar")
        self.assertEqual(app.invoke("main", "set_stealth_mode", {"enabled": False}), {"ok": None})
        app.wait_for(lambda: "_NET_WM_STATE_SKIP_TASKBAR" not in net_wm_state(wid), "main on the taskbar")

    def test_launch_at_login_is_an_autostart_entry(self):
        app = self.app
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "com.quillbrook.app.desktop")
        self.assertEqual(app.invoke("main", "plugin:autostart|enable"), {"ok": None})
        with open(entry) as f:
            text = f.read()
        self.assertIn(f"Exec={os.path.realpath(APP)}\n", text)
        # The desktop skips it once the program is gone, and shows its icon.
        self.assertIn(f"\nTryExec={os.path.realpath(APP)}\n", text)
        self.assertIn("\nIcon=com.quillbrook.app\n", text)
        valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
        self.assertEqual((valid.returncode, valid.stdout + valid.stderr), (0, ""))
        self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), {"ok": True})
        self.assertEqual(app.invoke("main", "plugin:autostart|disable"), {"ok": None})
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(app.invoke("main", "plugin:autostart|is_enabled"), {"ok": False})
        self.assertIn("not allowed", app.invoke("copilot", "plugin:autostart|enable")["error"])

    def test_a_second_start_brings_main_forward_and_completes_its_launch(self):
        """Started again from the menu while it runs, the program hands its
        launch's startup id to the running one, which completes the launch on
        `main`, shown or hidden in the tray: the desktop stops showing
        "Starting Quillbrook" at once instead of at its time-out."""
        app = self.app
        watch = subprocess.Popen([os.path.join(os.path.dirname(APP), "tests", "startup_watch")],
                                 stdout=subprocess.PIPE, text=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line.rstrip("\n")) for line in watch.stdout], daemon=True)
        reader.start()
        try:
            self.assertEqual(lines.get(timeout=10), "ready")
            for n, hidden in enumerate((False, True)):
                with self.subTest(hidden=hidden):
                    if hidden:
                        self.assertEqual(app.invoke("main", "plugin:window|hide"), {"ok": None})
                        app.wait_for(lambda: app.x_window("Quillbrook") is None, "main hidden")
                    startup_id = f"qbk-e2e-{os.getpid()}-{n}_TIME{int(time.monotonic() * 1000) & 0x7fffffff}"
                    second = subprocess.run([APP], env=dict(app.env, DESKTOP_STARTUP_ID=startup_id),
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(second.returncode, 0, second.stderr)
                    seen = []
                    deadline = time.time() + 10
                    # The value may be quoted (GDK quotes every value it sends).
                    while not {f"remove: ID={startup_id}", f'remove: ID="{startup_id}"'} & set(seen):
                        try:
                            seen.append(lines.get(timeout=max(0.1, deadline - time.time())))
                        except queue.Empty:
                            self.fail(f"the launch {startup_id} was not completed; seen: {seen}")
                    app.wait_for(lambda: app.x_window("Quillbrook"), "main shown")
        finally:
            watch.terminate()
            watch.wait(timeout=10)
            reader.join(timeout=10)
            watch.stdout.close()


class WindowStateTest(unittest.TestCase):
    def test_main_comes_back_where_it_was_left(self):
        home = tempfile.mkdtemp(prefix="qbk-e2e-home-")
        try:
            with App(home=home) as app:
                wid = app.x_window("Quillbrook")
                subprocess.run(["xdotool", "windowmove", wid, "130", "140"], check=True, timeout=10)
                subprocess.run(["xdotool", "windowsize", wid, "1000", "700"], check=True, timeout=10)
                state_file = os.path.join(home, "config", "Quillbrook", ".window-state.json")

                def saved():
                    try:
                        with open(state_file) as f:
                            return json.load(f)["main"]
                    except (OSError, ValueError, KeyError):
                        return None
                app.wait_for(lambda: (saved() or {}).get("width") == 1000 and saved().get("x") == 130,
                             "the state saved")
                self.assertEqual({k: saved()[k] for k in ("x", "y", "width", "height")},
                                 {"x": 130, "y": 140, "width": 1000, "height": 700})
            with App(home=home) as again:
                wid = again.x_window("Quillbrook")
                again.wait_for(lambda: again.x_geometry(wid) == (130, 140, 1000, 700), "main restored")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_main_comes_back_at_its_size_on_a_display_at_scale_two(self):
        # The X server counts physical pixels: at scale 2 the state file holds
        # those, and the window must come back covering the same ones (main's
        # least size, 720 x 520, is 1440 x 1040 of them).
        home = tempfile.mkdtemp(prefix="qbk-e2e-home-")
        env = {"GDK_SCALE": "2"}
        try:
            with App(home=home, env=env) as app:
                wid = app.x_window("Quillbrook")
                subprocess.run(["xdotool", "windowmove", wid, "100", "20"], check=True, timeout=10)
                subprocess.run(["xdotool", "windowsize", wid, "1700", "1060"], check=True, timeout=10)
                app.wait_for(lambda: app.x_geometry(wid) == (100, 20, 1700, 1060), f"main moved (at {app.x_geometry(wid)})")
                state_file = os.path.join(home, "config", "Quillbrook", ".window-state.json")

                def saved():
                    try:
                        with open(state_file) as f:
                            return json.load(f)["main"]
                    except (OSError, ValueError, KeyError):
                        return None
                app.wait_for(lambda: (saved() or {}).get("width") == 1700, "the state saved")
            with App(home=home, env=env) as again:
                wid = again.x_window("Quillbrook")
                try:
                    again.wait_for(lambda: again.x_geometry(wid) == (100, 20, 1700, 1060), "main restored")
                except AssertionError:
                    self.fail(f"main came back at {again.x_geometry(wid)}, not (100, 20, 1700, 1060)")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_every_window_keeps_its_state_not_only_main(self):
        home = tempfile.mkdtemp(prefix="qbk-e2e-home-")
        try:
            state_file = os.path.join(home, "config", "Quillbrook", ".window-state.json")

            def saved(label):
                try:
                    with open(state_file) as f:
                        return json.load(f)[label]
                except (OSError, ValueError, KeyError):
                    return None
            with App(home=home) as app:
                self.assertEqual(app.invoke("copilot", "plugin:window|set_position", {"x": 60, "y": 50}), {"ok": None})
                self.assertEqual(app.invoke("copilot", "plugin:window|show"), {"ok": None})
                self.assertEqual(app.invoke("copilot", "plugin:window|set_size", {"width": 900, "height": 560}),
                                 {"ok": None})
                app.wait_for(lambda: (saved("copilot") or {}).get("width") == 900, "the copilot's state saved")
                self.assertEqual(saved("copilot")["height"], 560)
            with App(home=home) as again:
                # Created hidden and parked as always, with the size it was left at.
                self.assertEqual(again.invoke("copilot", "plugin:window|is_visible"), {"ok": False})
                self.assertEqual(again.invoke("copilot", "plugin:window|inner_size"),
                                 {"ok": {"width": 900, "height": 560}})
        finally:
            shutil.rmtree(home, ignore_errors=True)


class OnFirstUseTest(unittest.TestCase):
    def test_the_copilot_and_the_sign_in_hint_are_made_once_when_first_shown(self):
        """A start makes `main` and the overlay only. The copilot window and
        the sign-in hint are made the first time they are shown, once: the
        copilot with the taskbar state stealth set before, and the meeting
        context sent right after it was made reaches its new page."""
        with App() as app:
            def windows():
                return sorted(label for url in app.page_urls().values()
                              for label, matches in WINDOW_URLS.items() if matches(url))
            app.window("main")
            self.assertEqual(windows(), ["main", "overlay"])
            # Hiding what was never made succeeds, as for a hidden window, and makes nothing.
            for cmd in ("hide_copilot_window", "hide_oauth_hint_window"):
                with self.subTest(cmd=cmd):
                    self.assertEqual(app.invoke("main", cmd), {"ok": None})
            self.assertEqual(windows(), ["main", "overlay"])

            self.assertEqual(app.invoke("main", "set_stealth_mode", {"enabled": True}), {"ok": None})
            self.assertEqual(app.invoke("main", "open_meeting_copilot", {"meetingContext": "Weekly sync"}),
                             {"ok": None})
            app.wait_for(lambda: "copilot" in windows(), "the copilot page")
            app.wait_for(lambda: app.run("copilot", """const p = document.querySelector('[data-page=copilot]');
                                                       return p ? p.dataset.mode : null;""") == "meeting",
                         "meeting-copilot-init in the new copilot page")
            wid = app.wait_for(lambda: app.x_window("Quillbrook Copilot"), "the copilot window shown")
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", net_wm_state(wid))
            # Hidden and shown again: the same window and page.
            self.assertEqual(app.invoke("main", "hide_copilot_window"), {"ok": None})
            app.wait_for(lambda: app.x_window("Quillbrook Copilot") is None, "the copilot window hidden")
            self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})
            self.assertEqual(app.wait_for(lambda: app.x_window("Quillbrook Copilot"), "the copilot shown again"), wid)
            self.assertEqual(app.run("copilot", "return document.querySelector('[data-page=copilot]').dataset.mode;"),
                             "meeting")

            show_hint_and_expect(self, app, (100, 100), (1580, 86, 320, 420))
            app.wait_for(lambda: app.run("oauth_hint", "return document.querySelector('[data-page]')?.dataset.page;")
                         == "oauth-hint", "the sign-in hint's page")
            self.assertEqual(app.invoke("main", "hide_oauth_hint_window"), {"ok": None})
            app.wait_for(lambda: app.x_window("Quillbrook Sign-in") is None, "the hint hidden")
            show_hint_and_expect(self, app, (100, 100), (1580, 86, 320, 420))
            self.assertEqual(windows(), ["copilot", "main", "oauth_hint", "overlay"])
            self.assertEqual(len(app.driver.window_handles), 4)


class ScaledDisplayTest(unittest.TestCase):
    """One app at window scale 2 on the 1920 x 1080 screen."""

    @classmethod
    def setUpClass(cls):
        cls.app = App(env={"GDK_SCALE": "2"})

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_the_sign_in_hint_lands_on_the_monitor_at_scale_two(self):
        # GTK places windows in logical pixels; the hint's place is reckoned
        # in physical ones (1920 x 1080 at scale 2: a 640 x 840 hint, 40 px in).
        show_hint_and_expect(self, self.app, (1800, 1000), (1240, 86, 640, 840))

    def test_the_copilot_maximized_and_restored_comes_back_at_its_size_at_scale_two(self):
        # The page keeps the window's place and size from the shell's outer
        # position and size and fills the monitor's work area: all three
        # answer in physical pixels, which the page turns into logical ones.
        app = self.app
        self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})
        wid = app.wait_for(lambda: app.x_window("Quillbrook Copilot"), "the copilot window shown")
        self.addCleanup(lambda: app.invoke("main", "hide_copilot_window"))
        # Logical pixels in: a 400 x 300 window at (100, 80) covers 800 x 600 at (200, 160).
        self.assertEqual(app.invoke("copilot", "plugin:window|set_size", {"width": 400, "height": 300}), {"ok": None})
        self.assertEqual(app.invoke("copilot", "plugin:window|set_position", {"x": 100, "y": 80}), {"ok": None})
        before = (200, 160, 800, 600)
        app.wait_for(lambda: app.x_geometry(wid) == before, f"the copilot at {before}")

        area = work_area()
        for step, want in (("maximize", area), ("restore", before)):
            with self.subTest(step=step):
                css = lambda sel: app.window("copilot").find_elements("css selector", sel)  # noqa: E731
                if not css("[data-display-popover]"):
                    css('button[aria-label="Display options"]')[0].click()
                app.wait_for(lambda: css('[data-display-popover] [data-action="maximize"]'), "the Display menu")
                css('[data-display-popover] [data-action="maximize"]')[0].click()
                try:
                    app.wait_for(lambda: app.x_geometry(wid) == want, f"the copilot at {want}")
                except AssertionError:
                    self.fail(f"the copilot is at {app.x_geometry(wid)}, not {want}")
        self.assertEqual(app.invoke("copilot", "plugin:window|outer_size"), {"ok": {"width": 800, "height": 600}})
        self.assertEqual(app.invoke("copilot", "plugin:window|outer_position"), {"ok": {"x": before[0], "y": before[1]}})


if __name__ == "__main__":
    unittest.main()
