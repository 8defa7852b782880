"""Whether two builds show the same main window: one start of each, a
screenshot of the settled main page (its first screen, fonts loaded), and
the two compared pixel for pixel. Prints "identical" or how many pixels
differ, and keeps both pictures.

Both builds run against the local stand-in (backend, sign-in), so no update
notice or failed call of an outside service changes what either shows.

Run: QBK_BENCH_BASELINE=<other build's quillbrook> scripts/bench-desktop.sh screenshot
(QBK_APP is this build's, build/quillbrook by default)."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import qbk_e2e  # noqa: E402
from qbk_e2e import App  # noqa: E402
from screenshots import compare_png, settle_first_screen, steady_screenshot  # noqa: E402
from test_dictation import Standin, app_env  # noqa: E402


def shoot(binary, standin):
    qbk_e2e.APP = binary  # the harness starts this binary
    with App(env=app_env(standin)) as app:
        settle_first_screen(app)
        return steady_screenshot(app)


def main():
    if not os.environ.get("QBK_BENCH_BASELINE"):
        print("set QBK_BENCH_BASELINE to the other build's quillbrook", file=sys.stderr)
        sys.exit(2)
    builds = [("baseline", os.path.abspath(os.environ["QBK_BENCH_BASELINE"])),
              ("this-build", os.path.abspath(os.environ.get(
                  "QBK_APP", os.path.join(os.path.dirname(__file__), "..", "build", "quillbrook"))))]
    standin = Standin()
    try:
        shots = [(name, binary, shoot(binary, standin)) for name, binary in builds]
    finally:
        standin.close()
    out = tempfile.mkdtemp(prefix="qbk-bench-shots-")
    for name, binary, shot in shots:
        print(f"{name}: {binary}")
        if shot is not None:
            with open(os.path.join(out, name + ".png"), "wb") as f:
                f.write(shot)
    if any(shot is None for _, _, shot in shots):
        print("main window screenshot: not taken")
        sys.exit(1)
    print(f"main window screenshot: {compare_png(shots[0][2], shots[1][2])} ({out})")


if __name__ == "__main__":
    main()
