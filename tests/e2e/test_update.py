"""Self-update on the real binary: the tray's "Check for updates" finds a
release on the local update service, "Install update" downloads it, checks
its minisign signature (a key made for this test) and puts it over the
installed program, and "Restart now" ends the app cleanly and starts the new
version in its place. The same road with the run command's own stand-in set-up
(scripts/standin-env.sh), whose release the stand-in signs itself; and a
build without a key, which says at the check that it cannot install updates."""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from qbk_e2e import APP, App
from test_dictation import Standin
from test_lifecycle import PYTHON, SUPPORT, WRAPPER, TrayHost, descendants, settings_with_history, wait_until


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def built_version():
    """The version the program under test was built as."""
    with open(os.path.join(os.path.dirname(os.path.abspath(APP)), "generated", "qbk_version.hpp")) as f:
        return re.search(r'#define QBK_VERSION_LITERAL "([^"]+)"', f.read()).group(1)


APP_VERSION = built_version()


def newer_version(version):
    """A newer version written with as many characters (the copy is patched in place)."""
    parts = version.split(".")
    for i in reversed(range(len(parts))):
        bumped = str(int(parts[i]) + 1)
        if len(bumped) == len(parts[i]):
            parts[i] = bumped
            return ".".join(parts)
    raise AssertionError(f"no same-length successor of {version}")


def copy_as_version(source, target, old, new):
    """A copy of the program that reports `new` where it reported `old`, its
    debug sections stripped as a release's are (the updater takes at most
    64 MB)."""
    subprocess.run(["strip", "--strip-debug", "-o", target, source], check=True)
    with open(target, "rb") as f:
        data = f.read()
    needle = old.encode() + b"\0"
    assert data.count(needle) >= 1, f"{old} not found in the program"
    with open(target, "wb") as f:
        f.write(data.replace(needle, new.encode() + b"\0"))
    os.chmod(target, 0o755)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="qbk-update-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # The installed program is a copy: the install replaces it.
        self.install_dir = os.path.join(self.work, "install")
        os.makedirs(self.install_dir)
        self.program = os.path.join(self.install_dir, "quillbrook")
        shutil.copy2(APP, self.program)
        self.pub, sec = os.path.join(self.work, "key.pub"), os.path.join(self.work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.pub, "-s", sec], check=True, capture_output=True)
        self.sec = sec
        self.standin = Standin()
        self.addCleanup(self.standin.close)
        self.tray = TrayHost(self.work)
        self.addCleanup(self.tray.close)

    def start(self, home, env=None):
        """The app on the copy of the program; `env` replaces the stand-in and
        the key of this test (None: this test's stand-in and key)."""
        wrapper = os.path.join(self.work, "app.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        if env is None:
            with open(self.pub, "rb") as f:
                key = base64.b64encode(f.read()).decode()
            env = {"QUILLBROOK_BACKEND_URL": self.standin.url, "QUILLBROOK_AUTH_URL": self.standin.url,
                   "QUILLBROOK_AUTH_ANON_KEY": self.standin.anon_key, "QUILLBROOK_UPDATER_PUBKEY": key}
        app = App(home=home, binary=wrapper, env={
            "DBUS_SESSION_BUS_ADDRESS": self.tray.address, "QBK_E2E_REAL_APP": self.program,
            "QBK_E2E_DIR": self.work, "NO_AT_BRIDGE": "1", "QUILLBROOK_SECRET_BACKEND": "file", **env})
        self.addCleanup(app.close)
        return app

    def home(self):
        home = tempfile.mkdtemp(prefix="qbk-update-home-")
        self.addCleanup(shutil.rmtree, home, True)
        return home

    def dialog_in(self, driver, status):
        found = driver.find_elements("css selector", f'[data-part="update-dialog"][data-status="{status}"]')
        return found[0] if found else None

    def install_and_restart(self, app, old, new):
        """From the tray's "Check for updates" to the new version in the tray."""
        self.tray.click(self.tray_item_with(f"Quillbrook v{old}"), "Check for updates")
        driver = app.window("main")
        notice = app.wait_for(lambda: self.dialog_in(driver, "available"), "the update notice", 20)
        self.assertEqual(notice.find_element("css selector", '[data-part="update-title"]').text,
                         f"Quillbrook {new} is ready to install")
        next(b for b in notice.find_elements("css selector", "button") if b.text == "Install update").click()
        ready = app.wait_for(lambda: self.dialog_in(driver, "ready"), "the restart prompt", 60)
        next(b for b in ready.find_elements("css selector", "button") if b.text == "Restart now").click()
        self.tray_item_with(f"Quillbrook v{new}", 60)

    def menus(self):
        """{item: [labels]} of every tray item that still answers."""
        out = {}
        for item in self.tray.items():
            r = subprocess.run([PYTHON, os.path.join(SUPPORT, "sni_probe.py"), self.tray.address, item],
                               capture_output=True, text=True, timeout=20)
            if r.returncode == 0:
                out[item] = [e["label"] for e in json.loads(r.stdout)["entries"]]
        return out

    def tray_item_with(self, label, timeout=30):
        def find():
            return next((item for item, labels in self.menus().items() if label in labels), None)
        return wait_until(find, f"a tray item with {label!r}", timeout)

    def stderr(self):
        with open(os.path.join(self.work, "stderr"), errors="replace") as f:
            return f.read()

    def test_the_tray_check_installs_the_signed_release_and_the_app_restarts_as_it(self):
        home = self.home()
        folder = os.path.join(home, "data", "Quillbrook")
        os.makedirs(folder)
        settings = settings_with_history(50)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump(settings, f)
        # A download an earlier run left (it crashed, or quit before installing).
        stale = os.path.join(self.install_dir, ".quillbrook.update-Xy12Z9")
        with open(stale, "wb") as f:
            f.write(b"half a download")

        app = self.start(home)
        pid = wait_until(lambda: next((p for p in descendants(app.proc.pid)
                                       if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(self.program)), None),
                         "the app's process", 20)
        self.assertEqual(os.listdir(self.install_dir), ["quillbrook"], "the stale download was not removed at start")
        old = app.invoke("main", "plugin:app|version")["ok"]
        new = newer_version(old)
        release = os.path.join(self.work, "release")
        copy_as_version(APP, release, old, new)
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", release, "-t", f"quillbrook {new}"], check=True,
                       capture_output=True)
        with open(release + ".minisig") as f:
            signature = f.read()
        self.standin.call("POST", "/__standin/updates", {"case": "available", "version": new, "notes": "Made for the test.",
                                                        "file": release, "signature": signature})

        item = self.tray_item_with(f"Quillbrook v{old}")
        self.tray.click(item, "Check for updates")
        driver = app.window("main")
        css = lambda sel: driver.find_elements("css selector", sel)  # noqa: E731

        def dialog_in(status):
            found = css(f'[data-part="update-dialog"][data-status="{status}"]')
            return found[0] if found else None

        notice = app.wait_for(lambda: dialog_in("available"), "the update notice", 20)
        self.assertEqual(notice.find_element("css selector", '[data-part="update-title"]').text,
                         f"Quillbrook {new} is ready to install")
        self.assertIn("Made for the test.", notice.text)
        self.assertIn("[frontend] [updater] check started (manual=true)", self.stderr())

        next(b for b in notice.find_elements("css selector", "button") if b.text == "Install update").click()
        ready = app.wait_for(lambda: dialog_in("ready"), "the restart prompt", 60)
        self.assertEqual(ready.find_element("css selector", '[data-part="update-title"]').text,
                         f"Restart to finish updating to {new}")
        self.assertEqual(digest(self.program), digest(release))
        self.assertEqual(os.listdir(self.install_dir), ["quillbrook"], "a download was left beside the program")
        self.tray_item_with("Update ready — restart from Quillbrook")

        # History appends still running when the restart comes are kept.
        app.run("main", """window.__acks = [];
            for (let i = 0; i < 40; i++) {
              const text = 'before restart ' + i;
              window.__QBK_INTERNALS__.invoke('append_history', {text}).then(() => window.__acks.push(text), () => {});
            }""")
        acknowledged = app.wait_for(lambda: (lambda a: a if len(a) >= 5 else None)(app.run("main", "return window.__acks;")),
                                    "the first acknowledged appends")
        next(b for b in ready.find_elements("css selector", "button") if b.text == "Restart now").click()

        # The new version comes up in the same process and takes the tray.
        try:
            self.tray_item_with(f"Quillbrook v{new}", 60)
        except AssertionError as e:
            probes = {i: subprocess.run([PYTHON, os.path.join(SUPPORT, "sni_probe.py"), self.tray.address, i],
                                        capture_output=True, text=True, timeout=20) for i in self.tray.items()}
            detail = {i: (r.returncode, r.stdout[:900], r.stderr[-300:]) for i, r in probes.items()}
            raise AssertionError(f"{e}\ntray: {detail}\n{self.stderr()[-1500:]}") from None
        self.assertEqual(os.path.realpath(f"/proc/{pid}/exe"), os.path.realpath(self.program))
        err = self.stderr()
        self.assertIn(f"[shell] restarting as {self.program}", err)
        self.assertNotIn("terminate called", err)
        self.assertNotIn("could not restart", err)
        self.assertNotIn("already running", err)
        with open(os.path.join(folder, "config.json")) as f:
            texts = [e["text"] for e in json.load(f)["history"]]
        for text in acknowledged + [e["text"] for e in settings["history"]]:
            self.assertIn(text, texts)
        self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [])

        # The new instance ends like any other.
        self.tray.click(self.tray_item_with(f"Quillbrook v{new}"), "Quit Quillbrook")
        status = os.path.join(self.work, "status")
        wait_until(lambda: os.path.exists(status), "the new version to end", 30)
        with open(status) as f:
            self.assertEqual(int(f.read()), 0, self.stderr()[-3000:])

    def test_a_build_without_a_signing_key_says_so_at_the_check_and_never_offers_install(self):
        """The test builds have no key of their own; with none given either,
        the check answers at once, without asking the service."""
        app = self.start(self.home(), env={"QUILLBROOK_BACKEND_URL": self.standin.url,
                                           "QUILLBROOK_AUTH_URL": self.standin.url,
                                           "QUILLBROOK_AUTH_ANON_KEY": self.standin.anon_key})
        old = app.invoke("main", "plugin:app|version")["ok"]
        new = newer_version(old)
        release = os.path.join(self.work, "release")
        copy_as_version(APP, release, old, new)
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", release, "-t", f"quillbrook {new}"], check=True,
                       capture_output=True)
        with open(release + ".minisig") as f:
            self.standin.call("POST", "/__standin/updates", {"case": "available", "version": new, "file": release,
                                                            "signature": f.read()})
        self.tray.click(self.tray_item_with(f"Quillbrook v{old}"), "Check for updates")
        driver = app.window("main")
        notice = app.wait_for(lambda: self.dialog_in(driver, "unavailable"), "the unavailable notice", 20)
        self.assertEqual(notice.find_element("css selector", '[data-part="update-title"]').text,
                         "Updates cannot be installed here")
        self.assertEqual(notice.find_element("css selector", '[data-part="update-text"]').text,
                         "This build has no update signing key, so it cannot install updates.")
        self.assertEqual([b.text for b in notice.find_elements("css selector", "button") if b.text], ["×", "Close"])
        self.tray_item_with("This build cannot install updates")
        seen = self.standin.call("GET", "/__standin/updates")["seen"]
        self.assertEqual([r for r in seen if r["path"] == "/api/version"], [], "the service was asked")

    def test_a_program_in_a_folder_its_user_cannot_write_is_updated_with_its_package(self):
        """As a program the package manager installed: the folder is a
        read-only mount here (the tests run as root, whom permissions never
        stop). The check says where updates come from, offers no install and
        asks the service nothing."""
        ro = os.path.join(self.work, "read-only")
        os.makedirs(ro)
        if subprocess.run(["mount", "--bind", self.install_dir, ro], capture_output=True).returncode != 0:
            self.skipTest("no bind mounts here")
        self.addCleanup(subprocess.run, ["umount", "-l", ro], capture_output=True)
        if subprocess.run(["mount", "-o", "remount,bind,ro", ro], capture_output=True).returncode != 0:
            self.skipTest("no read-only remount here")
        self.program = os.path.join(ro, "quillbrook")
        app = self.start(self.home())
        old = app.invoke("main", "plugin:app|version")["ok"]
        self.tray.click(self.tray_item_with(f"Quillbrook v{old}"), "Check for updates")
        driver = app.window("main")
        notice = app.wait_for(lambda: self.dialog_in(driver, "unavailable"), "the unavailable notice", 20)
        self.assertEqual(notice.find_element("css selector", '[data-part="update-text"]').text,
                         "Quillbrook was installed with the system's package manager: its updates come with the "
                         "package, through the system's software updates.")
        self.assertEqual([b.text for b in notice.find_elements("css selector", "button") if b.text], ["×", "Close"])
        self.tray_item_with("Updates come with the system's packages")
        seen = self.standin.call("GET", "/__standin/updates")["seen"]
        self.assertEqual([r for r in seen if r["path"] == "/api/version"], [], "the service was asked")
        self.assertEqual(os.listdir(self.install_dir), ["quillbrook"])

    def test_the_run_commands_stand_in_signs_a_newer_build_that_installs(self):
        """scripts/standin-env.sh as scripts/run.sh uses it: a key made on the
        spot, the stand-in signing a copy of the program as the next version,
        and the app trusting that key."""
        version = APP_VERSION
        state = os.path.join(self.work, "standin-state")
        log = open(os.path.join(self.work, "standin.log"), "w")
        self.addCleanup(log.close)
        out = subprocess.run(
            ["bash", "-c", 'set -e; source "$0"; qbk_standin_start "$1" "$2" "$3"; echo "pid=$qbk_standin_pid"; '
                           'env | grep ^QUILLBROOK_',
             os.path.join(ROOT, "scripts", "standin-env.sh"), state, self.program, version],
            stdout=subprocess.PIPE, stderr=log, text=True, timeout=60, check=True).stdout
        env = dict(line.split("=", 1) for line in out.splitlines())
        pid = int(env.pop("pid"))
        self.addCleanup(os.kill, pid, signal.SIGTERM)
        self.assertEqual(sorted(n for n in os.listdir(state) if n.startswith("update.")), ["update.key", "update.pub"])
        with open(os.path.join(state, "update.pub"), "rb") as f:
            self.assertEqual(env["QUILLBROOK_UPDATER_PUBKEY"], base64.b64encode(f.read()).decode())

        app = self.start(self.home(), env=env)
        self.assertEqual(app.invoke("main", "plugin:app|version")["ok"], version)
        new = newer_version(version)
        self.install_and_restart(app, version, new)
        self.assertEqual(digest(self.program), digest(os.path.join(state, f"quillbrook-{new}")))


if __name__ == "__main__":
    unittest.main()
