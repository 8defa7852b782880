// Concept cards and suggested questions: one worker per assistant watches the
// interview transcript and, after 25 new words and at least 13 s since its
// last request (43 s after a failure), asks the backend for the cards of the
// recent transcript, keeping only terms new in this interview. The worker
// belongs to the assistant; here are the rules and the interview's concept
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/locks.hpp"
#include "interview/replies.hpp"
#include "interview/seam.hpp"

namespace qbk::interview {

// pure. Keeps the cards whose trimmed term (compared in lower case) is not in
// `known_terms` and whose trimmed term and definition are not empty; appends
// each kept trimmed term to `known_terms`.
std::vector<concept_card> select_new_concepts(const std::vector<concept_card>& cards,
                                              std::vector<std::string>& known_terms);

// pure. The newest lines whose lengths + 1 add up to at most 6000 bytes (the
// newest always), oldest first, joined with line feeds.
std::string transcript_window(const std::vector<std::string>& lines);

// pure. Whether a round may send: enough words and the gap since the last
// request (whole seconds) at least 13 + back-off.
bool concepts_round_due(std::uint64_t new_words, std::optional<clock_point> last_request,
                        std::uint64_t backoff_secs, clock_point at);

// One interview's concept state: its recent transcript lines, the terms
// already shown and when the last request went, under one lock taken only to
// copy or change them. Any thread.
class concept_state {
 public:
  // Forgets everything (an interview starts).
  void reset() QBK_EXCLUDES(m_);
  // Adds a trimmed, non-empty line, keeping the newest `keep` lines.
  void push_line(std::string line, std::size_t keep) QBK_EXCLUDES(m_);
  // transcript_window of the lines kept.
  std::string window() const QBK_EXCLUDES(m_);
  // The newest `count` known terms, oldest first.
  std::vector<std::string> newest_known(std::size_t count) const QBK_EXCLUDES(m_);
  // select_new_concepts against the known terms, which it extends.
  std::vector<concept_card> take_new(const std::vector<concept_card>& cards) QBK_EXCLUDES(m_);
  // concepts_round_due against the time of the last request.
  bool round_due(std::uint64_t new_words, std::uint64_t backoff_secs, clock_point at) const QBK_EXCLUDES(m_);
  void mark_request(clock_point at) QBK_EXCLUDES(m_);

 private:
  mutable qbk::mutex m_;
  std::deque<std::string> lines_ QBK_GUARDED_BY(m_);
  std::vector<std::string> known_ QBK_GUARDED_BY(m_);
  std::optional<clock_point> last_request_ QBK_GUARDED_BY(m_);
};

}  // namespace qbk::interview
