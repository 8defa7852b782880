"""What a start does with the files it keeps, on the real binary: it raises
its soft limit on open files to the hard one (started here with 256, as a
session may hand it 1,024), removes the temporary files of saves a crash cut
short, and leaves alone a settings file and a window-state file that it
cannot read: nothing is saved over them, the settings commands say so, and
the kept recordings are not expired by a default period."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from qbk_e2e import APP, App

# The driver starts this instead of the app: the app inherits a low soft limit.
WRAPPER = """#!/bin/sh
ulimit -Sn 256
exec "$QBK_E2E_REAL_APP" "$@"
"""

STALE_TEMPS = ["config.0f8fad5b-d9cb-469f-a165-70867728950e.tmp", "config.7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp"]
UNREADABLE = "Your settings could not be read (not a regular file), so nothing was changed. Please try again."


class StartWithFilesItCannotReadTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="qbk-e2e-storage-")
        program = os.path.join(cls.home, "data", "Quillbrook")
        # A folder where config.json belongs: a file that is there and cannot be read.
        os.makedirs(os.path.join(program, "config.json", "inside"))
        for name in STALE_TEMPS:
            with open(os.path.join(program, name), "w"):
                pass
        # A recording kept for 30 days: the default period (7) would expire it.
        os.makedirs(os.path.join(program, "audio"))
        cls.recording = os.path.join(program, "audio", "kept.wav")
        with open(cls.recording, "wb") as f:
            f.write(b"RIFF")
        month_ago = time.time() - 30 * 86400
        os.utime(cls.recording, (month_ago, month_ago))
        # The window state is a link to a good state elsewhere: not read, not replaced.
        state_dir = os.path.join(cls.home, "config", "Quillbrook")
        os.makedirs(state_dir)
        cls.state_target = os.path.join(cls.home, "elsewhere.json")
        cls.state_text = json.dumps({"copilot": {"x": 10, "y": 20, "width": 900, "height": 560}})
        with open(cls.state_target, "w") as f:
            f.write(cls.state_text)
        cls.state_file = os.path.join(state_dir, ".window-state.json")
        os.symlink(cls.state_target, cls.state_file)

        wrapper = os.path.join(cls.home, "app.sh")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        cls.program = program
        try:
            cls.app = App(home=cls.home, binary=wrapper, env={"QBK_E2E_REAL_APP": os.path.abspath(APP)})
        except BaseException:
            shutil.rmtree(cls.home, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_the_soft_open_file_limit_is_raised_to_the_hard_one(self):
        with open(f"/proc/{self.app.app_pid()}/limits") as f:
            line = next(l for l in f if l.startswith("Max open files"))
        soft, hard = line.split()[3:5]
        self.assertNotEqual(soft, "256")
        self.assertEqual(soft, hard)

    def test_temporary_files_of_unfinished_saves_are_removed(self):
        for name in STALE_TEMPS:
            self.assertFalse(os.path.exists(os.path.join(self.program, name)), name)

    def test_settings_that_cannot_be_read_stay_and_the_commands_say_so(self):
        app = self.app
        self.assertEqual(app.invoke("main", "load_config"), {"error": UNREADABLE})
        self.assertEqual(app.invoke("main", "set_stealth_mode", {"enabled": True}), {"error": UNREADABLE})
        self.assertEqual(app.invoke("main", "save_session", {"accessToken": "A", "refreshToken": "R", "email": ""}),
                         {"error": UNREADABLE})
        self.assertTrue(os.path.isdir(os.path.join(self.program, "config.json", "inside")))
        self.assertEqual([n for n in os.listdir(self.program) if n.startswith("config.")], ["config.json"])
        self.assertTrue(os.path.exists(self.recording), "no recording expired by a default period")

    def test_a_window_state_that_cannot_be_read_is_not_saved_over(self):
        app = self.app
        wid = app.x_window("Quillbrook")
        subprocess.run(["xdotool", "windowmove", wid, "150", "160"], check=True, timeout=10)
        app.wait_for(lambda: app.x_geometry(wid)[:2] == (150, 160), "main moved")
        # A save follows a move by 500 ms; give it ample time to (wrongly) happen.
        time.sleep(2)
        self.assertTrue(os.path.islink(self.state_file))
        with open(self.state_target) as f:
            self.assertEqual(f.read(), self.state_text)


if __name__ == "__main__":
    unittest.main()
