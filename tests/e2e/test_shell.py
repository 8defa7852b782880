"""The shell end to end: pages from the scheme, the bridge's caller identity,
event delivery, refused navigation, and closing `main`."""
import http.server
import re
import subprocess
import threading
import time
import unittest

from qbk_e2e import App, parse_csp


class Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.end_headers()
        self.wfile.write(b"<p>outside</p>")

    def log_message(self, *args):
        pass


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A real server on loopback: a navigation that were not refused would reach it.
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.outside = f"http://127.0.0.1:{cls.server.server_address[1]}"
        cls.app = App(env={"QUILLBROOK_BACKEND_URL": cls.outside})

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.server.shutdown()

    def test_pages_come_from_the_scheme_with_a_fresh_nonce_matching_their_policy(self):
        app = self.app
        driver = app.window("main")
        self.assertTrue(driver.current_url.startswith("quillbrook://app/"), driver.current_url)
        self.assertTrue(app.run("main", "return window.isSecureContext && typeof crypto.randomUUID() === 'string';"))
        # The page's own inline style carries a real nonce and is applied.
        nonce = app.run("main", "return document.querySelector('style').nonce;")
        self.assertTrue(nonce and "QBK" not in nonce, nonce)
        responses = driver.execute_async_script("""
            const done = arguments[0];
            Promise.all([1, 2].map(() => fetch('/index.html').then(async (r) => ({
              csp: r.headers.get('content-security-policy'), body: await r.text() }))))
            .then(done, (e) => done(String(e)));""")
        self.assertIsInstance(responses, list, responses)
        seen = []
        for r in responses:
            body_nonces = set(re.findall(r'nonce="([^"]+)"', r["body"]))
            self.assertEqual(len(body_nonces), 1, body_nonces)
            (body_nonce,) = body_nonces
            policy = parse_csp(r["csp"])
            self.assertIn(f"'nonce-{body_nonce}'", policy["style-src"])
            self.assertEqual(policy["script-src"], ["'self'"])
            self.assertIn(self.outside, policy["connect-src"])
            self.assertEqual(policy["object-src"], ["'none'"])
            seen.append(body_nonce)
        self.assertNotEqual(seen[0], seen[1])
        # With a nonce in force, style attributes in inserted markup do not apply.
        width = app.run("main", """
            const d = document.createElement('div');
            d.innerHTML = '<span style="display:block;width:33px">x</span>';
            document.body.appendChild(d);
            const w = getComputedStyle(d.firstChild).width; d.remove(); return w;""")
        self.assertNotEqual(width, "33px")

    def test_a_command_is_answered_for_main_and_refused_for_overlay_even_with_a_forged_label(self):
        app = self.app
        # hide_oauth_hint_window is open to main and the sign-in hint only.
        self.assertEqual(app.invoke("main", "hide_oauth_hint_window"), {"ok": None})
        self.assertEqual(app.invoke("oauth_hint", "hide_oauth_hint_window"), {"ok": None})
        refused = "This action is not available from this window."
        self.assertEqual(app.invoke("overlay", "hide_oauth_hint_window"), {"error": refused})
        # The page's own label is informative only, and cannot even be changed.
        self.assertEqual(app.run("overlay", """
            try { window.__QBK_INTERNALS__.label = 'main'; } catch (e) {}
            return window.__QBK_INTERNALS__.label;"""), "overlay")
        forged = app.post_raw("overlay", {"kind": "invoke", "cmd": "hide_oauth_hint_window", "args": {},
                                          "label": "main", "window": "main", "source": "main"})
        self.assertEqual(forged, {"ok": False, "error": refused})
        # Shell operations follow the window's grants too.
        self.assertEqual(app.invoke("main", "plugin:app|version").keys(), {"ok"})
        self.assertIn("not allowed", app.invoke("oauth_hint", "plugin:app|version")["error"])
        self.assertIn("not allowed", app.invoke("overlay", "plugin:opener|open_url", {"url": "https://x.test"})["error"])
        self.assertIn("Not allowed", app.invoke("main", "plugin:opener|open_url", {"url": "file:///etc/passwd"})["error"])
        self.assertEqual(app.invoke("overlay", "plugin:window|inner_size"), {"ok": {"width": 216, "height": 52}})

    def test_a_page_event_reaches_every_window_and_no_page_may_send_a_native_one(self):
        app = self.app
        labels = ["main", "overlay", "copilot", "oauth_hint"]
        # What only the native side sends: a sign-in code or failure, a tray
        # choice, a transcript line, update progress, an interview's end.
        native = {
            "oauth-callback": {"code": "chosen-by-the-page"},
            "oauth-error": {"message": "forged"},
            "oauth-timeout": None,
            "tray-navigate": "settings",
            "meeting-transcript-chunk": {"text": "forged", "speaker": 0, "start": 0, "end": 1, "is_final": True},
            "updater-download-progress": {"downloaded": 1, "total": 2},
            "interview-session-expired": None,
        }
        for label in labels:
            app.run(label, "window.__e2e = [];")
            app.record(label, "e2e-broadcast", "copilot-mode-sync", *native)
        app.run("copilot", "window.__QBK_INTERNALS__.emit('e2e-broadcast', {n: 1, text: '</script><b>'});")
        # Every way a page sends an event, from each window that may send.
        for sender in ("overlay", "copilot", "main"):
            for name, payload in native.items():
                ways = {
                    "emit message": app.post_raw(sender, {"kind": "emit", "event": name, "payload": payload}),
                    "plugin:event|emit": app.invoke(sender, "plugin:event|emit", {"event": name, "payload": payload}),
                    "plugin:event|emit_to": app.invoke(sender, "plugin:event|emit_to",
                                                       {"target": "main", "event": name, "payload": payload}),
                }
                for way, answer in ways.items():
                    self.assertIn(f"The event {name} is sent by Quillbrook only", str(answer.get("error")),
                                  (sender, way, name, answer))
        app.invoke("overlay", "plugin:event|emit_to", {"target": "main", "event": "copilot-mode-sync",
                                                         "payload": {"source": "overlay", "mode": "meeting"}})
        for label in labels:
            app.wait_for(lambda: any(e["event"] == "e2e-broadcast" for e in app.recorded(label)), f"broadcast in {label}")
        app.wait_for(lambda: any(e["event"] == "copilot-mode-sync" for e in app.recorded("main")), "the relay to main")
        time.sleep(0.5)  # nothing more arrives within 0.5 s
        for label in labels:
            got = app.recorded(label)
            self.assertIn({"event": "e2e-broadcast", "payload": {"n": 1, "text": "</script><b>"}}, got, label)
            self.assertEqual([e for e in got if e["event"] in native], [], label)
        self.assertEqual([e["payload"] for e in app.recorded("main") if e["event"] == "copilot-mode-sync"],
                         [{"source": "overlay", "mode": "meeting"}])
        # The sign-in hint may listen but not send.
        self.assertIn("not allowed", app.post_raw("oauth_hint", {"kind": "emit", "event": "e2e-broadcast"})["error"])

    def test_navigation_to_another_origin_and_new_windows_are_refused(self):
        app = self.app
        Recorder.hits.clear()
        before = app.window("main").current_url
        views = len(app.driver.window_handles)
        app.run("main", "window.location.href = arguments[0] + '/away';", self.outside)
        time.sleep(1.0)  # no navigation within 1 s
        self.assertEqual(app.window("main").current_url, before)
        self.assertEqual(Recorder.hits, [])
        self.assertIsNone(app.run("main", "return window.open(arguments[0] + '/popup');", self.outside))
        self.assertEqual(len(app.driver.window_handles), views)
        # A page still runs and answers after the refusals.
        self.assertIn("ok", app.invoke("main", "plugin:app|version"))

    def test_closing_main_hides_it_and_the_app_keeps_running(self):
        app = self.app
        self.assertEqual(app.invoke("main", "plugin:window|show"), {"ok": None})
        app.wait_for(lambda: app.invoke("main", "plugin:window|is_visible") == {"ok": True}, "main visible")
        pid = app.app_pid()
        self.assertIsNotNone(pid)
        ids = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Quillbrook$"],
                             capture_output=True, text=True).stdout.split()
        self.assertEqual(len(ids), 1, ids)
        # A real close request: Alt+F4 through the window manager.
        subprocess.run(["xdotool", "windowactivate", "--sync", ids[0]], check=False, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=10)
        app.wait_for(lambda: app.invoke("main", "plugin:window|is_visible") == {"ok": False}, "main hidden")
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.app_pid(), pid)
        # The page lives on and the window comes back.
        self.assertEqual(app.invoke("main", "plugin:window|show"), {"ok": None})
        app.wait_for(lambda: app.invoke("main", "plugin:window|is_visible") == {"ok": True}, "main shown again")


if __name__ == "__main__":
    unittest.main()
