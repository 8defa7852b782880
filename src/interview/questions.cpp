/*
 * Gathers utterances into one question text and keeps a clarification until a reply settles it.
 * question_buffer does the work under its lock; the assistant methods pass it the text and, where
 * needed, the current time. Fragments and the pending clarification share the lock but not their
 * lifetime: clearing one leaves the other.
 */
#include "interview/questions.hpp"

#include "interview/assistant.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "config/config.hpp"
#include "interview/seam.hpp"
#include "interview/text_rules.hpp"

namespace qbk::interview {
namespace {

// Compared in whole seconds, so a pause of 20.9 s counts as 20 and keeps the list, while 21.0 s
// starts a new one.
constexpr auto fragment_gap = std::chrono::seconds(21);

std::string joined(const std::vector<std::string>& fragments) {
  std::string out;
  for (const auto& f : fragments) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return trim_text(out);
}

}  // namespace

std::string question_buffer::append(std::string_view text, clock_point at) {
  const std::string s = trim_text(text);
  mutex_lock lock(m_);
  if (last_fragment_at_ && std::chrono::duration_cast<std::chrono::seconds>(at - *last_fragment_at_) >= fragment_gap) {
    fragments_.clear();
  }
  if (!s.empty()) fragments_.push_back(s);
  last_fragment_at_ = at;
  // The fragments stay, so the utterances "Tell me" and "about queues" give first "Tell me" and
  // then "Tell me about queues".
  return joined(fragments_);
}

std::optional<std::string> question_buffer::take() {
  mutex_lock lock(m_);
  std::string j = joined(fragments_);
  fragments_.clear();
  // Without a last time the next append has no gap to measure.
  last_fragment_at_.reset();
  if (j.empty()) return std::nullopt;
  return j;
}

void question_buffer::replace(std::string_view text, clock_point at) {
  std::string s = trim_text(text);
  // Leaves early so that blank text neither drops the fragments nor refreshes the time, unlike
  // append.
  if (s.empty()) return;
  mutex_lock lock(m_);
  fragments_.clear();
  fragments_.push_back(std::move(s));
  last_fragment_at_ = at;
}

void question_buffer::clear() {
  mutex_lock lock(m_);
  fragments_.clear();
  last_fragment_at_.reset();
}

void question_buffer::set_pending(std::string_view text) {
  std::string s = trim_text(text);
  if (s.empty()) return;
  mutex_lock lock(m_);
  pending_ = std::move(s);
}

void question_buffer::clear_pending() {
  mutex_lock lock(m_);
  pending_.reset();
}

std::optional<std::string> question_buffer::pending() const {
  mutex_lock lock(m_);
  return pending_;
}

std::optional<std::string> question_buffer::take_pending() {
  mutex_lock lock(m_);
  std::optional<std::string> out;
  // Swapping under the lock hands the text to one caller; a second gets nothing.
  out.swap(pending_);
  return out;
}

std::string assistant::append_question_fragment(std::string_view text) { return questions_.append(text, now()); }

std::optional<std::string> assistant::take_question_fragments() { return questions_.take(); }

void assistant::replace_question_fragments(std::string_view text) {
  if (trim_text(text).empty()) return;
  questions_.replace(text, now());
}

void assistant::clear_question_fragments() { questions_.clear(); }

void assistant::set_pending_clarification(std::string_view text) { questions_.set_pending(text); }

void assistant::clear_pending_clarification() { questions_.clear_pending(); }

clarification_outcome assistant::resolve_pending_clarification(std::string_view reply) {
  const std::optional<std::string> copy = questions_.pending();
  if (!copy) return {};
  const reply_kind kind = classify_clarification_reply(reply);
  // The request stays in place, so a later reply can still resolve it.
  if (kind == reply_kind::still_pending) return {clarification_outcome::still_pending, {}};
  const std::optional<std::string> taken = questions_.take_pending();
  // Another reply may have taken it meanwhile; this reply still answers the
  // clarification it was weighed against.
  return {clarification_outcome::resolved, clarification_prompt(kind, taken ? *taken : *copy, reply)};
}

std::string load_access_token() { return config::read_config().saved_access_token; }

}  // namespace qbk::interview
