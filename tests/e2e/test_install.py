"""Quillbrook installed like a desktop program: the Debian package that CPack
builds from the install rules passes lintian, desktop-file-validate and
appstreamcli, and its program is built hardened as Debian's are; unpacked
into a throw-away root, and installed per user into a temporary prefix, the
installed program is stripped, answers --version and --help without a
display, starts to its main page, the desktop finds its menu entry and icon
(the scalable one too), and "launch at login" names the program that runs."""
import glob
import gzip
import os
import re
import subprocess
import tempfile
import unittest

from qbk_e2e import APP, App

BUILD = os.path.dirname(os.path.abspath(APP))
APP_ID = "com.quillbrook.app"
PYTHON = "/usr/bin/python3"  # the Debian one, which has the GObject bindings


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)


def build_install_files():
    # The package and the install take the program from the build folder, as
    # the run command leaves it.
    r = run(["cmake", "--build", BUILD, "--target", "quillbrook"])
    if r.returncode != 0:
        raise AssertionError(r.stdout + r.stderr)


def desktop_lookup(data_home):
    """What the desktop's own library makes of the installed entry and icon:
    (Exec's program, the icon file found in the theme at 48 px, the one
    found at 96 px, a size with no image of its own) or the error."""
    script = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, Gtk
info = Gio.DesktopAppInfo.new("{APP_ID}.desktop")
theme = Gtk.IconTheme.get_default()
icon = theme.lookup_icon("{APP_ID}", 48, 0)
scalable = theme.lookup_icon("{APP_ID}", 96, 0)
print(info.get_executable() if info else "")
print(icon.get_filename() if icon else "")
print(scalable.get_filename() if scalable else "")
"""
    env = dict(os.environ, XDG_DATA_HOME=data_home, XDG_DATA_DIRS="/usr/share")
    r = run([PYTHON, "-c", script], env=env)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    exe, icon, scalable = r.stdout.splitlines()[:3]
    return exe, icon, scalable


def build_version():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


def section_names(path):
    """The section headers of an ELF file."""
    out = run(["readelf", "-SW", path]).stdout
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out, re.M))


class InstalledProgram:
    """Checks shared by every kind of install: the program is stripped,
    answers its options without a display, reaches its main page, and launch
    at login names the program that runs."""

    def check_stripped(self, program):
        sections = section_names(program)
        self.assertIn(".text", sections)
        self.assertEqual({s for s in sections if s == ".symtab" or s.startswith(".debug")}, set())

    def check_options_without_a_display(self, program, manual):
        """--version and --help print and exit, as desktop programs do: no
        display, session bus or program folder is needed or made. The
        manual page lists the options --help lists."""
        home = tempfile.mkdtemp(prefix="qbk-no-display-")
        try:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS") and not k.startswith("XDG_")}
            env["HOME"] = home
            answers = {}
            for option in ("--version", "--help", "-h"):
                r = subprocess.run([program, option], capture_output=True, text=True, timeout=30, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, ""), option)
                answers[option] = r.stdout
            self.assertEqual(answers["--version"], f"quillbrook {build_version()}\n")
            self.assertTrue(answers["--help"].startswith("Usage: quillbrook [OPTION]\n"), answers["--help"])
            self.assertEqual(answers["-h"], answers["--help"])
            self.assertEqual(os.listdir(home), [])
        finally:
            subprocess.run(["rm", "-rf", home], check=False)
        listed = set(re.findall(r"^\s+(?:(-\w), )?(--[\w-]+)", answers["--help"], re.M))
        with gzip.open(manual, "rt", encoding="utf-8") as f:
            page = f.read()
        options = page.split(".SH OPTIONS", 1)[1].split(".SH ", 1)[0].replace("\\-", "-")
        documented = set(re.findall(r"^\.TP\n\.BR? (?:(-\w) \", \" )?(--[\w-]+)", options, re.M))
        self.assertEqual(documented, listed)

    def check_starts_and_autostart_names(self, program, desktop_entry):
        with App(program=program) as app:
            app.wait_for(lambda: app.run("main", "return !!document.querySelector('[data-screen=\"sign-in\"]');"),
                         "the main page's first screen", 30)
            # The desktop ties the running window to its menu entry by WM_CLASS.
            with open(desktop_entry, encoding="utf-8") as f:
                wm_class = [line.split("=", 1)[1] for line in f.read().splitlines()
                            if line.startswith("StartupWMClass=")]
            wid = app.x_window("Quillbrook", visible_only=False)
            xprop = run(["xprop", "-id", wid, "WM_CLASS"]).stdout
            self.assertEqual(wm_class, [xprop.split('"')[3]], xprop)
            entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", f"{APP_ID}.desktop")
            self.assertEqual(app.invoke("main", "plugin:autostart|enable"), {"ok": None})
            with open(entry, encoding="utf-8") as f:
                self.assertIn(f"\nExec={program}\n", f.read())
            self.assertEqual(app.invoke("main", "plugin:autostart|disable"), {"ok": None})
            self.assertFalse(os.path.exists(entry))


class DebianPackageTest(unittest.TestCase, InstalledProgram):
    @classmethod
    def setUpClass(cls):
        build_install_files()
        cls.out = tempfile.mkdtemp(prefix="qbk-deb-")
        r = run(["cpack", "-G", "DEB", "-B", cls.out], cwd=BUILD)
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)
        debs = glob.glob(os.path.join(cls.out, "quillbrook_*_amd64.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {cls.out}: {os.listdir(cls.out)}")
        cls.deb = debs[0]
        cls.root = tempfile.mkdtemp(prefix="qbk-deb-root-")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.out, cls.root], check=False)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_lintian_reports_no_error(self):
        # As root, lintian wants to be told that is fine.
        r = run(["lintian", "--allow-root", "--tag-display-limit", "0", self.deb])
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        print(r.stdout)
        self.assertEqual(errors, [], r.stdout)

    def test_depends_come_from_the_libraries_and_the_run_time_needs(self):
        depends = self.field("Depends")
        print("Depends:", depends)
        for package in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libpulse0", "libcurl4", "libsodium23",
                        "fonts-noto-color-emoji", "libgl1-mesa-dri"):
            self.assertIn(package, depends)
        self.assertEqual(self.field("Package"), "quillbrook")

    def test_the_program_is_hardened_and_stripped(self):
        """Built with dpkg-buildflags' hardening, as Debian's packages are:
        checked buffer functions, the stack protector, and relocations made
        read-only and bound at start; position-independent."""
        program = os.path.join(self.root, "usr/bin/quillbrook")
        dynamic = run(["readelf", "-dW", program]).stdout
        self.assertRegex(dynamic, r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+.*\bNOW\b")
        self.assertRegex(dynamic, r"\(FLAGS_1\)\s+.*\bPIE\b")
        self.assertRegex(run(["readelf", "-lW", program]).stdout, r"\bGNU_RELRO\b")
        imported = run(["readelf", "--dyn-syms", "-W", program]).stdout
        self.assertRegex(imported, r"\b__stack_chk_fail\b")
        self.assertRegex(imported, r"\b__\w+_chk\b")  # __memcpy_chk and the like
        self.check_stripped(program)

    def test_the_section_fits_the_menu_category(self):
        """The archive's section for the entry's main category."""
        with open(os.path.join(self.root, "usr/share/applications", f"{APP_ID}.desktop"), encoding="utf-8") as f:
            categories = re.search(r"^Categories=(.*)$", f.read(), re.M).group(1).split(";")
        sections = {"Office": "text", "AudioVideo": "sound", "Audio": "sound", "Utility": "utils",
                    "Development": "devel", "Graphics": "graphics", "Network": "net", "Education": "education"}
        self.assertEqual(self.field("Section"), sections[categories[0]])

    def test_the_options_answer_without_a_display(self):
        self.check_options_without_a_display(os.path.join(self.root, "usr/bin/quillbrook"),
                                             os.path.join(self.root, "usr/share/man/man1/quillbrook.1.gz"))

    def test_the_entry_and_metadata_validate(self):
        entry = os.path.join(self.root, "usr/share/applications", f"{APP_ID}.desktop")
        r = run(["desktop-file-validate", entry])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\nExec=/usr/bin/quillbrook\n", text)
        self.assertIn(f"\nIcon={APP_ID}\n", text)
        metainfo = os.path.join(self.root, "usr/share/metainfo", f"{APP_ID}.metainfo.xml")
        r = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        print(r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for size in (16, 32, 48, 64, 128, 256):
            self.assertTrue(os.path.isfile(os.path.join(
                self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")), size)
        self.assertTrue(os.path.isfile(os.path.join(self.root, f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg")))

    def test_the_unpacked_program_starts_to_its_main_page(self):
        self.check_starts_and_autostart_names(os.path.join(self.root, "usr/bin/quillbrook"),
                                              os.path.join(self.root, "usr/share/applications", f"{APP_ID}.desktop"))


class PerUserInstallTest(unittest.TestCase, InstalledProgram):
    """`cmake --install build --prefix ~/.local`, with a temporary folder for
    ~/.local."""

    @classmethod
    def setUpClass(cls):
        build_install_files()
        cls.prefix = tempfile.mkdtemp(prefix="qbk-local-")
        r = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if r.returncode != 0:
            raise AssertionError(r.stdout + r.stderr)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.prefix], check=False)

    def test_the_desktop_finds_the_entry_and_icon(self):
        exe, icon, scalable = desktop_lookup(os.path.join(self.prefix, "share"))
        self.assertEqual(exe, os.path.join(self.prefix, "bin/quillbrook"))
        self.assertTrue(icon.startswith(os.path.join(self.prefix, "share/icons/hicolor/")), icon)
        self.assertEqual(scalable, os.path.join(self.prefix, f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"))

    def test_the_installed_program_is_stripped(self):
        # As the README's command installs it, with nothing more asked.
        self.check_stripped(os.path.join(self.prefix, "bin/quillbrook"))

    def test_the_options_answer_without_a_display(self):
        self.check_options_without_a_display(os.path.join(self.prefix, "bin/quillbrook"),
                                             os.path.join(self.prefix, "share/man/man1/quillbrook.1.gz"))

    def test_the_installed_program_starts_to_its_main_page(self):
        self.check_starts_and_autostart_names(os.path.join(self.prefix, "bin/quillbrook"),
                                              os.path.join(self.prefix, "share/applications", f"{APP_ID}.desktop"))


if __name__ == "__main__":
    unittest.main()
