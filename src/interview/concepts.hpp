// Concept cards and suggested questions: one worker per process watches the
// interview transcript and, after 25 new words and at least 13 s since its
// last request (43 s after a failure), asks the backend for the cards of the
// recent transcript, keeping only terms new in this interview.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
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

extern std::atomic<bool> concepts_active;                // CONCEPTS_ACTIVE
extern std::atomic<std::uint64_t> concepts_generation;   // CONCEPTS_GENERATION
extern std::atomic<std::uint64_t> concepts_new_words;    // CONCEPTS_NEW_WORDS
extern std::atomic<std::uint64_t> concepts_backoff_secs; // CONCEPTS_BACKOFF_SECS

// any thread. Resets the per-interview concept state (and the typed-question
// history) and makes sure the worker runs. Never fails.
void start_concepts_worker();
// any thread. One interview transcript line.
void push_interview_transcript(std::string_view text);
// One round of the worker loop after its sleep (worker thread; tests call it).
void concepts_round();
// Copies for checks.
std::vector<std::string> known_concept_terms_copy();

}  // namespace qbk::interview
