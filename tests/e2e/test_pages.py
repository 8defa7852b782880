"""The built pages in the real app: each window renders its page styled
under the served policy, and a theme change relayed from main repaints the
other windows."""
import unittest

from qbk_e2e import App, SharedAppTest

# True once the page's script ran and its sheets applied under the policy.
STYLED = """
const root = document.documentElement;
const paper = getComputedStyle(root).getPropertyValue('--c-paper').trim();
return {
  theme: root.getAttribute('data-theme'),
  paper,
  font: getComputedStyle(document.body).fontFamily,
  children: document.getElementById('root').childElementCount,
};"""


class PagesTest(SharedAppTest):

    def styled(self, label):
        return self.app.wait_for(
            lambda: (lambda s: s if s["theme"] in ("dark", "light") and s["paper"] else None)(self.app.run(label, STYLED)),
            f"{label} styled")

    def test_every_window_renders_its_page_styled(self):
        for label, font in [("main", "IBM Plex Sans"), ("oauth_hint", "IBM Plex Sans"),
                            ("overlay", "IBM Plex Mono"), ("copilot", "IBM Plex Mono")]:
            with self.subTest(window=label):
                s = self.styled(label)
                self.assertIn(font, s["font"])
        for label in ("main", "oauth_hint", "copilot"):
            self.assertGreater(self.app.run(label, STYLED)["children"], 0, label)
        title = self.app.run("oauth_hint", "return document.querySelector('[data-page]')?.dataset.page || '';")
        self.assertEqual(title, "oauth-hint")

    def test_a_theme_change_relayed_from_main_repaints_the_other_windows(self):
        app = self.app
        before = self.styled("main")["theme"]
        want = "light" if before == "dark" else "dark"
        for label in ("overlay", "copilot"):
            self.styled(label)
        app.run("main", "window.__QBK_INTERNALS__.emit('theme-changed', arguments[0]);", want)
        for label in ("main", "overlay", "copilot"):
            app.wait_for(lambda: app.run(label, "return document.documentElement.getAttribute('data-theme');") == want,
                         f"{label} in {want}")
        paper = app.run("overlay", "return getComputedStyle(document.documentElement).getPropertyValue('--c-paper').trim();")
        self.assertEqual(paper, "#fafaf6" if want == "light" else "#2a2a28")


if __name__ == "__main__":
    unittest.main()
