"""The interview's streamed answers end to end against a peer that misbehaves:
a flood of thousands of pieces sent without pause leaves every window
answering while it runs and reaches the copilot page whole and in order; a
stream that stops half way (the connection dropped, or the body ended
without its end mark) shows the part that came, marked as cut off.

Real peers only: the app under WebKitWebDriver, the local stand-in for the
sign-in and the rest of the backend, and a backend of the test's own on
127.0.0.1 in front of it that serves the two answer streams as each test
scripts them and passes every other request on to the stand-in."""
import http.client
import json
import subprocess
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import test_dictation as dictation
from interview_setup import QUESTION, InterviewSetup, question_clip
from qbk_e2e import App

FLOOD = 5000
# How long a window may take to answer while the flood runs.
RESPONSIVE_WITHIN = 2.0
CUT_OFF = "The answer was cut off \u2014 ask again"
ANSWER_PATHS = ("/api/interview/answer", "/api/interview/ask")


class StreamPeer:
    """The test's backend: scripted answer streams, everything else passed on."""

    def __init__(self, upstream):
        self.upstream = urllib.parse.urlsplit(upstream)
        self.scripts = {path: [] for path in ANSWER_PATHS}
        self.started = threading.Event()   # the scripted stream began
        self.finished = threading.Event()  # ... and its last byte went out
        peer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                script = peer.scripts.get(self.path)
                if script:
                    peer.stream(self, script.pop(0))
                else:
                    peer.pass_on(self, body)

            do_GET = do_POST

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def script(self, path, pieces, end="done", pace=None):
        """The next answer on `path`: the pieces, then `end`: "done" (the end
        mark), "close" (the body ends without it) or "drop" (the connection
        breaks off mid-body). Without `pace` the pieces go as fast as the
        socket takes them; with it, each on its own, `pace` seconds apart,
        a piece that is None becoming the time it is written ("t<epoch ms> ")."""
        self.started.clear()
        self.finished.clear()
        self.scripts[path].append((pieces, end, pace))

    def stream(self, handler, script):
        pieces, end, pace = script
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        self.started.set()

        def chunk(data):
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

        def line(piece):
            return b"data: %s\n" % json.dumps({"delta": piece}).encode()

        if pace is None:
            out = b"".join(line(p) for p in pieces)
            # Chunks of about 16 KiB, as fast as the socket takes them.
            for i in range(0, len(out), 16384):
                chunk(out[i:i + 16384])
        else:
            for p in pieces:
                chunk(line(p if p is not None else f"t{time.time() * 1000:.3f} "))
                handler.wfile.flush()
                time.sleep(pace)  # the stream's pace is what is tested
        if end == "done":
            chunk(b'data: {"done":true}\n')
        if end == "drop":
            handler.wfile.flush()
            handler.connection.shutdown(2)
            handler.close_connection = True
        else:
            handler.wfile.write(b"0\r\n\r\n")
        self.finished.set()

    def pass_on(self, handler, body):
        conn = http.client.HTTPConnection(self.upstream.hostname, self.upstream.port, timeout=30)
        headers = {k: v for k, v in handler.headers.items() if k.lower() not in ("host", "content-length")}
        conn.request(handler.command, handler.path, body=body or None, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        handler.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                handler.send_header(k, v)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)
        conn.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AnswerStreamTest(InterviewSetup, unittest.TestCase):
    SINK_TAG = "stream"

    def setUp(self):
        super().setUp()
        self.peer = StreamPeer(self.standin.url)
        self.addCleanup(self.peer.close)
        self.app = App(env={**dictation.app_env(self.standin), "QUILLBROOK_BACKEND_URL": self.peer.url})
        self.who = self.sign_in_for_interview(self.app, "current")
        self.assertEqual(self.app.invoke("main", "show_copilot_window"), {"ok": None})
        self.capture = self.start_interview(self.app, self.who)

    def tearDown(self):
        # Before the stand-in and the sink go.
        self.stop_interview(self.app, self.capture)
        self.app.close()
        super().tearDown()

    def css(self, label, sel):
        return self.app.window(label).find_elements("css selector", sel)

    def text(self, label, sel):
        found = self.css(label, sel)
        return found[0].get_attribute("textContent") if found else None

    def ask(self, question):
        self.assertEqual(self.app.invoke("copilot", "ask_copilot", {"question": question, "transcriptWindow": ""}),
                         {"ok": None})

    def last_reply(self):
        """The ask panel's last assistant message: [its text, its cut-off note or None, whether it is an error]."""
        return self.app.run("copilot", """
            const all = document.querySelectorAll('[data-ask-role="assistant"]');
            const m = all[all.length - 1];
            if (!m) return null;
            const md = m.querySelector('.cp-md'), note = m.querySelector('[data-cut-off]');
            return [md ? md.textContent.trim() : '', note ? note.textContent : null, m.hasAttribute('data-ask-error')];""")

    def test_a_flood_of_pieces_leaves_every_window_answering_and_arrives_whole_and_in_order(self):
        app = self.app
        pieces = [f"w{i} " for i in range(FLOOD)]
        self.peer.script("/api/interview/ask", pieces)
        app.record("copilot", "interview-ask-chunk", "interview-ask-done")
        app.window("overlay")  # its handle found before the flood
        self.ask("Tell me everything")
        self.assertTrue(self.peer.started.wait(20), "the stream never started")
        slowest = 0.0
        deadline = time.time() + 120
        while True:
            # A command of main's and a script in the overlay, timed while the pieces pour in.
            for probe in (lambda: app.invoke("main", "plugin:app|version"), lambda: app.run("overlay", "return 1;")):
                began = time.time()
                probe()
                slowest = max(slowest, time.time() - began)
            if any(e["event"] == "interview-ask-done" for e in app.recorded("copilot")):
                break
            self.assertLess(time.time(), deadline, "the answer never ended")
        self.assertTrue(self.peer.finished.is_set())
        self.assertLess(slowest, RESPONSIVE_WITHIN, f"a window took {slowest:.1f} s to answer during the flood")
        got = [e["payload"] for e in app.recorded("copilot") if e["event"] == "interview-ask-chunk"]
        self.assertEqual(got, pieces)
        app.wait_for(lambda: self.last_reply() == ["".join(pieces).strip(), None, False], "the whole answer shown", 20)

    def test_an_answer_that_stops_half_way_keeps_its_part_and_says_it_was_cut_off(self):
        app = self.app
        pieces = ["The first ", "half ", "of it"]
        for end in ("drop", "close"):
            with self.subTest(end=end):
                self.peer.script("/api/interview/ask", pieces, end)
                self.ask(f"Typed question, {end}")
                app.wait_for(lambda: self.last_reply() == ["The first half of it", CUT_OFF, False], "the cut-off mark", 20)

        # The suggested answer: the interviewer's question, then a stream that breaks off.
        self.peer.script("/api/interview/answer", pieces, "drop")
        subprocess.run(["paplay", f"--device={self.sink}", question_clip(self.tmp.name)], check=True, timeout=60)
        app.wait_for(lambda: self.text("copilot", '[data-card="current"] [data-cut-off]') == CUT_OFF,
                     "the cut-off mark on the suggested answer", 30)
        self.assertEqual(self.text("copilot", '[data-card="current"] .cp-md').strip(), "The first half of it")
        self.assertFalse(self.css("copilot", '[data-card="current"] .cp-stream-cursor'))


if __name__ == "__main__":
    unittest.main()
