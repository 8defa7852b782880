#!/usr/bin/env python3
"""The layers of the native side, checked over the compiler's own dependency data.

The units (common, platform, bridge, backend, each feature concern, app) and
what each may use are declared once, in CMakeLists.txt (`qbk_unit`); CMake
writes them to <build>/layers.json. Two rules hold for every source file under
src/:

  1. Outside src/platform/ no file sees an OS or service header (GTK, WebKit,
     GLib, libpulse, X11, curl, Boost, OpenSSL, httplib, ICU, Brotli, libjpeg,
     stb, libsodium, ...), whatever path the compiler found it on. What every
     unit may see: the C and C++ standard libraries, the compiler's own
     headers, nlohmann/json and fmt, and our own headers.
  2. A file includes only headers of its own unit or of a unit it uses,
     directly or through others (the declared graph, which has no loop).

Modes:
  compile GRAPH -- COMMAND...   the build's compiler launcher (RULE_LAUNCH_COMPILE):
                                runs COMMAND, then checks the dependency file it
                                wrote (-MF); a file that breaks a rule fails its
                                compile, with the include chain that broke it.
  check GRAPH DEPFILE SOURCE    the same check of one dependency file.
  graph GRAPH                   the declared graph alone: every use names a
                                declared unit, and the uses form no loop.
  tree GRAPH BUILD_DIR          the whole tree from compile_commands.json: every
                                direct include between files (the preprocessor's
                                -H tree), arrows against the graph, folder loops.
                                Exit status 1 when there is any.
"""

import json
import os
import shlex
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor


# ---- The declared graph -----------------------------------------------------


class Graph:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.source_dir = os.path.realpath(data["source_dir"])
        self.src = os.path.join(self.source_dir, "src")
        self.binary_dirs = [os.path.realpath(d) for d in data.get("binary_dirs", [])]
        self.units = {}  # name -> declared uses
        self.folder_unit = {}  # folder under src/ -> unit name
        self.os_units = set()  # units that may see OS and service headers
        for u in data["units"]:
            self.units[u["name"]] = list(u.get("uses", []))
            for folder in u["folders"]:
                self.folder_unit[folder] = u["name"]
            if u.get("os_headers"):
                self.os_units.add(u["name"])
        self.plain_prefixes = [os.path.realpath(p) + os.sep for p in data.get("plain_prefixes", [])]
        self.plain_files = set()
        for p in data.get("plain_files", []):
            self.plain_files.add(os.path.realpath(p))
        for u, uses in self.units.items():
            for v in uses:
                if v not in self.units:
                    raise SystemExit(f"layers: unit {u} uses {v}, which is not declared")
        self.closure = {u: self._reach(u) for u in self.units}

    def _reach(self, unit):
        seen, todo = set(), list(self.units[unit])
        while todo:
            v = todo.pop()
            if v not in seen:
                seen.add(v)
                todo.extend(self.units[v])
        return seen

    def loops(self):
        """The declared graph's own loops (strongly connected parts)."""
        return [c for c in strongly_connected(self.units) if len(c) > 1 or c[0] in self.units[c[0]]]

    def folder_of(self, path):
        """src/<folder>/... -> folder; None outside src/."""
        if not path.startswith(self.src + os.sep):
            return None
        return path[len(self.src) + 1:].split(os.sep, 1)[0]

    def unit_of(self, path):
        folder = self.folder_of(path)
        if folder is None:
            return None
        return self.folder_unit.get(folder, "?" + folder)

    def is_own(self, path):
        return path.startswith(self.source_dir + os.sep) or any(
            path.startswith(b + os.sep) for b in self.binary_dirs)

    def is_plain(self, path):
        return path in self.plain_files or any(path.startswith(p) for p in self.plain_prefixes)

    def may_use(self, unit, other):
        return unit == other or other in self.closure.get(unit, set())

    def problem(self, unit, header):
        """Why a file of `unit` may not see `header`; None when it may."""
        other = self.unit_of(header)
        if other is not None:
            if other.startswith("?"):
                return f"includes {self.rel(header)} of folder src/{other[1:]}, which belongs to no unit"
            if not self.may_use(unit, other):
                uses = ", ".join(sorted(self.closure[unit])) or "nothing"
                return (f"includes {self.rel(header)}: {unit} may not use {other} "
                        f"(declared in CMakeLists.txt; {unit} uses {uses})")
            return None
        if any(header.startswith(b + os.sep) for b in self.binary_dirs):
            return None  # generated in the build folder
        if header.startswith(self.source_dir + os.sep):
            return f"includes {self.rel(header)}, which is outside src/"
        if unit in self.os_units or self.is_plain(header):
            return None
        return f"sees the OS or service header {header}: only src/platform/ may include it"

    def rel(self, path):
        return os.path.relpath(path, self.source_dir)


def strongly_connected(edges):
    """Tarjan's algorithm over {node: iterable of nodes}; each part sorted."""
    index, low, on, stack, out = {}, {}, set(), [], []
    counter = [0]
    nodes = set(edges) | {w for vs in edges.values() for w in vs}

    def visit(v):
        # Iterative, so deep graphs do not hit the recursion limit.
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                part = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    part.append(w)
                    if w == node:
                        break
                out.append(sorted(part))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


# ---- Dependency files and include trees -----------------------------------------


def read_depfile(path, cwd):
    """The files a make-style dependency file lists after its first target."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    words, word, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "\n":
                i += 2
                continue
            if n in " #\\":
                word.append(n)
                i += 2
                continue
        if c in " \t\n":
            if word:
                words.append("".join(word))
                word = []
        else:
            word.append(c)
        i += 1
    if word:
        words.append("".join(word))
    deps, seen_colon = [], False
    for w in words:
        if not seen_colon:
            if w.endswith(":"):
                seen_colon = True
            continue
        if w.endswith(":"):
            break  # a phony target of -MP: the list has ended
        deps.append(os.path.realpath(os.path.join(cwd, w)))
    return deps


def preprocess_command(args, source):
    """A compile command turned into `-E -H` (the include tree on stderr)."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-Winvalid-pch"):
            continue
        out.append(a)
    return out + ["-E", "-H", "-o", os.devnull]


def include_tree(args, source, cwd):
    """(parent, child) pairs of every include the preprocessor opened."""
    run = subprocess.run(preprocess_command(args, source), cwd=cwd, capture_output=True, text=True,
                         errors="surrogateescape")
    if run.returncode != 0:
        raise RuntimeError(f"preprocessing {source} failed:\n{run.stderr}")
    root = os.path.realpath(os.path.join(cwd, source))
    chain, pairs = [root], []
    for line in run.stderr.splitlines():
        if line.startswith("Multiple include guards"):
            break
        dots = len(line) - len(line.lstrip("."))
        if dots == 0 or not line[dots:].startswith(" "):
            continue
        path = line[dots + 1:].strip()
        if path.endswith(".gch"):
            continue
        path = os.path.realpath(os.path.join(cwd, path))
        del chain[dots:]
        if chain:
            pairs.append((chain[-1], path))
        chain.append(path)
    return pairs


def chain_to(pairs, root, target):
    """The include path from root to target in a tree's pairs."""
    parent = {}
    for a, b in pairs:
        parent.setdefault(b, a)
    path, node = [target], target
    while node in parent and node != root and len(path) < 100:
        node = parent[node]
        path.append(node)
    return list(reversed(path))


# ---- compile / check --------------------------------------------------------------


def find_arg(args, flag):
    for i, a in enumerate(args):
        if a == flag and i + 1 < len(args):
            return args[i + 1]
    return None


def check_file(graph, source, deps):
    """Problems of one source file, as (header, text) pairs."""
    unit = graph.unit_of(source)
    if unit is None:
        return []
    if unit.startswith("?"):
        return [(source, f"is in src/{unit[1:]}, a folder that belongs to no unit")]
    problems = []
    for h in deps:
        if h == source:
            continue
        why = graph.problem(unit, h)
        if why:
            problems.append((h, why))
    return problems


def report(graph, source, problems, pairs=None):
    """The problems as lines. With the include tree (pairs), an OS header is
    named only where one of our files brings it in (what it includes in turn
    is its own affair), with the chain of includes that led there."""
    parent = {}
    for a, b in pairs or ():
        parent.setdefault(b, a)
    lines = []
    for header, why in problems:
        outside = graph.unit_of(header) is None and not graph.is_own(header)
        if outside and header in parent and not graph.is_own(parent[header]):
            continue
        lines.append(f"layers: {graph.rel(source)} {why}")
        if pairs:
            chain = chain_to(pairs, source, header)
            if len(chain) > 2:
                lines.append("  through: " + " -> ".join(graph.rel(p) if graph.is_own(p) else p for p in chain[1:]))
    return "\n".join(lines)


def mode_compile(graph_path, command):
    run = subprocess.run(command)
    if run.returncode != 0:
        return run.returncode
    source = find_arg(command, "-c")
    depfile = find_arg(command, "-MF")
    if not source or not depfile:
        return 0
    cwd = os.getcwd()
    source = os.path.realpath(os.path.join(cwd, source))
    graph = Graph(graph_path)
    if graph.unit_of(source) is None:
        return 0
    problems = check_file(graph, source, read_depfile(depfile, cwd))
    if not problems:
        return 0
    try:
        pairs = include_tree(command, source, cwd)
    except RuntimeError:
        pairs = None
    print(report(graph, source, problems, pairs), file=sys.stderr)
    # The object stays out of the build until its includes keep the rules.
    obj = find_arg(command, "-o")
    if obj:
        try:
            os.remove(os.path.join(cwd, obj))
        except OSError:
            pass
    return 1


def mode_check(graph_path, depfile, source):
    graph = Graph(graph_path)
    cwd = os.getcwd()
    source = os.path.realpath(os.path.join(cwd, source))
    problems = check_file(graph, source, read_depfile(depfile, cwd))
    if problems:
        print(report(graph, source, problems), file=sys.stderr)
        return 1
    return 0


# ---- tree -------------------------------------------------------------------------


def mode_tree(graph_path, build_dir, jobs):
    graph = Graph(graph_path)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    seen, todo = set(), []
    for e in entries:
        source = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if graph.unit_of(source) is None or source in seen:
            continue
        seen.add(source)
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        todo.append((args, source, e["directory"]))

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        trees = list(pool.map(lambda t: include_tree(*t), todo))

    edges = set()
    for pairs in trees:
        edges.update(pairs)

    arrows, leaks = set(), set()
    folder_edges = defaultdict(set)
    for a, b in edges:
        ua = graph.unit_of(a)
        if ua is None:
            continue
        fa, fb = graph.folder_of(a), graph.folder_of(b)
        if fb is not None and fa != fb:
            folder_edges[fa].add(fb)
        why = graph.problem(ua, b)
        if why is None:
            continue
        if graph.unit_of(b) is None and not graph.is_own(b):
            # Only the first OS header a file reaches is its own fault.
            if graph.unit_of(a) is not None:
                leaks.add((a, b))
        else:
            arrows.add((a, b))

    loops = [c for c in strongly_connected(folder_edges) if len(c) > 1]
    print(f"files checked: {len(todo)}; direct includes between our files: "
          f"{sum(1 for a, b in edges if graph.unit_of(a) and graph.unit_of(b))}")
    print(f"arrows against the declared units: {len(arrows)}")
    for a, b in sorted(arrows):
        print(f"  {graph.rel(a)} -> {graph.rel(b)} ({graph.unit_of(a)} -> {graph.unit_of(b)})")
    print(f"OS or service headers included outside src/platform/: {len(leaks)}")
    for a, b in sorted(leaks):
        print(f"  {graph.rel(a)} -> {b}")
    print(f"folder loops: {len(loops)}")
    for c in loops:
        inside = sorted((graph.rel(a), graph.rel(b)) for a, b in edges
                        if graph.folder_of(a) in c and graph.folder_of(b) in c
                        and graph.folder_of(a) != graph.folder_of(b))
        print(f"  {' '.join(c)}: {len(inside)} includes between them")
        for a, b in inside:
            print(f"    {a} -> {b}")
    declared = graph.loops()
    if declared:
        print("loops in the declared graph: " + "; ".join(" ".join(c) for c in declared))
    return 1 if (arrows or leaks or loops or declared) else 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "compile":
        graph_path = argv[1]
        rest = argv[2:]
        if rest and rest[0] == "--":
            rest = rest[1:]
        return mode_compile(graph_path, rest)
    if len(argv) == 2 and argv[0] == "graph":
        graph = Graph(argv[1])
        loops = graph.loops()
        if loops:
            print("layers: the declared uses form a loop: " + "; ".join(" -> ".join(c) for c in loops),
                  file=sys.stderr)
            return 1
        return 0
    if len(argv) == 4 and argv[0] == "check":
        return mode_check(argv[1], argv[2], argv[3])
    if len(argv) in (3, 4) and argv[0] == "tree":
        jobs = int(argv[3]) if len(argv) == 4 else (os.cpu_count() or 2)
        return mode_tree(argv[1], argv[2], jobs)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
