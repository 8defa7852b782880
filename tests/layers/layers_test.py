#!/usr/bin/env python3
"""The layer check (tools/layers.py) against a small tree of its own.

  layers_test.py <build>/layers.json <C++ compiler>

The fixture under tests/layers/src has five units (common, platform with the
OS headers, bridge, meeting, interview over meeting) and files that keep or
break the rules; each is compiled for real through the check, the way the
build compiles src/. The build's own graph gives the headers every unit may
see (the C and C++ libraries, fmt, nlohmann/json).
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "layers.py")
BUILD_GRAPH = None
COMPILER = None


def fixture_graph(work, units=None):
    with open(BUILD_GRAPH, encoding="utf-8") as f:
        build = json.load(f)
    graph = {
        "source_dir": HERE,
        "binary_dirs": [work],
        "units": units or [
            {"name": "common", "folders": ["common"], "uses": []},
            {"name": "platform", "folders": ["platform"], "uses": ["common"], "os_headers": True},
            {"name": "bridge", "folders": ["bridge"], "uses": ["platform"]},
            {"name": "meeting", "folders": ["meeting"], "uses": ["bridge"]},
            {"name": "interview", "folders": ["interview"], "uses": ["meeting"]},
        ],
        "plain_prefixes": build["plain_prefixes"],
        "plain_files": build["plain_files"],
    }
    path = os.path.join(work, "layers.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(graph, f)
    return path


def compile_through_check(graph, work, source):
    obj = os.path.join(work, os.path.basename(source) + ".o")
    cmd = [sys.executable, TOOL, "compile", graph, "--", COMPILER, "-std=c++20", "-I", os.path.join(HERE, "src"),
           "-MD", "-MT", obj, "-MF", obj + ".d", "-o", obj, "-c", os.path.join(HERE, "src", source)]
    run = subprocess.run(cmd, capture_output=True, text=True, cwd=work)
    return run.returncode, run.stderr, os.path.exists(obj)


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = self.tmp.name
        self.graph = fixture_graph(self.work)

    def tearDown(self):
        self.tmp.cleanup()

    def test_files_that_keep_the_rules_compile(self):
        for source in ("platform/sound.cpp", "meeting/ok.cpp", "interview/uses_meeting.cpp"):
            with self.subTest(source=source):
                status, err, built = compile_through_check(self.graph, self.work, source)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(built)

    def test_files_that_break_a_rule_fail_with_the_reason(self):
        cases = [
            ("meeting/pulse.cpp",
             ["layers: src/meeting/pulse.cpp sees the OS or service header /usr/include/pulse/simple.h: "
              "only src/platform/ may include it"]),
            ("meeting/leak.cpp",
             ["layers: src/meeting/leak.cpp sees the OS or service header /usr/include/pulse/simple.h: "
              "only src/platform/ may include it",
              "  through: src/platform/leaky.hpp -> /usr/include/pulse/simple.h"]),
            ("common/up.cpp",
             ["layers: src/common/up.cpp includes src/bridge/rule.hpp: common may not use "
              "bridge (declared in CMakeLists.txt; common uses nothing)"]),
            ("meeting/sideways.cpp",
             ["layers: src/meeting/sideways.cpp includes src/interview/question.hpp: meeting "
              "may not use interview (declared in CMakeLists.txt; meeting uses bridge, common, platform)"]),
        ]
        for source, want in cases:
            with self.subTest(source=source):
                status, err, built = compile_through_check(self.graph, self.work, source)
                self.assertEqual(status, 1)
                self.assertEqual(err.splitlines(), want)
                # The object stays out of the build until the includes are mended.
                self.assertFalse(built)

    def test_a_compiler_error_is_the_compilers_answer(self):
        broken = os.path.join(self.work, "broken.cpp")
        with open(broken, "w", encoding="utf-8") as f:
            f.write("int broken( {\n")
        run = subprocess.run([sys.executable, TOOL, "compile", self.graph, "--", COMPILER, "-MD", "-MF",
                              broken + ".d", "-o", broken + ".o", "-c", broken], capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("error", run.stderr)
        self.assertNotIn("layers:", run.stderr)

    def test_a_folder_of_no_unit_and_a_loop_of_uses_are_refused(self):
        units = [
            {"name": "common", "folders": ["common"], "uses": []},
            {"name": "meeting", "folders": ["meeting"], "uses": ["interview"]},
            {"name": "interview", "folders": ["interview"], "uses": ["meeting"]},
        ]
        looped = fixture_graph(self.work, units)
        run = subprocess.run([sys.executable, TOOL, "graph", looped], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.strip(), "layers: the declared uses form a loop: interview -> meeting")

        status, err, _ = compile_through_check(looped, self.work, "platform/sound.cpp")
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines(), ["layers: src/platform/sound.cpp is in src/platform, a folder that belongs "
                                            "to no unit"])


if __name__ == "__main__":
    BUILD_GRAPH, COMPILER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
