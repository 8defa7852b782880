"""The app's way out and its first start, on the real binary: "Quit Quillbrook"
from the tray, SIGTERM (a session logout) and SIGINT end it with status 0 and
leave config.json and the history whole; a quit during a meeting answer
waits for it within the exit's grace; a start with only the former
program folder present moves that folder over before anything else runs; a
start makes `main` and the overlay, the other windows come on first use."""
import datetime
import http.server
import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import dbus

from qbk_e2e import APP, WINDOW_URLS, App, wait_until

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
PYTHON = "/usr/bin/python3"  # the Debian one, which sees python3-dbusmock

# The driver starts this instead of the app, so the test learns the app's exit
# status (the driver reaps its child and tells nobody) and its standard error.
WRAPPER = """#!/bin/sh
"$QBK_E2E_REAL_APP" "$@" 2>"$QBK_E2E_DIR/stderr"
echo $? >"$QBK_E2E_DIR/status.tmp" && mv "$QBK_E2E_DIR/status.tmp" "$QBK_E2E_DIR/status"
"""


class TrayHost:
    """A private session bus with a StatusNotifierWatcher stand-in: the app's
    tray registers there, its single-instance name is its own, and the test
    clicks menu entries as a tray host would."""

    def __init__(self, log_dir):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.watcher = subprocess.Popen(
            [PYTHON, "-m", "dbusmock", "--template", os.path.join(SUPPORT, "status_notifier_watcher.py"),
             "-l", os.path.join(log_dir, "watcher.log")], env=env, stdout=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.address)
        wait_until(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), "the watcher stand-in", 20)

    def items(self):
        props = dbus.Interface(self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"),
                               "org.freedesktop.DBus.Properties")
        return [str(i) for i in props.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")]

    def click(self, item, label):
        subprocess.run([PYTHON, os.path.join(SUPPORT, "sni_probe.py"), self.address, item, label], check=True,
                       capture_output=True, timeout=20)

    def close(self):
        self.bus.close()
        self.daemon.stdout.close()
        for p in (self.watcher, self.daemon):
            p.terminate()
            p.wait(timeout=10)


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def descendants(pid):
    out = []
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        out += [int(child)] + descendants(int(child))
    return out


def history_entry(minutes_ago, n):
    t = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=minutes_ago)
    return {"time": t.strftime("%Y-%m-%dT%H:%M:%S+00:00"), "display_time": "9:41 AM, Jan 1",
            "text": f"seeded dictation {n}", "language": "en"}


def settings_with_history(count):
    return {"hotkey": "F8", "history_days": 30, "last_email": "e2e@example.test", "onboarding_complete": True,
            "launch_at_startup": False, "saved_access_token": "", "saved_refresh_token": "",
            "history": [history_entry(i, i) for i in range(count)]}


class Run:
    """One start of the real app under the driver, with the tray host and a
    home of its own; `status()` is the app's exit status once it ended."""

    def __init__(self, home, env=None):
        self.dir = tempfile.mkdtemp(prefix="qbk-life-")
        self.tray = TrayHost(self.dir)
        wrapper = os.path.join(self.dir, "app.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        self.home = home
        try:
            self.app = App(home=home, binary=wrapper, env={
                "DBUS_SESSION_BUS_ADDRESS": self.tray.address, "QBK_E2E_REAL_APP": os.path.abspath(APP),
                "QBK_E2E_DIR": self.dir, "NO_AT_BRIDGE": "1", **(env or {})})
        except BaseException:
            self.tray.close()
            raise

    def program_dir(self):
        return os.path.join(self.home, "data", "Quillbrook")

    def tray_item(self):
        return wait_until(lambda: self.tray.items(), "the tray's registration", 20)[-1]

    def app_pid(self):
        for pid in descendants(self.app.proc.pid):
            try:
                if os.path.samefile(os.readlink(f"/proc/{pid}/exe"), APP):
                    return pid
            except OSError:
                pass
        return None

    def status(self, timeout=30):
        path = os.path.join(self.dir, "status")
        wait_until(lambda: os.path.exists(path), "the app to end", timeout)
        with open(path) as f:
            return int(f.read())

    def stderr(self):
        with open(os.path.join(self.dir, "stderr"), errors="replace") as f:
            return f.read()

    def close(self):
        self.app.close()
        self.tray.close()


class Tricklers:
    """Connections to a local port that send a request one byte a second."""

    def __init__(self, port, count):
        self.socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._trickle, daemon=True)
        self.thread.start()

    def _trickle(self):
        for byte in b"GET /cb HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 200:
            for s in self.socks:
                try:
                    s.send(bytes([byte]))
                except OSError:
                    pass
            if self.done.wait(1):
                return

    def close(self):
        self.done.set()
        self.thread.join()
        for s in self.socks:
            s.close()


class SlowAnswers:
    """The backend's meeting answers on a local port: every POST
    /api/meeting/answer is refused with 500 after `delay` seconds."""

    def __init__(self, delay):
        outer = self
        self.asked = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                outer.asked.set()
                time.sleep(delay)  # a backend that answers late: what is tested
                body = b'{"error":"busy"}'
                self.send_response(500)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class LifecycleTest(unittest.TestCase):
    def start(self, home=None, env=None):
        home = home or tempfile.mkdtemp(prefix="qbk-life-home-")
        run = Run(home, env)
        self.addCleanup(run.close)
        return run

    def write_settings(self, folder, settings):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump(settings, f, indent=2)

    def appends_in_flight(self, run, count):
        """Starts `count` history appends from the page without waiting for
        them; returns the texts acknowledged once a few have been."""
        app = run.app
        app.run("main", """const n = arguments[0]; window.__acks = [];
            for (let i = 0; i < n; i++) {
              const text = 'appended ' + i;
              window.__QBK_INTERNALS__.invoke('append_history', {text}).then(() => window.__acks.push(text), () => {});
            }""", count)

        def some_acknowledged():
            acks = app.run("main", "return window.__acks;")
            return acks if len(acks) >= 5 else None
        return app.wait_for(some_acknowledged, "the first acknowledged appends")

    def assert_ended_cleanly(self, run, seeded, acknowledged):
        self.assertEqual(run.status(), 0, run.stderr()[-3000:])
        self.assertNotIn("terminate called", run.stderr())
        folder = run.program_dir()
        with open(os.path.join(folder, "config.json")) as f:
            settings = json.load(f)  # whole: it parses
        texts = [e["text"] for e in settings["history"]]
        for entry in seeded:
            self.assertIn(entry["text"], texts)
        for text in acknowledged:
            self.assertIn(text, texts)
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [], "a save left half-done")

    def test_a_plain_start_registers_the_tray_before_building_main(self):
        """Started as the user starts it (no driver), the tray is taken by the
        host before `main` and its web context are built: the watcher logs
        the registration before the app logs the steps that follow `main`."""
        d = tempfile.mkdtemp(prefix="qbk-life-plain-")
        tray = TrayHost(d)
        self.addCleanup(tray.close)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=tray.address, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(d, "config"), XDG_DATA_HOME=os.path.join(d, "data"),
                   XDG_CACHE_HOME=os.path.join(d, "cache"))
        env.pop("QUILLBROOK_AUTOMATION", None)
        with open(os.path.join(d, "stderr"), "wb") as err:
            proc = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            wait_until(lambda: tray.items(), "the tray's registration", 20)
            wait_until(lambda: "raw key hook" in read_text(os.path.join(d, "stderr")), "the hotkey setup after `main`", 20)
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(timeout=20), 0)
        with open(os.path.join(d, "watcher.log"), errors="replace") as f:
            registered = min(float(line.split()[0]) for line in f if "StatusNotifierItemRegistered" in line)
        with open(os.path.join(d, "stderr"), errors="replace") as f:
            line = next(x for x in f if "raw key hook" in x)
        after_main = datetime.datetime.strptime(line[1:24], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        self.assertLess(registered, after_main, line)

    def test_the_overlay_starts_loading_after_main_ran_its_page_and_nothing_else_follows(self):
        """The overlay's page shares `main`'s web process: it starts loading
        only once `main`'s page has run its scripts. Times are the overlay's
        navigation start and `main`'s DOMContentLoaded, wall clock. The
        copilot window and the sign-in hint are not made at start."""
        run = self.start()
        app = run.app
        app.window("main")
        main = app.wait_for(lambda: app.driver.execute_script("""
            const n = performance.getEntriesByType('navigation')[0];
            return n && n.domContentLoadedEventEnd > 0
              ? {origin: performance.timeOrigin, scripts_ran: performance.timeOrigin + n.domContentLoadedEventEnd}
              : null;"""), "main's page", 30)
        self.assertGreater(app.run("overlay", "return performance.timeOrigin;"), main["scripts_ran"])
        time.sleep(1.0)  # the setup windows were made once `main` said ready; nothing else follows
        windows = sorted(label for url in app.page_urls().values()
                         for label, matches in WINDOW_URLS.items() if matches(url))
        self.assertEqual(windows, ["main", "overlay"])

    def test_quit_from_the_tray_ends_with_status_0_and_keeps_every_saved_entry(self):
        home = tempfile.mkdtemp(prefix="qbk-life-home-")
        settings = settings_with_history(200)
        self.write_settings(os.path.join(home, "data", "Quillbrook"), settings)
        run = self.start(home)
        item = run.tray_item()
        acknowledged = self.appends_in_flight(run, 60)
        run.tray.click(item, "Quit Quillbrook")
        self.assert_ended_cleanly(run, settings["history"], acknowledged)

    def test_sigterm_and_sigint_end_the_app_like_quit(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                home = tempfile.mkdtemp(prefix="qbk-life-home-")
                settings = settings_with_history(200)
                self.write_settings(os.path.join(home, "data", "Quillbrook"), settings)
                run = self.start(home)
                run.tray_item()
                acknowledged = self.appends_in_flight(run, 60)
                pid = run.app_pid()
                self.assertIsNotNone(pid)
                os.kill(pid, sig)
                self.assert_ended_cleanly(run, settings["history"], acknowledged)
                self.assertIn(f"[shell] {sig.name} received, quitting", run.stderr())

    def test_sigterm_ends_the_app_promptly_whatever_clients_hold_the_sign_in_listeners(self):
        """Clients of the sign-in listener (any process can connect) must not
        hold up the exit: neither on a cancelled listener still shutting down
        nor on the pending one."""
        run = self.start()
        run.tray_item()
        cancelled = run.app.invoke("main", "start_oauth_loopback")["ok"]["port"]
        held = Tricklers(cancelled, 10)
        self.addCleanup(held.close)
        self.assertEqual(run.app.invoke("main", "cancel_oauth_loopback"), {"ok": None})
        pending = run.app.invoke("main", "start_oauth_loopback")["ok"]["port"]
        holding = Tricklers(pending, 10)
        self.addCleanup(holding.close)
        time.sleep(1.5)  # the clients hold both listeners mid-request for a while
        pid = run.app_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGTERM)
        asked = time.monotonic()
        self.assertEqual(run.status(timeout=60), 0, run.stderr()[-3000:])
        took = time.monotonic() - asked
        self.assertLess(took, 2, run.stderr()[-3000:])
        self.assertIn(f"[oauth-loopback] server on port {pending} shut down", run.stderr())

    def test_a_quit_during_a_meeting_answer_waits_for_it_within_the_grace_and_ends_cleanly(self):
        """The answer's thread is the meeting's: the exit waits for it (up to
        its grace) before the windows and the process's state go, so an
        answer that ends meanwhile still ends whole: its failure is logged,
        and the app ends with status 0."""
        backend = SlowAnswers(delay=1)
        self.addCleanup(backend.close)
        run = self.start(env={"QUILLBROOK_BACKEND_URL": backend.url, "QUILLBROOK_SECRET_BACKEND": "file"})
        run.tray_item()
        self.assertEqual(run.app.invoke("main", "save_session",
                                        {"accessToken": "A", "refreshToken": "R", "email": "e2e@example.test"}),
                         {"ok": None})
        self.assertEqual(run.app.invoke("copilot", "generate_meeting_answer",
                                        {"question": "When do we ship?", "meetingContext": "planning"}),
                         {"ok": None})
        self.assertTrue(backend.asked.wait(20), "the answer never reached the backend")
        pid = run.app_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGTERM)
        asked = time.monotonic()
        self.assertEqual(run.status(timeout=60), 0, run.stderr()[-3000:])
        self.assertLess(time.monotonic() - asked, 10, run.stderr()[-3000:])
        self.assertNotIn("terminate called", run.stderr())
        self.assertIn("[meeting-copilot] Meeting answer service returned 500", run.stderr())

    def test_a_first_start_with_only_the_former_folder_moves_it_over(self):
        home = tempfile.mkdtemp(prefix="qbk-life-home-")
        former = os.path.join(home, "data", "Tolvaring")
        settings = settings_with_history(3)
        settings["hotkey"] = "Ctrl+Shift+F9"
        self.write_settings(former, settings)
        os.makedirs(os.path.join(former, "meetings"))
        with open(os.path.join(former, "meetings", "index.json"), "w") as f:
            f.write("[]")
        before = sorted((d, sorted(fs)) for d, _, fs in os.walk(former))

        run = self.start(home)
        run.tray_item()
        err = run.stderr()
        new = run.program_dir()
        self.assertIn(f"[migration] Migrating AppData from {former} to {new}", err)
        self.assertIn("[migration] AppData migration complete (old dir left intact)", err)
        # The running app works on the moved settings.
        self.assertEqual(run.app.invoke("main", "get_hotkey"), {"ok": "Ctrl+Shift+F9"})
        loaded = run.app.invoke("main", "load_config")["ok"]
        self.assertEqual([e["text"] for e in loaded["history"]], [e["text"] for e in settings["history"]])
        self.assertTrue(os.path.isfile(os.path.join(new, "meetings", "index.json")))
        self.assertEqual(sorted((d, sorted(fs)) for d, _, fs in os.walk(former)), before, "the former folder changed")
        os.kill(run.app_pid(), signal.SIGTERM)
        self.assertEqual(run.status(), 0, run.stderr()[-3000:])


if __name__ == "__main__":
    unittest.main()
