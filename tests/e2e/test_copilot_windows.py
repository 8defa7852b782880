"""The copilot window and its clones end to end: showing and parking the
primary window, meeting mode, where clones open, the clone limit, label reuse,
what a clone's page may call, and that every clone shares the one web process."""
import unittest

from qbk_e2e import SharedAppTest

LIMIT_TEXT = "Clone limit reached (8)"
REFUSED = "This action is not available from this window."


def process_names(pid):
    """The names of a process and all its descendants."""
    names, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/comm") as f:
                names.append(f.read().strip())
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return names


class CopilotWindowsTest(SharedAppTest):

    def setUp(self):
        # Every case starts with the primary window parked and no clones.
        app = self.app
        self.assertEqual(app.invoke("main", "hide_copilot_window"), {"ok": None})
        for n in range(2, 33):
            self.assertEqual(app.invoke("copilot", "close_copilot_clone", {"label": f"copilot-{n}"}), {"ok": None})
        app.wait_for(lambda: app.x_window("Quillbrook Copilot") is None, "the primary window parked")

    def tearDown(self):
        self.setUp()

    def spawn(self, from_label="copilot", theme=None):
        args = {} if theme is None else {"theme": theme}
        return self.app.invoke(from_label, "spawn_copilot_clone", args)

    def clone_geometry(self, n):
        app = self.app
        wid = app.wait_for(lambda: app.x_window(f"Quillbrook Copilot · {n}"), f"clone {n} shown")
        return app.wait_for(lambda: app.x_geometry(wid) if app.x_geometry(wid)[2] == 560 else None,
                            f"clone {n} at its size")

    def test_clones_open_in_a_row_reuse_freed_labels_and_stop_at_eight(self):
        app = self.app
        # Primary parked: clones start at (120, 160), 40 px further each.
        self.assertEqual(self.spawn(), {"ok": "copilot-2"})
        self.assertEqual(self.spawn("copilot-2"), {"ok": "copilot-3"})
        self.assertEqual(self.spawn(), {"ok": "copilot-4"})
        self.assertEqual(self.clone_geometry(2), (120, 160, 560, 600))
        self.assertEqual(self.clone_geometry(3), (160, 200, 560, 600))
        self.assertEqual(self.clone_geometry(4), (200, 240, 560, 600))

        # A freed number is taken again, placed by the count of clones open.
        self.assertEqual(app.invoke("copilot-2", "close_copilot_clone", {"label": "copilot-3"}), {"ok": None})
        app.wait_for(lambda: app.x_window("Quillbrook Copilot · 3") is None, "clone 3 gone")
        self.assertEqual(self.spawn("copilot-4"), {"ok": "copilot-3"})
        self.assertEqual(self.clone_geometry(3), (200, 240, 560, 600))

        for n in range(5, 10):
            self.assertEqual(self.spawn(), {"ok": f"copilot-{n}"})
        self.assertEqual(self.spawn(), {"error": LIMIT_TEXT})
        self.assertEqual(self.spawn("copilot-9"), {"error": LIMIT_TEXT})
        self.assertIsNone(app.x_window("Quillbrook Copilot · 10", visible_only=False))

        # One web process for the app's four windows and all eight clones.
        names = process_names(app.app_pid())
        # comm holds 15 characters: "WebKitWebProces".
        self.assertEqual(sum(1 for n in names if n.startswith("WebKitWebProc")), 1, names)

    def test_a_shown_primary_window_places_the_clones_beside_it(self):
        app = self.app
        self.assertEqual(app.invoke("main", "show_copilot_window"), {"ok": None})
        wid = app.wait_for(lambda: app.x_window("Quillbrook Copilot"), "the primary window shown")
        app.wait_for(lambda: app.x_geometry(wid)[:2] == (20, 100), "the primary window at (20, 100)")
        self.assertEqual(self.spawn(), {"ok": "copilot-2"})
        self.assertEqual(self.spawn(), {"ok": "copilot-3"})
        self.assertEqual(self.clone_geometry(2), (60, 140, 560, 600))
        self.assertEqual(self.clone_geometry(3), (100, 180, 560, 600))
        # Parking it from a clone hides it; showing it is main's alone.
        self.assertEqual(app.invoke("copilot-2", "show_copilot_window"), {"error": REFUSED})
        self.assertEqual(app.invoke("copilot-2", "hide_copilot_window"), {"ok": None})
        app.wait_for(lambda: app.x_window("Quillbrook Copilot") is None, "the primary window parked")
        self.assertEqual(app.invoke("copilot", "plugin:window|is_visible"), {"ok": False})

    def test_a_clone_calls_only_what_copilot_windows_may(self):
        app = self.app
        self.assertEqual(self.spawn(), {"ok": "copilot-2"})
        # Copilot-scoped commands: allowed.
        self.assertEqual(app.invoke("copilot-2", "close_copilot_clone", {"label": "copilot-30"}), {"ok": None})
        self.assertEqual(self.spawn("copilot-2"), {"ok": "copilot-3"})
        # The settings and the answer choices its page starts from: readable.
        for cmd in ("load_config", "get_interview_answer_mode", "get_interview_answer_language"):
            with self.subTest(cmd=cmd):
                self.assertIn("ok", app.invoke("copilot-2", cmd))
        # main's commands and those of the primary copilot window alone: refused.
        for cmd, args in [("show_copilot_window", {}), ("open_meeting_copilot", {"meetingContext": "x"}),
                          ("get_interview_engine", {}), ("set_interview_answer_mode", {"mode": "manager"}),
                          ("get_history", {})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(app.invoke("copilot-2", cmd, args), {"error": REFUSED})
        # And the main window cannot make clones.
        self.assertEqual(app.invoke("main", "spawn_copilot_clone"), {"error": REFUSED})

    def test_theme_decides_the_page_and_close_refuses_other_labels(self):
        app = self.app
        for theme, label, url_end in [("light", "copilot-2", "/copilot.html?theme=light"),
                                      ("Dark", "copilot-3", "/copilot.html"),
                                      ("dark", "copilot-4", "/copilot.html?theme=dark")]:
            with self.subTest(theme=theme):
                self.assertEqual(self.spawn(theme=theme), {"ok": label})
                self.assertTrue(app.run(label, "return location.href;").endswith(url_end))
        for label, want in [("copilot", {"error": "Use hide_copilot_window for the primary overlay"}),
                            ("main", {"error": "Not a copilot clone label"}),
                            ("copilot-9", {"ok": None})]:
            with self.subTest(label=label):
                self.assertEqual(app.invoke("copilot", "close_copilot_clone", {"label": label}), want)

    def test_meeting_mode_shows_the_primary_window_and_sends_the_context(self):
        app = self.app
        app.record("copilot", "meeting-copilot-init")
        self.assertEqual(app.invoke("main", "open_meeting_copilot", {"meetingContext": "Weekly sync"}), {"ok": None})
        events = app.wait_for(lambda: app.recorded("copilot"), "meeting-copilot-init")
        self.assertEqual(events[-1]["payload"], {"aboutMe": "", "meetingContext": "Weekly sync", "profession": "",
                                                 "role": "", "transcript": []})
        wid = app.wait_for(lambda: app.x_window("Quillbrook Copilot"), "the primary window shown")
        app.wait_for(lambda: app.x_geometry(wid)[:2] == (20, 100), "the primary window at (20, 100)")
        app.run("copilot", "window.__e2e = [];")


if __name__ == "__main__":
    unittest.main()
