#!/usr/bin/env python3
"""File-scope mutable state of the native side, read from the built objects.

  tools/mutable_globals.py BUILD_DIR [--all]
  tools/mutable_globals.py BUILD_DIR --check [--except PATH ...]

Every object the build made from src/ (compile_commands.json) is read with
objdump's symbol table. A variable counts when it lives in a writable data
section (.data or .bss, not the read-only-after-relocation .data.rel.ro) and
is not a guard variable (`_ZGV...`), a
virtual table or type information (`_ZTV`, `_ZTI`, `_ZTS`), a thread-local
variable (.tbss/.tdata: one per thread, not shared state) the compiler's
own (names starting with "." or "__") or a library's (outside namespace qbk). An inline variable of a header is
counted once, for the first folder that defines it. Most constexpr and const
objects go to read-only sections; those the compiler keeps writable (a const
table built at start-up, a constexpr table with relocations) are set apart by
their declaration in the source file, which starts with `const` or
`constexpr`. What is counted is state a test would have to reset. Statics local to a function (`_ZZ...`) are
counted apart: the same process-wide state, reached through a function.
src/platform/ is listed apart (the
operating system's own handles live there); --all lists every variable.

--check fails, naming file, line and variable, for every variable counted
outside src/platform/ (file-scope or function-local) whose declaration has no
reason: a comment starting with "process-wide:" on the declaration's line or
in the comment lines right above it. State that belongs to a concern lives in
its owner object instead; the reason is for what cannot (the log sink every
thread writes from the first line on, a C callback with no user data). Each
--except PATH (a folder or file under src/, e.g. `interview` or
`config/commands.cpp`) is left out of the check.
"""

import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict


sources = {}  # src-relative path -> the source file


def objects(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    out = []
    for e in entries:
        source = os.path.realpath(os.path.join(e["directory"], e["file"]))
        parts = source.split(os.sep)
        if "src" not in parts:
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if "-o" not in args:
            continue
        obj = os.path.join(e["directory"], args[args.index("-o") + 1])
        rel = os.sep.join(parts[len(parts) - parts[::-1].index("src"):])
        if os.path.exists(obj):
            out.append((rel, obj))
            sources[rel] = source
    return out


def writable(section):
    if section.startswith((".data.rel.ro", ".tbss", ".tdata")):
        return False
    return section.startswith((".data", ".bss")) or section in ("COMMON", "*COM*")


def variables(obj):
    run = subprocess.run(["objdump", "-t", "-C", obj], capture_output=True, text=True)
    raw = subprocess.run(["objdump", "-t", obj], capture_output=True, text=True)
    out = []
    for line, mangled in zip(run.stdout.splitlines(), raw.stdout.splitlines()):
        # "0000000000000000 l     O .bss.name	0000000000000008 demangled name"
        fields = mangled.split()
        if len(fields) < 5 or "O" not in fields[1:-3]:
            continue
        section = fields[-3]
        name = fields[-1]
        if not writable(section) or fields[-2] == "*UND*":
            continue
        if name.startswith(("_ZGV", "_ZTV", "_ZTI", "_ZTS", ".", "__")):
            continue
        pretty = line.split(None, 4)[-1].split("\t", 1)[-1].split(None, 1)[-1] if "\t" in line else name
        out.append((name, pretty))
    return out


def declared_const(source, pretty):
    """The variable's declaration in its file starts with const or constexpr."""
    name = re.sub(r"<.*>", "", pretty).split("::")[-1].strip()
    if not re.fullmatch(r"[A-Za-z_]\w*", name):
        return False
    try:
        with open(source, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    decl = re.compile(r"^\s*(?:static\s+|inline\s+)*(?:constexpr|const)\b[^;()]*?\b" + name + r"\s*[\[{=(;]", re.M)
    return bool(decl.search(text))


MARKER = "process-wide:"


def bare_name(pretty):
    """The variable's own name: `qbk::a::(anonymous namespace)::f()::state` -> `state`."""
    name = re.sub(r"<[^<>]*>", "", re.sub(r"<[^<>]*>", "", pretty))
    name = re.sub(r"\([^()]*\)", "()", re.sub(r"\[abi:\w+\]", "", name))
    return name.split("::")[-1].strip()


def declaration_lines(text, name):
    """Indexes of the lines that declare `name` (a type before it, then `;`, `=`, `{`, `[` or `(`)."""
    decl = re.compile(r"^(?!\s*(?:return|else|case|delete|if|while|for)\b)\s*[\w:<>,()\s*&]*[\w>*&][\s*&]+" +
                      re.escape(name) +
                      r"\s*(?:[\[{=;(]|$)")
    return [i for i, line in enumerate(text)
            if name in line and not line.lstrip().startswith("//") and decl.search(line)]


def has_reason(text, index):
    if MARKER in text[index]:
        return True
    i = index - 1
    while i >= 0 and text[i].lstrip().startswith("//"):
        if MARKER in text[i]:
            return True
        i -= 1
    return False


def unexplained(rel, pretty):
    """None when the declaration gives its reason, else the complaint."""
    name = bare_name(pretty)
    candidates = [sources[rel]]
    stem, _ = os.path.splitext(sources[rel])
    candidates += [stem + ext for ext in (".hpp", ".h") if os.path.exists(stem + ext)]
    found = None
    for path in candidates:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
        for i in declaration_lines(text, name):
            if has_reason(text, i):
                return None
            found = found or (path, i + 1)
    if found is None:
        return f"src/{rel}: {pretty}: declaration of `{name}` not found"
    path, line = found
    shown = rel
    if path != sources[rel]:
        shown = os.path.splitext(rel)[0] + os.path.splitext(path)[1]
    return (f"src/{shown}:{line}: {pretty}: process-wide state without a reason "
            f"(move it into its concern's owner, or say why on or above it: // {MARKER} ...)")


def excluded(rel, exceptions):
    return any(rel == e or rel.startswith(e.rstrip("/") + "/") for e in exceptions)


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, show_all, check = argv[0], "--all" in argv[1:], "--check" in argv[1:]
    exceptions = [a for flag, a in zip(argv[1:], argv[2:]) if flag == "--except"]
    seen = set()
    per_folder = defaultdict(list)
    local_statics = defaultdict(list)
    for rel, obj in sorted(objects(build_dir)):
        folder = rel.split(os.sep, 1)[0]
        for name, pretty in variables(obj):
            if name in seen:
                continue
            seen.add(name)
            if not pretty.startswith("qbk::"):
                continue  # a library's own (the standard library, Boost)
            if "record_spec<" in pretty and pretty.endswith("::fields"):
                continue  # the records' constexpr key tables
            if declared_const(sources[rel], pretty):
                continue
            if name.startswith("_ZZ"):
                local_statics[folder].append((rel, pretty))
            else:
                per_folder[folder].append((rel, pretty))
    if check:
        complaints = []
        for table in (per_folder, local_statics):
            for folder, entries in table.items():
                if folder == "platform":
                    continue
                for rel, pretty in entries:
                    if excluded(rel, exceptions):
                        continue
                    complaint = unexplained(rel, pretty)
                    if complaint:
                        complaints.append(complaint)
        for c in sorted(complaints):
            print(c)
        if complaints:
            print(f"{len(complaints)} variable(s) of process-wide state without a reason", file=sys.stderr)
            return 1
        return 0
    outside = sum(len(v) for f, v in per_folder.items() if f != "platform")
    print(f"file-scope mutable variables outside src/platform/: {outside}"
          f" (src/platform/: {len(per_folder.get('platform', []))})")
    for folder in sorted(per_folder, key=lambda f: (-len(per_folder[f]), f)):
        print(f"  {folder}: {len(per_folder[folder])}")
        if show_all:
            for rel, pretty in per_folder[folder]:
                print(f"    {rel}: {pretty}")
    locals_outside = sum(len(v) for f, v in local_statics.items() if f != "platform")
    print(f"function-local statics outside src/platform/ (the same process-wide state, reached "
          f"through a function): {locals_outside}")
    for folder in sorted(local_statics, key=lambda f: (-len(local_statics[f]), f)):
        if folder == "platform":
            continue
        print(f"  {folder}: {len(local_statics[folder])}")
        if show_all:
            for rel, pretty in local_statics[folder]:
                print(f"    {rel}: {pretty}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
