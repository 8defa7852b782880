// Concept cards and suggested questions: one worker per assistant watches the
// interview transcript and, after 25 new words and at least 13 s since its
// last request (43 s after a failure), asks the backend for the cards of the
// recent transcript, keeping only terms new in this interview. The worker
// and its state are the assistant's; here are the pure rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace qbk::interview
