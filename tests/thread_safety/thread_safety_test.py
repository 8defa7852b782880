#!/usr/bin/env python3
"""tools/thread_safety.py against two files of its own.

A compile_commands.json the way a GCC build writes it (with its own flags)
names them; the check must fail the file that touches a guarded member
without its lock, naming the member, and pass the one that holds it.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
TOOL = os.path.join(ROOT, "tools", "thread_safety.py")


class Check(unittest.TestCase):
    def run_on(self, name):
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(HERE, name)
            command = (f"/usr/bin/c++ -I{os.path.join(ROOT, 'src')} -O2 -flto=auto -ffat-lto-objects -std=c++23 "
                       f"-o {name}.o -c {source}")
            with open(os.path.join(work, "compile_commands.json"), "w", encoding="utf-8") as f:
                json.dump([{"directory": work, "file": source, "command": command}], f)
            return subprocess.run([sys.executable, TOOL, work, source], capture_output=True, text=True)

    def test_an_access_without_the_lock_fails(self):
        run = self.run_on("unguarded.cpp")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("unguarded.cpp fails", run.stdout)
        self.assertIn("writing variable 'n_' requires holding mutex 'm_'", run.stdout)

    def test_accesses_under_the_lock_pass(self):
        run = self.run_on("guarded.cpp")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("1 of 1 files pass", run.stdout)


if __name__ == "__main__":
    unittest.main()
