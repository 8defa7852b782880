#include "interview/questions.hpp"

#include <chrono>
#include <mutex>
#include <vector>

#include "config/config.hpp"
#include "interview/seam.hpp"
#include "interview/text_rules.hpp"

namespace qbk::interview {
namespace {

std::mutex fragments_mutex;  // QUESTION_FRAGMENTS
std::vector<std::string> fragments;
std::mutex last_fragment_mutex;  // LAST_FRAGMENT_AT
std::optional<clock_point> last_fragment_at;
std::mutex pending_mutex;  // PENDING_CLARIFICATION
std::optional<std::string> pending;

constexpr auto fragment_gap = std::chrono::seconds(21);

std::string joined() {
  std::string out;
  for (const auto& f : fragments) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return trim_text(out);
}

}  // namespace

std::string append_question_fragment(std::string_view text) {
  const std::string s = trim_text(text);
  const clock_point t = now();
  std::lock_guard frags(fragments_mutex);
  std::lock_guard last(last_fragment_mutex);
  if (last_fragment_at && std::chrono::duration_cast<std::chrono::seconds>(t - *last_fragment_at) >= fragment_gap) {
    fragments.clear();
  }
  if (!s.empty()) fragments.push_back(s);
  last_fragment_at = t;
  return joined();
}

std::optional<std::string> take_question_fragments() {
  std::lock_guard frags(fragments_mutex);
  std::string j = joined();
  fragments.clear();
  {
    std::lock_guard last(last_fragment_mutex);
    last_fragment_at.reset();
  }
  if (j.empty()) return std::nullopt;
  return j;
}

void replace_question_fragments(std::string_view text) {
  std::string s = trim_text(text);
  if (s.empty()) return;
  const clock_point t = now();
  std::lock_guard frags(fragments_mutex);
  fragments.clear();
  fragments.push_back(std::move(s));
  std::lock_guard last(last_fragment_mutex);
  last_fragment_at = t;
}

void clear_question_fragments() {
  {
    std::lock_guard frags(fragments_mutex);
    fragments.clear();
  }
  std::lock_guard last(last_fragment_mutex);
  last_fragment_at.reset();
}

void set_pending_clarification(std::string_view text) {
  std::string s = trim_text(text);
  if (s.empty()) return;
  std::lock_guard lock(pending_mutex);
  pending = std::move(s);
}

void clear_pending_clarification() {
  std::lock_guard lock(pending_mutex);
  pending.reset();
}

clarification_outcome resolve_pending_clarification(std::string_view reply) {
  std::optional<std::string> copy;
  {
    std::lock_guard lock(pending_mutex);
    copy = pending;
  }
  if (!copy) return {};
  const reply_kind kind = classify_clarification_reply(reply);
  if (kind == reply_kind::still_pending) return {clarification_outcome::still_pending, {}};
  std::optional<std::string> taken;
  {
    std::lock_guard lock(pending_mutex);
    taken.swap(pending);
  }
  // Another reply may have taken it meanwhile; this reply still answers the
  // clarification it was weighed against.
  return {clarification_outcome::resolved, clarification_prompt(kind, taken ? *taken : *copy, reply)};
}

std::string load_access_token() { return config::read_config().saved_access_token; }

}  // namespace qbk::interview
