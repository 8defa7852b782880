// The copilot's readers of the backend's reply bytes: one line of a
// streamed answer and the concepts service's reply. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qbk::interview {

// pure. The streamed-reply rule for a Content-Type value.
bool is_event_stream(std::string_view content_type);

// What one event line says (after the UTF-8 check).
struct sse_event {
  enum kind { skip, delta, done, error } what = skip;
  std::string text;
};
// pure. One line of the body (its line feed included or not).
sse_event read_sse_line(std::string_view line);

struct concept_card {
  std::string term;
  std::string definition;
  std::vector<std::string> bullets;
};
struct concepts_resp {
  std::vector<concept_card> concepts;
  std::vector<std::string> suggested_questions;
};
// pure. Reads the concepts service's reply; a missing term or definition or a
// member of another type fails the whole reply (messages name "struct
// ConceptCard" / "struct ConceptsResp").
result<concepts_resp> read_concepts_resp(std::string_view body);

}  // namespace qbk::interview
