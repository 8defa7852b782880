"""Start-up and memory figures of the real app (not a test: it prints numbers).

- cold start to the main page's first paint: from the process's start (kernel
  start time) to the page's first-contentful-paint (performance timeline),
  median of several starts, both as the user starts the app (no driver: the
  page reports the paint, QUILLBROOK_STARTUP_TIMING=1, and the app logs it)
  and under the driver;
- the tray's registration with the desktop's tray host (a StatusNotifierWatcher
  stand-in on a private bus), from the process's start;
- PSS and private memory summed over the app and every WebKit process it
  started, idle after start, with the windows that exist then listed (a build
  that makes the copilot window and the sign-in hint on first use has `main`
  and the overlay);
- the same once the copilot window exists (made by showing and hiding it when
  the build had not made it), then with 8 copilot clones open as well, and
  what each clone adds.
- idle cost of the app's own process over the same seconds: CPU time in
  per cent of one core (the scheduler's nanosecond run times, not clock
  ticks: the web process's idle work comes in bursts of a few milliseconds)
  and wake-ups per second (context switches of all its threads), and per
  thread name, beside the web process's, as the user starts the app and
  under the driver;
- a no-op command's bridge round trip from the main page (p50, p95), and a
  shell operation's (answered on the ui thread, no command thread);
- the size of the executable once stripped.

QBK_BENCH_BASELINE=<another build's quillbrook> runs that build's starts
interleaved with this one's and prints both side by side (the machine is
shared: figures taken back to back compare, figures of different runs do
not), and whether the main window's pages look the same: "identical" or
how many pixels differ (bench/screenshots.py). Both run against the local
stand-in of the backend and sign-in.

The driver's starts run the app through the e2e harness (automation on), so
the driver's own work before the app starts is not counted.
QBK_BENCH_SETTLE (s after start) and QBK_BENCH_IDLE (s) place the idle window.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import qbk_e2e  # noqa: E402
from qbk_e2e import WINDOW_URLS, App  # noqa: E402
from screenshots import compare_png, settle_first_screen, steady_screenshot  # noqa: E402
from test_dictation import Standin, app_env  # noqa: E402
from test_lifecycle import TrayHost  # noqa: E402

RUNS = int(os.environ.get("QBK_BENCH_RUNS", "5"))
CLONES = 8
IDLE_SECONDS = float(os.environ.get("QBK_BENCH_IDLE", "5"))
# Idle is taken once the start's own work is over: the page's first garbage
# collections and the update check, which asks 10 s after start.
SETTLE_SECONDS = float(os.environ.get("QBK_BENCH_SETTLE", "20"))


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


def memory_kib(pid):
    """(PSS, private) of a process: private is what it alone holds
    (Private_Clean + Private_Dirty), which PSS mixes with its share of the
    libraries every process maps."""
    pss = private = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    private += int(line.split()[1])
    except OSError:
        pass
    return pss, private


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
        const n = performance.getEntriesByType('navigation')[0];
        return e && n && n.loadEventEnd > 0
          ? {origin: performance.timeOrigin, start: e.startTime, name: e.name, load: n.loadEventEnd} : null;"""),
        "first paint", 30)
    started = process_start_epoch(app.app_pid())
    # The page's navigation start and load event, for where the time goes.
    return ((entry["origin"] + entry["start"]) / 1000.0 - started, entry["name"],
            entry["origin"] / 1000.0 - started, (entry["origin"] + entry["load"]) / 1000.0 - started)


def thread_counters(pid):
    """{thread id: (name, CPU seconds, context switches)} of the process's threads.
    The CPU time is the scheduler's run time in nanoseconds (schedstat): the
    clock ticks of /proc/<pid>/stat count in 10 ms steps, coarser than the
    bursts being measured."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out  # the process ended
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head = f.read().rsplit(")", 1)[0]
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            out[tid] = (head.split("(", 1)[1], cpu, switches)
        except OSError:
            pass  # a thread that ended meanwhile
    return out


def web_processes(pid):
    return [p for p in descendants(pid) if p != pid and name_of(p).startswith("WebKitWebProc")]


def idle_rows(pid, seconds):
    """Idle rows of the app's process and of its web processes over the next `seconds`."""
    web = web_processes(pid)
    before = [thread_counters(p) for p in [pid, *web]]
    t0 = time.monotonic()
    time.sleep(seconds)
    after = [thread_counters(p) for p in [pid, *web]]
    elapsed = time.monotonic() - t0
    return (idle_by_thread(before[0], after[0], elapsed),
            idle_by_thread({k: v for b in before[1:] for k, v in b.items()},
                           {k: v for a in after[1:] for k, v in a.items()}, elapsed))


def idle_by_thread(before, after, seconds):
    """[(thread name, CPU %, wake-ups/s)] over the threads alive at both ends,
    threads of one name summed, busiest first."""
    sums = {}
    for tid, (name, cpu1, sw1) in after.items():
        if tid not in before:
            continue
        _, cpu0, sw0 = before[tid]
        c, w = sums.get(name, (0.0, 0))
        sums[name] = (c + cpu1 - cpu0, w + sw1 - sw0)
    rows = [(name, c / seconds * 100, w / seconds) for name, (c, w) in sums.items()]
    return sorted(rows, key=lambda r: (-r[2], r[0]))


def stripped_bytes(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "stripped")
        subprocess.run(["strip", "-o", out, path], check=True)
        return os.path.getsize(out)


def tray_registered_ms(host, pid, since):
    """When the app's tray was registered with the watcher
    stand-in, in ms after the process's start (the stand-in logs each call
    with its wall-clock time)."""
    deadline = time.time() + 20
    while time.time() < deadline:
        with open(host.log_path, errors="replace") as f:
            for line in f:
                if "StatusNotifierItemRegistered" in line:
                    stamp = float(line.split()[0])
                    if stamp >= since:
                        return (stamp - process_start_epoch(pid)) * 1000
        time.sleep(0.05)
    return float("nan")


def startup_timing(log_path, pid):
    """(first contentful paint, navigation start) of `main`'s page in ms after
    the process's start, from the app's "[startup]" line; None before it."""
    with open(log_path, errors="replace") as f:
        for line in f:
            if "[startup] main page: navigation start" in line:
                words = line.replace(",", " ").split()
                navigation = float(words[words.index("start") + 1])
                paint = float(words[words.index("paint") + 1])
                started = process_start_epoch(pid) * 1000
                return paint - started, navigation - started
    return None


def plain_start(binary, host, standin, idle=None):
    """A start as the user's (no driver, so no automation, which makes the web
    context before the tray): (tray registered, first contentful paint,
    navigation start), in ms after the process's start. With `idle`, the idle
    rows (app, web process) are appended to it. The app is ended with SIGTERM."""
    home = tempfile.mkdtemp(prefix="qbk-bench-plain-")
    env = dict(os.environ, **app_env(standin), DBUS_SESSION_BUS_ADDRESS=host.address, NO_AT_BRIDGE="1",
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), QUILLBROOK_STARTUP_TIMING="1")
    env.pop("QUILLBROOK_AUTOMATION", None)
    log_path = os.path.join(home, "app.log")
    since = time.time()
    with open(log_path, "w") as log:
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        time.sleep(0.02)  # /proc/<pid>/stat exists from the fork on
        tray = tray_registered_ms(host, proc.pid, since)
        deadline = time.time() + 30
        timing = None
        while timing is None and time.time() < deadline:
            timing = startup_timing(log_path, proc.pid)
            if timing is None:
                time.sleep(0.05)
        paint, navigation = timing or (float("nan"), float("nan"))
        if idle is not None:
            # Idle as the user has it: no driver session polling the app.
            time.sleep(max(0.0, SETTLE_SECONDS - (time.time() - since)))
            idle.extend(idle_rows(proc.pid, IDLE_SECONDS))
        return tray, paint, navigation
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def round_trips(app, what, count=200):
    """Milliseconds per call, as the page sees it, of `count` calls in a row."""
    app.window("main")
    # The engine's clock is coarse (1 ms steps): the mean comes from the
    # whole series' time, the percentiles from each call's.
    times, total = app.driver.execute_async_script("""
        const [what, count, done] = arguments;
        const q = window.__QBK_INTERNALS__;
        (async () => {
          const out = [];
          const first = performance.now();
          for (let i = 0; i < count; i++) {
            const t = performance.now();
            await q.invoke(what, {});
            out.push(performance.now() - t);
          }
          done([out, performance.now() - first]);
        })();""", what, count)
    return sorted(times), total / count


def window_labels(app):
    """The fixed windows that exist now, by label."""
    return sorted(label for url in app.page_urls().values() for label, matches in WINDOW_URLS.items() if matches(url))


def pct(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, round(p * (len(sorted_values) - 1)))]


class Figures:
    def __init__(self, name, binary):
        self.name, self.binary = name, binary
        self.starts, self.trays, self.navigations, self.loads, self.plain_trays = [], [], [], [], []
        self.plain_paints, self.plain_navigations = [], []
        self.kind = ""
        self.plain_idle = []  # [app rows, web process rows] of the last plain start
        self.shot = None


def one_start(fig, host, standin, measure_more):
    tray, paint, navigation = plain_start(fig.binary, host, standin, fig.plain_idle if measure_more else None)
    fig.plain_trays.append(tray)
    fig.plain_paints.append(paint)
    fig.plain_navigations.append(navigation)
    qbk_e2e.APP = fig.binary  # the harness starts and finds this binary
    since = time.time()
    with App(env={**app_env(standin), "DBUS_SESSION_BUS_ADDRESS": host.address}) as app:
        seconds, fig.kind, navigation, load = first_paint_ms(app)
        fig.starts.append(seconds * 1000)
        fig.navigations.append(navigation * 1000)
        fig.loads.append(load * 1000)
        pid = app.app_pid()
        fig.trays.append(tray_registered_ms(host, pid, since))
        if not measure_more:
            return
        settle_first_screen(app)
        fig.shot = steady_screenshot(app)
        # The update check asks the stand-in, which has nothing newer: no
        # notice fades in while the idle figures are taken.
        time.sleep(max(0.0, SETTLE_SECONDS - (time.time() - since)))
        fig.idle_threads, fig.web_idle_threads = idle_rows(pid, IDLE_SECONDS)
        fig.rows = [(p, name_of(p), *memory_kib(p)) for p in descendants(pid)]
        fig.idle_windows = window_labels(app)
        fig.noop = round_trips(app, "get_capture_activity")
        fig.shell_op = round_trips(app, "plugin:window|is_visible")
        app.window("copilot")  # made (shown, then hidden) when the build had not made it
        time.sleep(IDLE_SECONDS)
        fig.copilot_rows = [(p, name_of(p), *memory_kib(p)) for p in descendants(pid)]
        fig.copilot_windows = window_labels(app)
        for n in range(CLONES):
            label = app.invoke("copilot", "spawn_copilot_clone").get("ok")
            if label is None:
                raise RuntimeError(f"clone {n + 1} was not created")
            app.window(label)  # its page has loaded
        time.sleep(IDLE_SECONDS)
        fig.clone_rows = [(p, name_of(p), *memory_kib(p)) for p in descendants(pid)]


def memory_rows(rows):
    """Prints a line per process; returns the (PSS, private) sums in KiB."""
    for p, name, kib, priv in rows:
        print(f"  {name:<22} PSS {kib / 1024:7.1f} MB  private {priv / 1024:7.1f} MB")
    return sum(r[2] for r in rows), sum(r[3] for r in rows)


def median_line(values):
    good = [v for v in values if v == v]  # a start that never reported is NaN
    if not good:
        return "not measured"
    return (f"median {statistics.median(good):.0f} ms (min {min(good):.0f}, max {max(good):.0f}, "
            f"{len(good)} of {len(values)} starts)")


def idle_lines(what, rows, goal=""):
    cpu = sum(r[1] for r in rows)
    wakeups = sum(r[2] for r in rows)
    print(f"{what}: {cpu:.3f} % of one core{goal}, {wakeups:.1f} wake-ups/s")
    for name, thread_cpu, thread_wakeups in rows:
        if thread_wakeups >= 0.1 or thread_cpu >= 0.005:
            print(f"  thread {name:<18} {thread_cpu:6.3f} %  {thread_wakeups:5.1f} wake-ups/s")


def report(fig):
    print(f"== {fig.name}: {fig.binary}")
    print(f"cold start to main page first-contentful-paint, started as the user starts it: "
          f"{median_line(fig.plain_paints)} (goal at most 600 ms)")
    print(f"  main page navigation start: {median_line(fig.plain_navigations)} after start")
    print(f"cold start to main page {fig.kind} under the driver: {median_line(fig.starts)}")
    print(f"  main page: navigation start median {statistics.median(fig.navigations):.0f} ms, "
          f"load event end median {statistics.median(fig.loads):.0f} ms after start")
    print(f"tray registered, started as the user starts it: {median_line(fig.plain_trays)} (goal at most 300 ms)")
    print(f"tray registered under the driver (automation makes the web context first): {median_line(fig.trays)}")
    pss, private = memory_rows(fig.rows)
    print(f"idle after start ({SETTLE_SECONDS:.0f} s), windows {', '.join(fig.idle_windows)}: "
          f"PSS {pss / 1024:.1f} MB (goal at most 200 MB), private {private / 1024:.1f} MB")
    pss_copilot, private_copilot = memory_rows(fig.copilot_rows)
    print(f"idle with the copilot window made, windows {', '.join(fig.copilot_windows)}: "
          f"PSS {pss_copilot / 1024:.1f} MB, private {private_copilot / 1024:.1f} MB")
    with_clones, private_clones = memory_rows(fig.clone_rows)
    web = sum(1 for r in fig.clone_rows if r[1].startswith("WebKitWebProc"))  # comm is cut to 15 characters
    print(f"idle with {CLONES} copilot clones as well: PSS {with_clones / 1024:.1f} MB, private "
          f"{private_clones / 1024:.1f} MB ({web} web process(es)); each clone adds "
          f"PSS {(with_clones - pss_copilot) / CLONES / 1024:.1f} MB (goal at most 15 MB), "
          f"private {(private_clones - private_copilot) / CLONES / 1024:.1f} MB")
    window = f"{SETTLE_SECONDS:.0f}-{SETTLE_SECONDS + IDLE_SECONDS:.0f} s after start"
    plain_app, plain_web = fig.plain_idle or ([], [])
    idle_lines(f"idle app process, started as the user starts it, {window}", plain_app,
               " (goal at most 0.2 %; wake-ups goal at most 2/s)")
    idle_lines(f"idle web process, started as the user starts it, {window}", plain_web, " (goal at most 0.2 %)")
    idle_lines(f"idle app process under the driver, {window}", fig.idle_threads)
    idle_lines(f"idle web process under the driver, {window}", fig.web_idle_threads)
    for what, (times, mean) in (("no-op command (get_capture_activity)", fig.noop),
                                ("shell operation (plugin:window|is_visible)", fig.shell_op)):
        print(f"bridge round trip, {what}: mean {mean:.2f} ms, p50 {statistics.median(times):.0f} ms, "
              f"p95 {pct(times, 0.95):.0f} ms (1 ms clock) over {len(times)} calls "
              f"(goal p50 at most 1 ms for the command)")
    print(f"stripped executable: {stripped_bytes(fig.binary) / 1e6:.2f} MB (goal at most 3 MB)")


def ratio_lines(base, this):
    """This build's medians against the baseline's, run interleaved on the same machine."""
    print("== this build against the baseline (medians of the interleaved starts; below 1 is faster)")
    for what, a, b in (("first contentful paint, started as the user starts it", base.plain_paints, this.plain_paints),
                       ("first contentful paint under the driver", base.starts, this.starts),
                       ("tray registered, started as the user starts it", base.plain_trays, this.plain_trays)):
        a = [v for v in a if v == v]
        b = [v for v in b if v == v]
        if a and b:
            print(f"  {what}: {statistics.median(b):.0f} / {statistics.median(a):.0f} ms = "
                  f"{statistics.median(b) / statistics.median(a):.2f}")
    size_a, size_b = stripped_bytes(base.binary), stripped_bytes(this.binary)
    print(f"  stripped executable: {size_b / 1e6:.2f} / {size_a / 1e6:.2f} MB = {size_b / size_a:.2f}")


def main():
    build = os.path.abspath(os.environ.get(
        "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook")))
    figures = [Figures("this build", build)]
    if os.environ.get("QBK_BENCH_BASELINE"):
        figures.insert(0, Figures("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])))
    log_dir = tempfile.mkdtemp(prefix="qbk-bench-tray-")
    host = TrayHost(log_dir)
    host.log_path = os.path.join(log_dir, "watcher.log")
    # The backend and sign-in are the local stand-in's: no call to an outside
    # service fails, and no update notice comes into a screenshot.
    standin = Standin()
    try:
        # Interleaved, so both see the same load.
        for i in range(RUNS):
            for fig in figures:
                one_start(fig, host, standin, measure_more=(i == RUNS - 1))
    finally:
        host.close()
        standin.close()
    for fig in figures:
        report(fig)
    if len(figures) == 2:
        ratio_lines(*figures)
        a, b = (f.shot for f in figures)
        if a is None or b is None:
            print("main window screenshot: not taken")
            return
        out = tempfile.mkdtemp(prefix="qbk-bench-shots-")
        for fig in figures:
            with open(os.path.join(out, fig.name.replace(" ", "-") + ".png"), "wb") as f:
                f.write(fig.shot)
        print(f"main window screenshot against the baseline's: {compare_png(a, b)} ({out})")


if __name__ == "__main__":
    main()
