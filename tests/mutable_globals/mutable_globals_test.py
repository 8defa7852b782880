#!/usr/bin/env python3
"""tools/mutable_globals.py --check against a small tree of its own.

  mutable_globals_test.py <C++ compiler>

The files under tests/mutable_globals/src are compiled for real, with a
compile_commands.json the way the build writes it, and the check must name
exactly the variables without a reason: not the explained ones, not the
constant table, not src/platform/, not a folder given to --except.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "mutable_globals.py")
COMPILER = None


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        entries = []
        for folder in ("feature", "platform", "skipped"):
            for name in sorted(os.listdir(os.path.join(HERE, "src", folder))):
                source = os.path.join(HERE, "src", folder, name)
                obj = os.path.join(cls.work.name, folder + "_" + name + ".o")
                args = [COMPILER, "-std=c++20", "-O2", "-c", source, "-o", obj]
                subprocess.run(args, check=True)
                entries.append({"directory": cls.work.name, "file": source, "arguments": args})
        with open(os.path.join(cls.work.name, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def run_check(self, *extra):
        return subprocess.run([sys.executable, TOOL, self.work.name, "--check", *extra],
                              capture_output=True, text=True)

    def test_names_each_variable_without_a_reason_and_only_those(self):
        run = self.run_check("--except", "skipped")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        named = sorted(line.split(": ")[1].replace("[abi:cxx11]", "") for line in lines)
        self.assertEqual(named, [
            "qbk::feature::(anonymous namespace)::unexplained_counter",
            "qbk::feature::unexplained_lock()::lock",
            "qbk::feature::unexplained_name",
        ])
        # File and line of the declaration, for the one who mends it.
        self.assertIn("src/feature/state.cpp:16: qbk::feature::(anonymous namespace)::unexplained_counter", run.stdout)
        self.assertIn("src/feature/state.cpp:22: qbk::feature::unexplained_name", run.stdout)

    def test_a_folder_not_excepted_is_checked(self):
        run = self.run_check()
        self.assertEqual(run.returncode, 1)
        self.assertIn("src/skipped/pending.cpp:3: qbk::skipped::pending", run.stdout)
        self.assertNotIn("platform", run.stdout)

    def test_passes_once_every_variable_gives_its_reason(self):
        run = subprocess.run([sys.executable, TOOL, self.work.name, "--check", "--except", "skipped",
                              "--except", "feature/state.cpp"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    COMPILER = sys.argv.pop(1)
    unittest.main()
