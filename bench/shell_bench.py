"""Start-up and memory figures of the real app (not a test: it prints numbers).

- cold start to the main page's first paint: from the process's start (kernel
  start time) to the page's first-contentful-paint (performance timeline),
  median of several starts;
- PSS summed over the app and every WebKit process it started, idle a few
  seconds after start with its four windows;
- the same with 8 copilot clones open as well, and what each clone adds.
- idle cost of the app's own process over the same seconds: CPU time in
  per cent of one core and wake-ups per second (context switches of all
  its threads);
- the size of the executable once stripped.

Runs the app through the e2e harness (automation on), so the driver's own work
before the app starts is not counted.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from qbk_e2e import App  # noqa: E402

RUNS = int(os.environ.get("QBK_BENCH_RUNS", "5"))
CLONES = 8
IDLE_SECONDS = float(os.environ.get("QBK_BENCH_IDLE", "5"))


def process_start_epoch(pid):
    """The process's start as wall-clock seconds: its age (uptime now minus its
    start in clock ticks since boot) taken from the current time. The boot
    time in /proc/stat is whole seconds and would add up to 1 s."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[19])  # starttime, field 22 of the whole line
    with open("/proc/uptime") as f:
        now = time.time()
        uptime = float(f.read().split()[0])
    return now - (uptime - ticks / os.sysconf("SC_CLK_TCK"))


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def first_paint_ms(app):
    app.window("main")
    entry = app.wait_for(lambda: app.driver.execute_script("""
        const p = performance.getEntriesByType('paint');
        const e = p.find((x) => x.name === 'first-contentful-paint') || p.find((x) => x.name === 'first-paint');
        return e ? {origin: performance.timeOrigin, start: e.startTime, name: e.name} : null;"""), "first paint", 30)
    pid = app.app_pid()
    return (entry["origin"] + entry["start"]) / 1000.0 - process_start_epoch(pid), entry["name"]


def cpu_and_switches(pid):
    """(CPU seconds, context switches) summed over the process's threads."""
    cpu, switches = 0.0, 0
    tick = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / tick  # utime, stime
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return cpu, switches


def stripped_bytes(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "stripped")
        subprocess.run(["strip", "-o", out, path], check=True)
        return os.path.getsize(out)


def main():
    starts = []
    for i in range(RUNS):
        with App() as app:
            seconds, kind = first_paint_ms(app)
            starts.append(seconds * 1000)
            if i == RUNS - 1:
                pid = app.app_pid()
                time.sleep(1)  # the start's own work settles
                cpu0, sw0 = cpu_and_switches(pid)
                t0 = time.monotonic()
                time.sleep(IDLE_SECONDS)
                cpu1, sw1 = cpu_and_switches(pid)
                elapsed = time.monotonic() - t0
                idle_cpu = (cpu1 - cpu0) / elapsed * 100
                idle_wakeups = (sw1 - sw0) / elapsed
                rows = [(p, name_of(p), pss_kib(p)) for p in descendants(pid)]
                for n in range(CLONES):
                    label = app.invoke("copilot", "spawn_copilot_clone").get("ok")
                    if label is None:
                        raise RuntimeError(f"clone {n + 1} was not created")
                    app.window(label)  # its page has loaded
                time.sleep(IDLE_SECONDS)
                clone_rows = [(p, name_of(p), pss_kib(p)) for p in descendants(pid)]
    print(f"cold start to main page {kind}: median {statistics.median(starts):.0f} ms "
          f"(min {min(starts):.0f}, max {max(starts):.0f}, {RUNS} starts)")
    total = sum(r[2] for r in rows)
    for p, name, kib in rows:
        print(f"  PSS {name:<22} {kib / 1024:7.1f} MB")
    print(f"PSS total, idle {IDLE_SECONDS:.0f} s after start with four windows: {total / 1024:.1f} MB")
    with_clones = sum(r[2] for r in clone_rows)
    for p, name, kib in clone_rows:
        print(f"  PSS {name:<22} {kib / 1024:7.1f} MB")
    web = sum(1 for r in clone_rows if r[1].startswith("WebKitWebProc"))  # comm is cut to 15 characters
    print(f"PSS total, idle with {CLONES} copilot clones as well: {with_clones / 1024:.1f} MB "
          f"({web} web process(es)); each clone adds {(with_clones - total) / CLONES / 1024:.1f} MB")
    print(f"idle app process: {idle_cpu:.2f} % of one core (goal at most 0.2 %), "
          f"{idle_wakeups:.1f} wake-ups/s (goal at most 2)")
    app = os.environ.get("QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook"))
    print(f"stripped executable: {stripped_bytes(app) / 1e6:.2f} MB (goal at most 2 MB)")


if __name__ == "__main__":
    main()
