"""End-to-end harness: starts the real Quillbrook under WebKitWebDriver.

Each App owns one WebKitWebDriver process (in its own process group, so the
app the driver starts is ended with it), private XDG folders, and a selenium
session whose first browsing context is the `main` window. See README.md.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

APP = os.environ.get("QBK_APP", os.path.join(os.path.dirname(__file__), "..", "..", "build", "quillbrook"))
DRIVER = os.environ.get("QBK_WEBDRIVER", "/usr/bin/WebKitWebDriver")
# A refused or dead app makes the driver's new-session request hang for
# minutes: every client call gives up after this.
CLIENT_TIMEOUT = 30

# Which page each fixed window shows; windows are found by URL because the
# driver's handle order is not stable.
WINDOW_URLS = {
    "main": lambda u: u.endswith("/index.html") or u.endswith("://app/"),
    "oauth_hint": lambda u: "oauth-hint=1" in u,
    "overlay": lambda u: u.endswith("/overlay.html"),
    "copilot": lambda u: u.endswith("/copilot.html"),
}
# The windows the app makes at start; the others are made on first use. A test
# that asks for one of those gets it made as the app would (shown by `main`),
# then hidden again: hidden and parked, as the window is between uses.
START_WINDOWS = ("main", "overlay")
ON_FIRST_USE = {
    "copilot": ("show_copilot_window", "hide_copilot_window"),
    "oauth_hint": ("show_oauth_hint_window", "hide_oauth_hint_window"),
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class App:
    def __init__(self, env=None, home=None, binary=None, program=None):
        """home: a folder for the XDG config/data/cache folders that outlives
        this App (to start the app again on the same files); default private.
        binary: what the driver starts instead of the app (a wrapper that runs it).
        program: the app's executable when it is not the build's (an installed copy)."""
        self.program = program or APP
        self.tmp = tempfile.mkdtemp(prefix="qbk-e2e-")
        self.home = home or self.tmp
        self.env = dict(os.environ)
        self.env.update(
            QUILLBROOK_AUTOMATION="1",
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_CACHE_HOME=os.path.join(self.home, "cache"),
        )
        self.env.update(env or {})
        self.port = free_port()
        self.log_path = os.path.join(self.tmp, "driver.log")
        self.driver = None
        self.handles = {}
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [DRIVER, f"--port={self.port}"], env=self.env, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True)
        log.close()
        try:
            self._wait_for_port()
            RemoteConnection.set_timeout(CLIENT_TIMEOUT)
            options = ArgOptions()
            options.set_capability("webkitgtk:browserOptions",
                                   {"binary": os.path.abspath(binary or self.program), "args": []})
            self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
            self.driver.set_script_timeout(CLIENT_TIMEOUT)
            self._find_windows()
        except BaseException:
            self.close()
            raise

    def _wait_for_port(self):
        def listening():
            if self.proc.poll() is not None:
                raise RuntimeError("WebKitWebDriver exited: " + self.driver_log())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                return False
        if not wait_until(listening, "WebKitWebDriver to listen", 10, fail=False):
            raise RuntimeError("WebKitWebDriver did not listen")

    def page_urls(self):
        """{handle: URL} of every web view there is now."""
        urls = {}
        for handle in self.driver.window_handles:
            self.driver.switch_to.window(handle)
            urls[handle] = self.driver.current_url
        return urls

    def _scan_fixed_windows(self):
        """Adds the fixed windows that exist now to self.handles."""
        try:
            for handle, url in self.page_urls().items():
                for label, matches in WINDOW_URLS.items():
                    if matches(url):
                        self.handles[label] = handle
        except WebDriverException:
            pass  # a view still starting up; ask again

    def _find_windows(self):
        def found():
            self._scan_fixed_windows()
            return all(label in self.handles for label in START_WINDOWS)
        if not wait_until(found, "the start windows", 20, step=0.2, fail=False):
            raise RuntimeError(f"windows not found, have {self.handles}")

    def _fixed_window(self, label):
        """The handle of a fixed window, made first when it is made on first use."""
        if label not in WINDOW_URLS:
            return None
        self._scan_fixed_windows()
        if label not in self.handles and label in ON_FIRST_USE:
            show, hide = ON_FIRST_USE[label]
            for cmd in (show, hide):
                answer = self.invoke("main", cmd)
                if answer != {"ok": None}:
                    raise AssertionError(f"{cmd}: {answer}")
        if label not in self.handles:
            self.wait_for(lambda: self._scan_fixed_windows() or label in self.handles, f"the window {label}")
        return self.handles[label]

    def window(self, label):
        """Switches the session to a window and waits until its page runs.
        Fixed windows are known by URL (`copilot` and `oauth_hint` are made
        first if the app has not made them yet); any other (a copilot clone,
        which shows the copilot's page) by the label its bridge carries."""
        handle = self.handles.get(label) or self._fixed_window(label) or self._handle_by_label(label)
        self.driver.switch_to.window(handle)
        self.wait_for(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__QBK_INTERNALS__"), f"{label} page")
        return self.driver

    def _handle_by_label(self, label):
        def find():
            for handle in self.driver.window_handles:
                if handle in self.handles.values():
                    continue
                self.driver.switch_to.window(handle)
                if self.driver.execute_script(
                        "return window.__QBK_INTERNALS__ ? window.__QBK_INTERNALS__.label : null") == label:
                    return handle
            return None
        return self.wait_for(find, f"the window {label}")

    def run(self, label, script, *args):
        return self.window(label).execute_script(script, *args)

    def invoke(self, label, cmd, args=None):
        """Calls a command through the bridge: {'ok': value} or {'error': text}."""
        return self.window(label).execute_async_script(
            """const [cmd, args, done] = arguments;
               window.__QBK_INTERNALS__.invoke(cmd, args).then(
                 (v) => done({ok: v === undefined ? null : v}), (e) => done({error: String(e)}));""",
            cmd, args or {})

    def post_raw(self, label, message):
        """Posts a hand-made message to the native handler through the bridge's raw channel."""
        return self.window(label).execute_async_script(
            """const [message, done] = arguments;
               window.__QBK_INTERNALS__.post(message).then(done, (e) => done({thrown: String(e)}));""",
            message)

    def record(self, label, *events):
        """Starts recording the named events in a window; see recorded().

        Also announces the page ready (as every page does once it listens), so
        the test does not depend on when the page under test says so."""
        self.window(label).execute_async_script("""const [names, done] = arguments;
            window.__e2e = window.__e2e || [];
            for (const name of names) window.__QBK_INTERNALS__.listen(name, (e) => window.__e2e.push(e));
            window.__QBK_INTERNALS__.post({kind: 'ready'}).then(() => done(true));""",
                                                list(events))

    def recorded(self, label):
        return self.run(label, "return window.__e2e || [];")

    def wait_for(self, predicate, what, timeout=10):
        """wait_until, with a page that cannot answer yet (a web view still
        loading) counted as not yet."""
        def asked():
            try:
                return predicate()
            except WebDriverException:
                return None
        return wait_until(asked, what, timeout)

    def app_pid(self):
        """The app's process: the driver's child that runs our binary."""
        out = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
        for pid in out:
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if os.path.samefile(exe, self.program):
                return int(pid)
        return None

    def x_window(self, title, visible_only=True):
        """The X window id of one of the app's windows by exact title, or None."""
        pid = self.app_pid()
        cmd = ["xdotool", "search", "--all"] + (["--onlyvisible"] if visible_only else []) + [
            "--pid", str(pid), "--name", f"^{title}$"]
        ids = subprocess.run(cmd, capture_output=True, text=True, timeout=10).stdout.split()
        return ids[0] if ids else None

    def x_geometry(self, window_id):
        """(x, y, width, height) of an X window as the X server has it."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window_id], capture_output=True,
                             text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def driver_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""

    def close(self):
        app = self.app_pid() if self.proc.poll() is None else None
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.proc.poll() is None:
            # The driver and the app it started share the driver's process group.
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        # The app holds the single-instance name on the session bus until it
        # is gone: a next App started earlier would hand over to it and exit.
        if app is not None:
            wait_until(lambda: not os.path.exists(f"/proc/{app}"), "the app to end", 5, fail=False)
            if os.path.exists(f"/proc/{app}"):
                try:
                    os.kill(app, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class SharedAppTest(unittest.TestCase):
    """One app for all the tests of a class: starting it costs seconds."""

    @classmethod
    def setUpClass(cls):
        cls.app = App()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()


def wait_until(predicate, what, timeout, step=0.05, fail=True):
    """Calls `predicate` until it returns something true, and returns that.
    After `timeout` seconds (with one last call) raises AssertionError naming
    `what`, or with fail=False returns the last false value. `step` is the
    pause between calls: for conditions nothing can notify, such as windows,
    files, other processes or the sound server's streams."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value or time.time() > deadline:
            break
        time.sleep(step)
    if value or not fail:
        return value
    raise AssertionError(f"timed out waiting for {what}")


# The test sound server's fake microphone (scripts/desktop-env.sh).
MIC_SOURCE = os.environ.get("QBK_FAKE_MIC_SOURCE", "qbk_fake_mic")


def recording_from(source):
    """Whether some stream records from the sound server's source `source`
    (a name; a sink's sound is "<sink>.monitor") now."""
    def short(kind):
        out = subprocess.run(["pactl", "list", "short", kind], capture_output=True, text=True, timeout=10).stdout
        return [line.split("\t") for line in out.splitlines()]
    index = next((row[0] for row in short("sources") if len(row) > 1 and row[1] == source), None)
    return index is not None and any(len(row) > 1 and row[1] == index for row in short("source-outputs"))


def net_wm_state(window_id):
    """The X window's _NET_WM_STATE as xprop prints it."""
    return subprocess.run(["xprop", "-id", window_id, "_NET_WM_STATE"], capture_output=True, text=True,
                          timeout=10).stdout


def parse_csp(header):
    """{'style-src': ["'self'", ...], ...}"""
    out = {}
    for part in header.split(";"):
        words = part.split()
        if words:
            out[words[0]] = words[1:]
    return out


def dumps(value):
    return json.dumps(value, sort_keys=True)
