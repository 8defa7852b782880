#!/usr/bin/env python3
"""Clang's thread-safety analysis over the files whose locks are annotated.

  tools/thread_safety.py BUILD_DIR [FILE ...]

The build's compile commands (BUILD_DIR/compile_commands.json, written by
GCC builds too) are replayed with clang++ -fsyntax-only -Wthread-safety
-Werror=thread-safety: every translation unit under src/ of a folder that
includes "common/locks.hpp" somewhere (the annotated mutex and its holders),
or the FILEs named. GCC's own flags are dropped and the language level
spelled as clang 14 knows it. Exits 1 naming each file that fails, with
clang's messages; 0 when all pass.
"""

import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

GCC_ONLY = ("-flto", "-ffat-lto-objects", "-fno-fat-lto-objects", "-Winvalid-pch")
ANALYSIS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-Wno-unknown-warning-option"]


def annotated_folders(src):
    folders = set()
    for dirpath, _, names in os.walk(src):
        for n in names:
            if not n.endswith((".cpp", ".hpp")):
                continue
            with open(os.path.join(dirpath, n), encoding="utf-8", errors="replace") as f:
                if '#include "common/locks.hpp"' in f.read():
                    folders.add(os.path.relpath(dirpath, src).split(os.sep)[0])
    return folders


def clang_command(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    # A launcher (the layer check, a compiler cache) comes before the compiler.
    while args and not os.path.basename(args[0]).startswith(("c++", "g++", "gcc", "cc", "clang")):
        args.pop(0)
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith(GCC_ONLY):
            continue
        # GCC's precompiled header is no use to clang: include the header's
        # text instead (CMake's wrapper includes it alone).
        if a.endswith("cmake_pch.hxx") and out[-1] == "-include":
            with open(a, encoding="utf-8") as f:
                included = [l.split('"')[1] for l in f if l.startswith("#include \"")]
            out.pop()
            for h in included:
                out += ["-include", h]
            continue
        if a == "-std=c++23":
            a = "-std=c++2b"
        out.append(a)
    return out + ANALYSIS


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(root, "src")
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    wanted = {os.path.abspath(p) for p in argv[2:]}
    folders = annotated_folders(src) if not wanted else set()
    chosen = []
    for e in entries:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        rel = os.path.relpath(path, src)
        if path in wanted or (not rel.startswith("..") and rel.split(os.sep)[0] in folders):
            chosen.append((rel if not rel.startswith("..") else path, e))
    if not chosen:
        print("thread-safety: no annotated file in " + build, file=sys.stderr)
        return 1

    def run(item):
        rel, e = item
        r = subprocess.run(clang_command(e), cwd=e["directory"], capture_output=True, text=True)
        return rel, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for rel, code, err in pool.map(run, sorted(chosen, key=lambda c: c[0])):
            if code != 0:
                failed += 1
                print(f"thread-safety: {rel} fails:\n{err}")
    print(f"thread-safety: {len(chosen) - failed} of {len(chosen)} files pass "
          f"({', '.join(sorted({c[0].split(os.sep)[0] for c in chosen}))})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
