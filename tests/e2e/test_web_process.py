"""A web process that keeps ending: each window's page is reloaded at most
three times in a minute, then the window shows a plain message instead of
starting web processes in a loop; the app itself lives on and quits cleanly."""
import os
import signal
import tempfile
import time
import unittest

from qbk_e2e import wait_until
from test_lifecycle import Run, descendants


def web_processes(app_pid):
    out = []
    for pid in descendants(app_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    out.append(pid)
        except OSError:
            pass
    return out


class WebProcessTest(unittest.TestCase):
    def test_a_page_is_reloaded_three_times_in_a_minute_then_left_with_a_message(self):
        run = Run(tempfile.mkdtemp(prefix="qbk-webproc-home-"))
        self.addCleanup(run.close)
        item = run.tray_item()
        pid = run.app_pid()
        reloaded = "[window] the page of 'main' ended"
        # The windows share a web process at first, but their reloaded pages
        # may each get one of their own, started only when that page loads
        # again: kill whatever new web process appears until main's page has
        # ended once more. A killed process stays listed until it is reaped.
        # A process is killed only once it has run for a second: one killed
        # while it is still being launched takes the whole app down with it
        # inside the web engine's launcher, which is not what this test is about.
        killed, seen = set(), {}
        def ended(n):
            if run.stderr().count(reloaded) >= n:
                return True
            now = time.monotonic()
            for p in web_processes(pid):
                seen.setdefault(p, now)
                if p not in killed and now - seen[p] >= 1.0:
                    os.kill(p, signal.SIGKILL)
                    killed.add(p)
            return False
        for n in range(1, 5):
            if not wait_until(lambda: ended(n), f"end {n} of main's page", 20, step=0.3, fail=False):
                self.fail(f"timed out waiting for end {n} of main's page\n{run.stderr()[-3000:]}")
        err = run.stderr()
        self.assertEqual(err.count(f"{reloaded} (0); reloading"), 3, err[-3000:])
        self.assertEqual(err.count(f"{reloaded} (0) again; not reloading it"), 1, err[-3000:])
        # Nothing restarts it afterwards.
        time.sleep(2)  # no restart within 2 s
        self.assertEqual(run.stderr().count(reloaded), 4)
        self.assertIsNotNone(run.app_pid())
        run.tray.click(item, "Quit Quillbrook")
        self.assertEqual(run.status(), 0, run.stderr()[-3000:])


if __name__ == "__main__":
    unittest.main()
