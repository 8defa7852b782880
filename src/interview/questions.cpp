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

std::string assistant::append_question_fragment(std::string_view text) {
  const std::string s = trim_text(text);
  const clock_point t = now();
  std::lock_guard frags(fragments_mutex_);
  std::lock_guard last(last_fragment_mutex_);
  if (last_fragment_at_ && std::chrono::duration_cast<std::chrono::seconds>(t - *last_fragment_at_) >= fragment_gap) {
    fragments_.clear();
  }
  if (!s.empty()) fragments_.push_back(s);
  last_fragment_at_ = t;
  return joined(fragments_);
}

std::optional<std::string> assistant::take_question_fragments() {
  std::lock_guard frags(fragments_mutex_);
  std::string j = joined(fragments_);
  fragments_.clear();
  {
    std::lock_guard last(last_fragment_mutex_);
    last_fragment_at_.reset();
  }
  if (j.empty()) return std::nullopt;
  return j;
}

void assistant::replace_question_fragments(std::string_view text) {
  std::string s = trim_text(text);
  if (s.empty()) return;
  const clock_point t = now();
  std::lock_guard frags(fragments_mutex_);
  fragments_.clear();
  fragments_.push_back(std::move(s));
  std::lock_guard last(last_fragment_mutex_);
  last_fragment_at_ = t;
}

void assistant::clear_question_fragments() {
  {
    std::lock_guard frags(fragments_mutex_);
    fragments_.clear();
  }
  std::lock_guard last(last_fragment_mutex_);
  last_fragment_at_.reset();
}

void assistant::set_pending_clarification(std::string_view text) {
  std::string s = trim_text(text);
  if (s.empty()) return;
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(s);
}

void assistant::clear_pending_clarification() {
  std::lock_guard lock(pending_mutex_);
  pending_.reset();
}

clarification_outcome assistant::resolve_pending_clarification(std::string_view reply) {
  std::optional<std::string> copy;
  {
    std::lock_guard lock(pending_mutex_);
    copy = pending_;
  }
  if (!copy) return {};
  const reply_kind kind = classify_clarification_reply(reply);
  if (kind == reply_kind::still_pending) return {clarification_outcome::still_pending, {}};
  std::optional<std::string> taken;
  {
    std::lock_guard lock(pending_mutex_);
    taken.swap(pending_);
  }
  // Another reply may have taken it meanwhile; this reply still answers the
  // clarification it was weighed against.
  return {clarification_outcome::resolved, clarification_prompt(kind, taken ? *taken : *copy, reply)};
}

std::string load_access_token() { return config::read_config().saved_access_token; }

}  // namespace qbk::interview
