// The interview copilot's plain text rules: question detection, the
// candidate's clarification requests and the interviewer's replies to them,
// the fillers speech recognisers invent from silence, session-id forms, the
// engine setting and the quoted form of texts in log lines.
//
// Everything here is pure and callable from any thread. Trimming and words use
// the Unicode White_Space property; lower-casing is the full Unicode mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qbk::interview {

// The text trimmed of Unicode white space at both ends.
std::string trim_text(std::string_view text);
// trim_text, then full Unicode lower-casing.
std::string normalize_text(std::string_view text);
// Maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

// Whether the text is an interviewer question: a final "?", a question
// prefix, or an embedded question phrase between blanks.
bool detect_question(std::string_view text);

// Whether the candidate is checking their understanding of the question.
bool is_clarification_request(std::string_view text);

// How the interviewer's reply weighs against a pending clarification.
enum class reply_kind { confirms, corrects, still_pending };
reply_kind classify_clarification_reply(std::string_view reply);

// The prompt answered in place of a settled clarification; `pending` and
// `reply` are trimmed here, their letter case kept.
std::string clarification_prompt(reply_kind kind, std::string_view pending, std::string_view reply);

// A text that speech recognisers produce from silence or music.
bool is_whisper_hallucination(std::string_view text);

// A session id the backend hands out: 32 hex digits, the hyphenated form, the
// hyphenated form in braces, or its urn:uuid: form; hex in either case.
bool is_session_uuid(std::string_view text);

// The engine setting, already trimmed, names the "current" engine.
bool is_current_engine(std::string_view trimmed);

// A text for a log line: in double quotes, with quotes, backslashes, tabs,
// CR, LF escaped with a backslash and other control characters as \u{hex}.
std::string log_quoted(std::string_view text);

// The first `n` characters (code points) of `text`; bytes that are not UTF-8
// count as one character each and are replaced by U+FFFD.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace qbk::interview
