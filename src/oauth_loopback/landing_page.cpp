/*
 * Builds a self-contained HTML page by filling the placeholders of a constant template.
 * render_landing_page copies the template, then inserts the two embedded fonts as base64, the
 * escaped texts and, last, the optional script. Escaping and placeholder filling both run on
 * replace_all, which edits a string in place. Nothing is kept between calls.
 */
#include "oauth_loopback/landing_page.hpp"

#include "common/base64.hpp"
#include "oauth_loopback/landing_fonts.hpp"

namespace qbk::oauth_loopback {
namespace {

// The product mark is the four corner brackets of the pages' brand logo,
// the top-right one in the brand lime.
constexpr std::string_view landing_page_template = R"QBK(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillbrook — {{TITLE}}</title>
<style>
@font-face { font-family: 'IBM Plex Sans'; font-style: normal; font-weight: 400; src: url(data:font/woff2;base64,{{SANS_FONT}}) format('woff2'); }
@font-face { font-family: 'IBM Plex Serif'; font-style: normal; font-weight: 400; src: url(data:font/woff2;base64,{{SERIF_FONT}}) format('woff2'); }
:root { color-scheme: dark; --paper: #2a2a28; --panel: #323230; --ink: #efefea; --muted: #c2c2bb; --line: #464643; --danger: #f2857b; }
@media (prefers-color-scheme: light) {
  :root { color-scheme: light; --paper: #fafaf6; --panel: #ffffff; --ink: #1e1f1a; --muted: #474941; --line: #d2d2c6; --danger: #b42318; }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; min-height: 100svh; padding: 24px; display: grid; place-items: center; background: var(--paper); color: var(--ink); font-family: 'IBM Plex Sans', system-ui, sans-serif; }
.card { width: 100%; max-width: 480px; padding: 40px 32px; border: 1px solid var(--line); border-radius: 24px; background: var(--panel); text-align: center; }
.brand { display: flex; flex-direction: row; align-items: center; justify-content: center; gap: 8px; font-size: 23px; margin-bottom: 32px; }
.brand svg { width: 32px; height: 32px; }
.tag { color: var(--muted); font-size: 13px; margin: 0 0 12px; }
h1 { font-family: 'IBM Plex Serif', Georgia, serif; font-weight: 400; font-size: clamp(25px, 5vw, 30px); line-height: 1.25; margin: 0 0 16px; }
p { color: var(--muted); font-size: 15px; line-height: 1.6; margin: 0; overflow-wrap: anywhere; }
@media (max-width: 380px) { body { padding: 16px; } .card { padding: 32px 20px; } }
</style>
</head>
<body>
<main class="card">
<div class="brand"><svg viewBox="0 0 80 80" fill="none" role="img" aria-label="Quillbrook symbol"><title>Quillbrook symbol</title><path fill="currentColor" d="M8 36 L8 28 A20 20 0 0 1 28 8 L36 8 L36 20 L28 20 A8 8 0 0 0 20 28 L20 36 Z"/><path fill="#9abe1e" d="M72 36 L72 28 A20 20 0 0 0 52 8 L44 8 L44 20 L52 20 A8 8 0 0 1 60 28 L60 36 Z"/><path fill="currentColor" d="M8 44 L8 52 A20 20 0 0 0 28 72 L36 72 L36 60 L28 60 A8 8 0 0 1 20 52 L20 44 Z"/><path fill="currentColor" d="M72 44 L72 52 A20 20 0 0 1 52 72 L44 72 L44 60 L52 60 A8 8 0 0 0 60 52 L60 44 Z"/></svg><span>Quillbrook</span></div>
<div role="status" aria-live="polite" aria-atomic="true">
<p class="tag" id="tag">{{TAG}}</p>
<h1 id="title">{{TITLE}}</h1>
<p id="msg">{{MESSAGE}}</p>
</div>
</main>
{{SCRIPT}}
</body>
</html>
)QBK";

// `from` must not be empty: an empty one is found at every position, so a non-empty `to` would be
// inserted without end. Neither view may point into `text`, whose bytes move during the loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text. For "&" at 0 the next search starts at 5, past "&amp;";
    // otherwise its own "&" would match again for ever.
    at += to.size();
  }
}

}  // namespace

// Works on a copy, one pass per character: "a&<" grows from 3 bytes to 7 ("a&amp;<") and then to
// 10 ("a&amp;&lt;"). Other bytes, UTF-8 sequences included, stay as they are.
std::string html_escape(std::string_view text) {
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  replace_all(out, "'", "&#39;");
  return out;
}

// Each pass also scans what earlier passes inserted, and escaping leaves braces alone, so a title
// must not contain a later placeholder such as {{MESSAGE}}.
std::string render_landing_page(std::string_view title, std::string_view tag, std::string_view message,
                                std::optional<std::string_view> script) {
  std::string page(landing_page_template);
  // Base64 has no braces, quotes or parentheses, so it fits the unquoted url() and no later pass
  // matches inside it.
  replace_all(page, "{{SANS_FONT}}", common::base64_encode(landing_sans_font()));
  replace_all(page, "{{SERIF_FONT}}", common::base64_encode(landing_serif_font()));
  // Fills two places, the document title and the heading.
  replace_all(page, "{{TITLE}}", html_escape(title));
  replace_all(page, "{{TAG}}", html_escape(tag));
  replace_all(page, "{{MESSAGE}}", html_escape(message));
  // Last, so no other pass alters the script. It must not contain "</script>", which would end the
  // element early. Without a script the placeholder just disappears.
  replace_all(page, "{{SCRIPT}}", script ? "<script>" + std::string(*script) + "</script>" : std::string());
  return page;
}

// A view of the static array, not a copy. The size comes separately because the array is declared
// without a bound and font data may contain zero bytes.
std::string_view landing_sans_font() { return {reinterpret_cast<const char*>(landing_fonts::sans), landing_fonts::sans_size}; }
std::string_view landing_serif_font() {
  return {reinterpret_cast<const char*>(landing_fonts::serif), landing_fonts::serif_size};
}

}  // namespace qbk::oauth_loopback
