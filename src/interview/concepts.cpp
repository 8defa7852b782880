/*
 * Gathers interview transcript lines and, from a background worker, trades them for concept cards
 * and suggested questions, which go out as one event. `push_interview_transcript` stores a line
 * and raises a word counter; the worker wakes every two seconds and runs `concepts_round`, which
 * sends once enough words and time have gathered. Lines, known terms and the last request time sit
 * behind the lock of `concept_state`, while the word count, back-off, active flag and generation
 * are atomics outside it. Each interview start raises the generation and clears the state, which
 * lets a round recognise a reply that belongs to an earlier interview.
 */
#include "interview/concepts.hpp"

#include "interview/assistant.hpp"

#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "interview/answers.hpp"
#include "interview/ask.hpp"
#include "interview/backend_calls.hpp"
#include "interview/session.hpp"
#include "interview/text_rules.hpp"
#include "platform/unicode.hpp"

namespace qbk::interview {

namespace {

using common::log_line;
using nlohmann::json;

constexpr std::size_t keep_lines = 50;
constexpr std::size_t window_bytes = 6000;
// Limits only what the request carries. `select_new_concepts` compares with the whole list, so an
// older term that the backend offers again because it wasn't sent is still dropped.
constexpr std::size_t known_terms_sent = 120;
constexpr std::uint64_t min_words = 25;
constexpr std::uint64_t min_gap_secs = 13;
// Added to `min_gap_secs`, not used in its place.
constexpr std::uint64_t failure_backoff_secs = 30;

}  // namespace

std::vector<concept_card> select_new_concepts(const std::vector<concept_card>& cards,
                                              std::vector<std::string>& known) {
  std::vector<concept_card> kept;
  for (const auto& card : cards) {
    const std::string term = trim_text(card.term);
    if (term.empty() || trim_text(card.definition).empty()) continue;
    const std::string lower = platform::utf8_lower(term);
    bool seen = false;
    for (const auto& k : known) {
      if (platform::utf8_lower(k) == lower) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    // Adding the term at once also catches repeats within one reply: of "Raft" and " raft ", the
    // first is kept and the second then matches it. The list gets the trimmed term, but the kept
    // card is passed on untrimmed.
    known.push_back(term);
    kept.push_back(card);
  }
  return kept;
}

void assistant::concepts_worker_loop() {
  while (!closing()) {
    sleep_for(std::chrono::seconds(2));
    // Closing may begin during the sleep; without this second check a new request could still go
    // out while the program exits.
    if (closing()) return;
    concepts_round();
  }
}

std::string transcript_window(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  std::size_t first = lines.size();
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::size_t add = lines[i].size() + 1;
    // The newest line skips the limit, so one very long line still gives a window. Stopping at the
    // first line that doesn't fit keeps the window free of gaps: with lines of 2000, 3000 and 2500
    // bytes, oldest first, the sums are 2501 and 5502, then 7503 is too much and the oldest is
    // left out.
    if (i + 1 != lines.size() && total + add > window_bytes) break;
    total += add;
    first = i;
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

bool concepts_round_due(std::uint64_t new_words, std::optional<clock_point> last, std::uint64_t backoff_secs,
                        clock_point at) {
  if (new_words < min_words) return false;
  if (!last) return true;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at - *last).count();
  // Fractions are cut off, so 12.9 s counts as 12 and is too early. A time before the last request
  // gives a negative count, which the first test refuses before the cast could turn it into a huge
  // number.
  return secs >= 0 && static_cast<std::uint64_t>(secs) >= min_gap_secs + backoff_secs;
}

void concept_state::reset() {
  mutex_lock lock(m_);
  lines_.clear();
  known_.clear();
  last_request_.reset();
}

void concept_state::push_line(std::string line, std::size_t keep) {
  mutex_lock lock(m_);
  lines_.push_back(std::move(line));
  while (lines_.size() > keep) lines_.pop_front();
}

std::string concept_state::window() const {
  mutex_lock lock(m_);
  return transcript_window(std::vector<std::string>(lines_.begin(), lines_.end()));
}

std::vector<std::string> concept_state::newest_known(std::size_t count) const {
  mutex_lock lock(m_);
  // Avoids an unsigned wrap when there are fewer terms than asked for. With 130 terms and a count
  // of 120, the copy starts at index 10.
  const std::size_t from = known_.size() > count ? known_.size() - count : 0;
  return std::vector<std::string>(known_.begin() + static_cast<std::ptrdiff_t>(from), known_.end());
}

std::vector<concept_card> concept_state::take_new(const std::vector<concept_card>& cards) {
  mutex_lock lock(m_);
  return select_new_concepts(cards, known_);
}

bool concept_state::round_due(std::uint64_t new_words, std::uint64_t backoff_secs, clock_point at) const {
  mutex_lock lock(m_);
  return concepts_round_due(new_words, last_request_, backoff_secs, at);
}

void concept_state::mark_request(clock_point at) {
  mutex_lock lock(m_);
  last_request_ = at;
}

void assistant::start_concepts_worker() {
  // The generation goes up first, so a round still waiting for its reply finds a different number
  // and drops it. The active flag is set last, after the old lines and counters are gone.
  concepts_generation_.fetch_add(1);
  concepts_.reset();
  clear_ask_history();
  concepts_new_words_.store(0);
  concepts_backoff_secs_.store(0);
  concepts_active_.store(true);
  bool expected = false;
  // The exchange lets one caller spawn the worker even if two starts meet. Later interviews find
  // the flag set and reuse the running loop.
  if (concepts_worker_started_.compare_exchange_strong(expected, true)) {
    if (spawn_worker([this] { concepts_worker_loop(); })) {
      log_line("[copilot-ai] concepts worker spawned");
    } else {
      // Let the next interview start try again rather than go without cards.
      concepts_worker_started_.store(false);
      log_line("[copilot-ai] concepts worker could not be started");
    }
  }
}

void assistant::push_interview_transcript(std::string_view text) {
  std::string t = trim_text(text);
  if (t.empty()) return;
  // Counted before the move below empties the string. The line is stored before the counter rises,
  // so a round that sees these words also finds them in the window.
  const std::size_t words = count_words(t);
  concepts_.push_line(std::move(t), keep_lines);
  concepts_new_words_.fetch_add(words);
}

void assistant::concepts_round() {
  if (!concepts_active_.load()) return;
  const std::uint64_t backoff = concepts_backoff_secs_.load();
  if (!concepts_.round_due(concepts_new_words_.load(), backoff, now())) return;
  auto ctx = current_interview_context();
  if (!ctx) return;
  const std::string window = concepts_.window();
  if (window.empty()) {
    concepts_new_words_.store(0);
    return;
  }
  const std::vector<std::string> known = concepts_.newest_known(known_terms_sent);
  const config::Config cfg = config::read_config();
  const std::string language = normalize_text(cfg.interview_answer_language) == "es" ? "es" : "en";
  // Words pushed while the request is under way must count towards the next round, so the number
  // covered by this one is noted before sending.
  const std::uint64_t words_snapshot = concepts_new_words_.load();
  const std::uint64_t generation_snapshot = concepts_generation_.load();
  // Marked before sending, so the gap runs from the start of the request and a failed one counts
  // as well.
  concepts_.mark_request(now());
  const std::string body = write_body({{"company", cfg.last_company},
                                       {"job_description", ctx->job_description},
                                       {"known_terms", known},
                                       {"language", language},
                                       {"transcript_window", window}});
  backend::request req = backend_post("/api/interview/concepts", {ctx->email, cfg.saved_access_token},
                                      current_backend_settings().concepts_timeout);
  req.session_expiry = false;  // a 401 is a failed round like any other status
  req.headers = {{"X-Interview-Session", ctx->session_id}, {"Content-Type", "application/json"}};
  req.set_body(body);
  auto sent = send_to_backend(std::move(req));
  std::string error;
  // A placeholder failure; the reply is used only after `error` has been found empty, which means
  // it was read successfully.
  result<concepts_resp> reply = fail("interview", "");
  if (!sent) {
    error = "concepts request failed: " + sent.error().message;
  } else if (!sent->ok()) {
    error = "concepts error: " + status_with_reason(sent->status);
  } else if (!sent->body_complete) {
    error = "concepts parse error: the reply was cut short";
  } else {
    reply = read_concepts_resp(sent->body);
    if (!reply) error = "concepts parse error: " + reply.error().message;
  }
  if (!error.empty()) {
    log_line(fmt::format("[copilot-ai] concepts fetch failed: {} \u2014 backing off {}s", error, failure_backoff_secs));
    // The word count is left alone, so the same words can trigger the retry once the longer gap
    // has passed.
    concepts_backoff_secs_.store(failure_backoff_secs);
    return;
  }
  if (concepts_generation_.load() != generation_snapshot || !concepts_active_.load()) {
    log_line("[copilot-ai] discarding concepts from a superseded session");
    return;
  }
  concepts_backoff_secs_.store(0);
  std::uint64_t cur = concepts_new_words_.load();
  // Takes off only the words of the snapshot: with 30 then and 38 now, 8 remain. If an interview
  // start has reset the counter below the snapshot, the result is 0 instead of a wrap. A failed
  // exchange reloads `cur` and computes again.
  while (!concepts_new_words_.compare_exchange_weak(cur, cur > words_snapshot ? cur - words_snapshot : 0)) {
  }
  const std::vector<concept_card> fresh = concepts_.take_new(reply->concepts);
  if (fresh.empty() && reply->suggested_questions.empty()) return;
  log_line(fmt::format("[copilot-ai] concepts update: {} new card(s), {} suggested question(s)", fresh.size(),
                       reply->suggested_questions.size()));
  json cards = json::array();
  for (const auto& c : fresh) cards.push_back({{"bullets", c.bullets}, {"definition", c.definition}, {"term", c.term}});
  (void)bridge::emit_event("interview-concepts-update",
                           json{{"concepts", cards}, {"suggestedQuestions", reply->suggested_questions}});
}

}  // namespace qbk::interview
