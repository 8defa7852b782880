"""The interview road end to end, driven through the main page as a user
would: sign in, fill the coach profile, start a practice interview, the
interviewer asks a question into the captured output and the candidate
answers into the microphone, the copilot window streams a suggested answer,
end the interview, read the review in the history, write a note, delete the
session. And a start that fails half way (no output device to capture)
leaves nothing running and the page ready for the next start.

Real peers only: the app under WebKitWebDriver, the local stand-in (sign-in,
the hosted tables, the backend's session start, live transcription, answers,
track transcription and the review; the interviewer's words are its fixed
transcript, the candidate's are set per track), and PulseAudio with a null
sink of the test's own as the default output and the fake microphone."""
import os
import subprocess
import tempfile
import unittest

from interview_setup import QUESTION, question_clip
from qbk_e2e import App
from test_dictation import MIC_SINK, Standin, add_user, app_env, sign_in, speech_clip
from test_meetings import OutputSink, pactl

ANSWER = "I moved our payment service to a new queue and cut failed charges by half within three months."
# The stand-in's review gives five points per distinct word of the candidate.
SCORE = 5 * len(set(ANSWER.lower().rstrip(".").split()))
ROLE = "Staff engineer, payments"
NOTE = "Lead with the numbers next time."
COPILOT_TITLE = "Quillbrook Copilot"
NO_SESSIONS = "No sessions yet. Your first recap appears here when you end an interview."
NO_REAL_ANSWERS = "No real answers were detected, so this session was not saved."


class NoOutputDevices:
    """Every sink of the sound server unloaded (with the sources made from
    their monitors), and put back as they were on leaving."""

    def __enter__(self):
        self.default_sink = pactl("get-default-sink")
        self.default_source = pactl("get-default-source")
        self.modules = []
        for line in pactl("list", "short", "modules").splitlines():
            index, name, *rest = line.split("\t")
            if name in ("module-null-sink", "module-remap-source"):
                self.modules.append((index, name, rest[0] if rest else ""))
        # Sources made from a sink's monitor first, then the sinks.
        for index, name, _ in sorted(self.modules, key=lambda m: m[1] != "module-remap-source"):
            pactl("unload-module", index)
        return self

    def __exit__(self, *exc):
        for _, name, args in sorted(self.modules, key=lambda m: m[1] == "module-remap-source"):
            # pactl joins its arguments: the line is passed whole, quotes and all.
            pactl("load-module", name, *([args] if args else []))
        pactl("set-default-sink", self.default_sink)
        pactl("set-default-source", self.default_source)


class InterviewRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qbk-interview-road-")
        cls.standin = Standin("--fixed-transcript", QUESTION)
        add_user(cls.standin)
        cls.app = App(env={**app_env(cls.standin), **cls.standin.live_env})
        sign_in(cls.app)
        cls.question = question_clip(cls.tmp)
        cls.answer, _ = speech_clip(cls.tmp, ANSWER)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.close()

    # ---- the main page, as a user sees it ----

    def css(self, sel):
        return self.app.window("main").find_elements("css selector", sel)

    def button(self, text):
        """Buttons of the page itself (the sidebar's entries are left out)."""
        return self.app.window("main").find_elements(
            "xpath", f"//button[normalize-space()='{text}'][not(ancestor::*[@id='app-sidebar'])]")

    def click(self, text, what=None):
        self.app.wait_for(lambda: self.button(text) and self.button(text)[0].is_displayed(), what or text, 20)
        self.button(text)[0].click()

    def shown_text(self):
        """What the main window shows (hidden views say nothing)."""
        return self.app.run("main", "return document.body.innerText;")

    def page_says(self, text, what, timeout=20):
        self.app.wait_for(lambda: text in self.shown_text(), what, timeout)

    def alert(self):
        found = [a for a in self.css('[role="alert"]') if a.is_displayed()]
        return found[0].text if found else ""

    def open_interviews(self):
        self.css('#app-sidebar [data-view="pravoss"]')[0].click()
        # A recap left open by an earlier case: back to the setup.
        back = self.button("Interviews")
        if back and back[0].is_displayed():
            back[0].click()
        self.app.wait_for(lambda: self.css("#interview-role") and self.css("#interview-role")[0].is_displayed(),
                          "the interview setup", 20)

    def ensure_profile(self):
        """Fills About me and Résumé through their editors when they are not stored yet."""
        app = self.app
        for chip, area, text in [("About me", "#interview-aboutMe", "I build payment systems."),
                                 ("Résumé", "#interview-resume", "Acme, 2021 to present: payments platform.")]:
            missing = self.css(f'button[aria-label="{chip}, not added yet"]')
            if not missing:
                continue
            if not self.css(area):
                missing[0].click()
            app.wait_for(lambda: self.css(area), f"the {chip} editor")
            self.css(area)[0].send_keys(text)
            self.click("Save", f"the {chip} Save button")
            app.wait_for(lambda: self.css(f'button[aria-label="{chip}, added"]'), f"{chip} added")
        app.wait_for(lambda: app.invoke("main", "get_interview_profile")["ok"].get("resume"), "the profile stored")

    def copilot_shown(self):
        return self.app.x_window(COPILOT_TITLE) is not None

    def assert_nothing_running(self):
        app = self.app
        self.assertEqual(app.invoke("main", "get_capture_activity"), {"ok": False})
        app.wait_for(lambda: not self.copilot_shown(), "the copilot window parked")

    def hosted_sessions(self):
        return self.standin.call("GET", "/__standin/rows/interview_sessions")

    def assert_no_audio_left(self):
        """An interview's audio is there for its review alone: nothing of it
        stays in the meetings folder, and the library lists no meeting."""
        folder = os.path.join(self.app.home, "data", "Quillbrook", "meetings")
        left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        self.assertEqual([f for f in left if f.endswith((".wav", ".interview"))], [], left)
        self.assertEqual(self.app.invoke("main", "get_meetings"), {"ok": []})

    # ---- the road ----

    def test_1_a_practice_interview_from_setup_to_its_deleted_recap(self):
        app = self.app
        self.standin.call("POST", "/__standin/track-transcripts", {"candidate": ANSWER})
        self.open_interviews()
        self.ensure_profile()
        role = self.css("#interview-role")[0]
        role.clear()
        role.send_keys(ROLE)
        # Picking the kind is the moment the job description box loses focus and saves the settings.
        self.app.window("main").find_element("xpath", "//button[@role='radio'][normalize-space()='Technical']").click()
        app.wait_for(lambda: app.invoke("main", "get_interview_answer_mode")["ok"] == "technical", "the kind stored")

        sink = OutputSink(f"qbk_interview_road_{os.getpid()}")
        try:
            app.record("copilot", "interview-answer-chunk")
            self.click("Start session")
            self.page_says("Interview session in progress", "the running session", 30)
            self.assertTrue(self.button("End session"))
            app.wait_for(self.copilot_shown, "the copilot window shown")
            self.assertEqual(app.invoke("main", "get_capture_activity"), {"ok": True})
            # The job description was saved on the way.
            self.assertEqual(app.invoke("main", "load_config")["ok"]["last_job_description"], ROLE)

            # The interviewer asks; the copilot window shows the question and streams its answer.
            subprocess.run(["paplay", f"--device={sink.name}", self.question], check=True, timeout=60)
            copilot = lambda sel: app.run("copilot", "const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", sel)  # noqa: E731
            app.wait_for(lambda: "Writing…" not in copilot('[data-card="current"]')
                         and f"Suggested answer: {QUESTION}" in copilot('[data-card="current"]'),
                         "the whole answer in the copilot window", 30)
            self.assertIn(QUESTION, copilot("[data-question-card]"))
            self.assertEqual(app.run("copilot", "return document.querySelector('[data-page=copilot]').dataset.mode;"),
                             "interview")
            chunks = [e["payload"] for e in app.recorded("copilot") if e["event"] == "interview-answer-chunk"]
            self.assertGreater(len(chunks), 1, "the answer came in one piece")
            self.assertEqual("".join(chunks), f"Suggested answer: {QUESTION}")

            # The candidate answers into the microphone, then ends the session.
            subprocess.run(["paplay", f"--device={MIC_SINK}", self.answer], check=True, timeout=60)
            self.click("End session")
            # The review is stored and its recap opens (the captured device stays until the capture has stopped).
            self.page_says(f"Strong, {SCORE} out of 100", "the recap of the stored session", 60)
        finally:
            sink.close()

        self.assert_nothing_running()
        self.assert_no_audio_left()
        rows = self.hosted_sessions()
        self.assertEqual(len(rows), 1, rows)
        row = rows[0]
        tracks = [r for r in self.standin.call("GET", "/__standin/copilot-requests")
                  if r["path"] == "/api/interview/transcribe-track"]
        self.assertEqual([(t["speaker"], t["text"]) for t in row["transcript"]],
                         [("interviewer", QUESTION), ("candidate", ANSWER)], tracks)
        self.assertEqual((row["role"], row["mode"], row["score"], row["verdict"], row["question_count"]),
                         (ROLE, "technical", SCORE, "strong", 1))
        # The session the backend issued is the one the tracks were sent under.
        issued = self.standin.call("GET", "/__standin/interview-starts")[-1]["session_id"]
        self.assertEqual(sorted(t["speaker"] for t in tracks), ["candidate", "interviewer"])
        self.assertEqual({t["session"] for t in tracks}, {issued})

        shown = self.shown_text()
        for text in [ROLE, "Technical round", "1 question", "2 segment(s): 1 from the interviewer, 1 from the candidate.",
                     "What went well", "Answered in your own words.", QUESTION, f"You said: {ANSWER}",
                     "Strong answer", "You talked for "]:
            self.assertIn(text, shown)
        self.click("Transcript")
        self.page_says(f"Interviewer\n{QUESTION}", "the interviewer's line")
        self.assertIn(f"You\n{ANSWER}", self.shown_text())

        self.click("Copy recap")
        self.page_says("Copied", "Copied")
        copied = app.run("main", "return navigator.clipboard.readText();")
        self.assertTrue(copied.startswith(f"# Interview Recap - {ROLE}\n"), copied)
        self.assertIn(f"| verdict: strong ({SCORE})", copied)
        self.assertIn(f"\n## Per-question\n\nQ1 (strong): {QUESTION}\nYou said: {ANSWER}\n", copied)

        # A note, kept in the hosted row.
        self.click("Notes")
        notes = self.css('textarea[aria-label="Your notes on this interview"]')[0]
        notes.send_keys(NOTE)
        self.click("Save notes")
        app.wait_for(lambda: self.css('[role="tabpanel"] [role="status"]')[0].text == "Saved.", "Saved.")
        app.wait_for(lambda: self.hosted_sessions()[0]["notes"] == NOTE, "the note stored")

        # The history: its summary line and the session under today.
        self.click("Interviews", "the way back")
        self.page_says(f"1 session so far, average score {SCORE}.", "the history's summary line")
        shown = self.shown_text()
        self.assertIn("Today", shown)
        self.assertIn(f"Strong, {SCORE}", shown)
        self.assertIn("1 question, ", shown)

        # Open it again and delete it.
        self.app.window("main").find_element("xpath", f"//button[contains(@class, 'qbk-row')][contains(., '{ROLE}')]").click()
        self.page_says("Question by question", "the recap again")
        self.css('[aria-label="More actions"]')[0].click()
        app.wait_for(lambda: [b for b in self.css('[role="menuitem"]') if b.text == "Delete session"], "the menu")
        [b for b in self.css('[role="menuitem"]') if b.text == "Delete session"][0].click()
        self.page_says("Delete this session? Its recap, transcript and notes are removed for good.", "the delete question")
        self.click("Delete")
        self.page_says(NO_SESSIONS, "the empty history")
        self.assertEqual(self.hosted_sessions(), [])

    def test_2_a_start_without_an_output_device_undoes_itself_and_the_next_start_runs(self):
        app = self.app
        self.open_interviews()
        self.ensure_profile()
        starts = len(self.standin.call("GET", "/__standin/interview-starts"))
        stored = self.hosted_sessions()
        with NoOutputDevices():
            self.click("Start session")
            app.wait_for(lambda: self.alert().startswith("No default output device: "), "the capture's failure", 30)
            # It failed after the backend issued a session: half way.
            self.assertEqual(len(self.standin.call("GET", "/__standin/interview-starts")), starts + 1)
            self.assert_nothing_running()
            self.assertTrue(self.button("Start session")[0].is_enabled())

        # The same page starts the next session; ending it with nothing said stores nothing.
        self.click("Start session")
        self.page_says("Interview session in progress", "the running session", 30)
        self.assertEqual(app.invoke("main", "get_capture_activity"), {"ok": True})
        self.click("End session")
        app.wait_for(lambda: self.alert() == NO_REAL_ANSWERS, "the unsaved session", 60)
        self.assert_nothing_running()
        self.assertEqual(self.hosted_sessions(), stored)
        # Neither the failed start nor the session it did not save leaves audio behind.
        self.assert_no_audio_left()


if __name__ == "__main__":
    unittest.main()
