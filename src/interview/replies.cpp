/*
 * Turns the backend's reply bytes into plain structs without throwing on malformed JSON. The two
 * readers differ in strictness: read_sse_line answers skip for whatever it doesn't recognise,
 * while read_concepts_resp gives a whole reply or the first error, its member helpers naming the
 * field and record at fault.
 */
#include "interview/replies.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qbk::interview {
namespace {

using nlohmann::json;

// Only an absent key yields the fallback; a key present with null is not a string and fails.
result<std::string> member_text(const json& obj, const char* key, const char* record, bool required,
                                std::string fallback = {}) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return fail("interview", fmt::format("missing field `{}` in {}", key, record));
    return fallback;
  }
  if (!it->is_string()) return fail("interview", fmt::format("invalid type for `{}` in {}: expected a string", key, record));
  return it->get<std::string>();
}

// An absent key gives an empty list, but null or a single non-string element fails the whole list.
result<std::vector<std::string>> member_texts(const json& obj, const char* key, const char* record) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end()) return out;
  if (!it->is_array()) return fail("interview", fmt::format("invalid type for `{}` in {}: expected a sequence", key, record));
  for (const auto& v : *it) {
    if (!v.is_string()) return fail("interview", fmt::format("invalid type in `{}` of {}: expected a string", key, record));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

bool is_event_stream(std::string_view content_type) {
  return content_type.find("text/event-stream") != std::string_view::npos;
}

sse_event read_sse_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The blank after the colon is required: "data:{}" is skipped. A bare "data: " passes here and
  // is skipped below, since empty text does not parse.
  if (line.size() < 6 || !line.starts_with("data: ")) return {};
  // With exceptions off, bad JSON comes back as a discarded value.
  const json v = json::parse(line.substr(6), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return {};
  // The first match wins: {"delta":"Hi","done":true} gives a delta with Hi, and the done is not
  // reported. A false done falls through to the error check.
  if (auto it = v.find("delta"); it != v.end() && it->is_string()) return {sse_event::delta, it->get<std::string>()};
  if (auto it = v.find("done"); it != v.end() && it->is_boolean() && it->get<bool>()) return {sse_event::done, {}};
  if (auto it = v.find("error"); it != v.end() && it->is_string()) return {sse_event::error, it->get<std::string>()};
  return {};
}

result<concepts_resp> read_concepts_resp(std::string_view body) {
  const json v = json::parse(body, nullptr, false);
  if (v.is_discarded()) return fail("interview", "expected value: the reply is not JSON");
  if (!v.is_object()) return fail("interview", "invalid type: expected struct ConceptsResp");
  concepts_resp out;
  if (auto it = v.find("concepts"); it != v.end()) {
    if (!it->is_array()) return fail("interview", "invalid type for `concepts` in struct ConceptsResp: expected a sequence");
    for (const auto& c : *it) {
      if (!c.is_object()) return fail("interview", "invalid type: expected struct ConceptCard");
      concept_card card;
      auto term = member_text(c, "term", "struct ConceptCard", true);
      if (!term) return fail(term.error());
      auto def = member_text(c, "definition", "struct ConceptCard", true);
      if (!def) return fail(def.error());
      auto bullets = member_texts(c, "bullets", "struct ConceptCard");
      if (!bullets) return fail(bullets.error());
      // Moved only once all three have been read, so no half-filled card reaches the list.
      card.term = std::move(*term);
      card.definition = std::move(*def);
      card.bullets = std::move(*bullets);
      out.concepts.push_back(std::move(card));
    }
  }
  auto qs = member_texts(v, "suggested_questions", "struct ConceptsResp");
  if (!qs) return fail(qs.error());
  out.suggested_questions = std::move(*qs);
  return out;
}

}  // namespace qbk::interview
