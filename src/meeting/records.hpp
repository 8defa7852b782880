// The records in which a finished meeting and its transcription travel:
// the backend's transcription reply, the saved meeting (<id>.json and the
// result of transcribe_meeting), one index.json entry and one speaker turn.
//
// All of them go through the project's one record reader/writer
// (config/record.hpp): strict reading ("missing field `x`", "duplicate field
// `x`", counts only as integer literals within u32), the file form (two-space
// indent, no final line feed) and the compact result form, keys in declared
// order, whole seconds written as 12.0 and non-finite ones as null.
//
// `language` is read by a looser rule of its own (see language_list), because
// the backend has sent it as a string, a list or nothing at all.
//
// All functions are pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/record.hpp"

namespace qbk::meeting {

// The languages named by a transcription reply, or none. Reads null, a
// string (the empty string: none), an array (its strings in order, other
// elements dropped; none when no element is a string), and any other value
// (none, without failing). Always written as an array of strings or null.
struct language_list {
  std::optional<std::vector<std::string>> value;
  bool operator==(const language_list&) const = default;
};

// A speaker turn: one element of the transcription reply, kept as it came in
// the saved meeting (the same four keys in both).
struct utterance {
  std::uint32_t speaker = 0;
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const utterance&) const = default;
};

struct transcribe_response {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  language_list language;
  std::vector<utterance> utterances;
};

using name_map = std::map<std::string, std::string>;

// A recording that has not been transcribed yet (the app ended during its
// capture or transcription, the capture failed, or the transcription did)
// is kept as a meeting of its own: a record every reader of saved meetings
// reads, with no transcript, `transcription_status` k_not_transcribed, the
// tracks to transcribe it from later and why the last attempt failed. A
// transcribed meeting leaves these three keys out, as before.
inline constexpr std::string_view k_not_transcribed = "not_transcribed";

struct meeting_summary {
  std::string meeting_id;
  std::string title;
  std::string summary;
  std::optional<std::string> summary_error;
  std::vector<std::string> key_decisions;
  std::vector<std::string> action_items;
  std::string transcript;
  std::optional<std::string> capture_audio_path;
  std::vector<utterance> utterances;
  name_map speaker_names;
  double duration_secs = 0;
  std::string timestamp;
  std::string display_time;
  std::string markdown_path;
  language_list language;
  name_map suggested_speaker_names;
  std::optional<std::string> transcription_status;
  std::optional<std::string> transcription_error;
  std::optional<std::string> candidate_wav_path;
  bool operator==(const meeting_summary&) const = default;
};

struct meeting_index_entry {
  std::string meeting_id;
  std::string title;
  std::string summary;
  std::optional<std::string> summary_error;
  std::vector<std::string> key_decisions;
  std::vector<std::string> action_items;
  double duration_secs = 0;
  std::string timestamp;
  std::string display_time;
  std::uint32_t speaker_count = 0;
  language_list language;
  std::optional<std::string> transcription_status;
  std::optional<std::string> transcription_error;
  bool operator==(const meeting_index_entry&) const = default;
};

// Whole texts: only white space may follow the value; messages end with
// " at line L column C".
result<transcribe_response> read_transcribe_response(std::string_view body);
result<meeting_summary> read_meeting_summary(std::string_view text);
// index.json: one array; one failing element fails the whole list.
result<std::vector<meeting_index_entry>> read_meeting_index(std::string_view text);
// One element of an already parsed `utterances` command argument (no positions).
result<utterance> read_utterance_value(const nlohmann::json& value);

// <id>.json content: pretty, no final line feed.
std::string write_meeting_summary_file(const meeting_summary& m);
// The result form: compact, keys in declared order.
std::string write_meeting_summary_ipc(const meeting_summary& m);
// index.json content: the pretty array of entries, no final line feed.
std::string write_meeting_index(const std::vector<meeting_index_entry>& entries);

// The number of distinct speaker numbers among the turns.
std::uint32_t distinct_speakers(const std::vector<utterance>& turns);

}  // namespace qbk::meeting

namespace qbk::common {

template <>
struct codec<meeting::language_list> {
  static std::string expected() { return std::string("a language list"); }
  template <class S>
  static result<void> read(S& src, meeting::language_list& out) {
    out.value.reset();
    auto k = src.peek();
    if (!k) return fail(k.error());
    if (*k == json_kind::string) {
      auto s = src.take_string();
      if (!s) return fail(s.error());
      if (!s->empty()) out.value = std::vector<std::string>{std::move(*s)};
      return {};
    }
    if (*k != json_kind::array) {
      // null, numbers, flags and objects all mean "no language".
      auto v = src.take_any();
      if (!v) return fail(v.error());
      return {};
    }
    if (auto r = src.begin_array(); !r) return r;
    std::vector<std::string> found;
    bool any_string = false;
    bool first = true;
    for (;;) {
      auto more = src.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      auto ek = src.peek();
      if (!ek) return fail(ek.error());
      if (*ek == json_kind::string) {
        auto s = src.take_string();
        if (!s) return fail(s.error());
        found.push_back(std::move(*s));
        any_string = true;
      } else {
        auto v = src.take_any();
        if (!v) return fail(v.error());
      }
    }
    if (any_string) out.value = std::move(found);
    return {};
  }
  static void write(json_writer& w, const meeting::language_list& v) {
    if (!v.value) return w.null();
    codec<std::vector<std::string>>::write(w, *v.value);
  }
};

template <>
struct ts_of<meeting::language_list> {
  static std::string type() { return "string[] | null"; }
};

template <>
struct record_spec<meeting::utterance> {
  using R = meeting::utterance;
  static constexpr std::string_view name = "Utterance";
  static constexpr std::array fields{
      field<&R::speaker>("speaker", required),
      field<&R::text>("text", required),
      field<&R::start>("start", required),
      field<&R::end>("end", required),
  };
};

template <>
struct record_spec<meeting::transcribe_response> {
  using R = meeting::transcribe_response;
  static constexpr std::string_view name = "TranscribeResponse";
  static constexpr std::array fields{
      field<&R::success>("success", required),
      field<&R::text>("text"),
      field<&R::error>("error"),
      field<&R::language>("language"),
      field<&R::utterances>("utterances"),
  };
};

template <>
struct record_spec<meeting::meeting_summary> {
  using R = meeting::meeting_summary;
  static constexpr std::string_view name = "MeetingSummary";
  static constexpr std::array fields{
      field<&R::meeting_id>("meeting_id", required),
      field<&R::title>("title", required),
      field<&R::summary>("summary", required),
      field<&R::summary_error>("summary_error"),
      field<&R::key_decisions>("key_decisions", required),
      field<&R::action_items>("action_items", required),
      field<&R::transcript>("transcript", required),
      field<&R::capture_audio_path>("capture_audio_path"),
      field<&R::utterances>("utterances"),
      field<&R::speaker_names>("speaker_names"),
      field<&R::duration_secs>("duration_secs", required),
      field<&R::timestamp>("timestamp", required),
      field<&R::display_time>("display_time", required),
      field<&R::markdown_path>("markdown_path", required),
      field<&R::language>("language"),
      field<&R::suggested_speaker_names>("suggested_speaker_names"),
      field<&R::transcription_status>("transcription_status", optional_key, omit_absent),
      field<&R::transcription_error>("transcription_error", optional_key, omit_absent),
      field<&R::candidate_wav_path>("candidate_wav_path", optional_key, omit_absent),
  };
};

template <>
struct record_spec<meeting::meeting_index_entry> {
  using R = meeting::meeting_index_entry;
  static constexpr std::string_view name = "MeetingIndexEntry";
  static constexpr std::array fields{
      field<&R::meeting_id>("meeting_id", required),
      field<&R::title>("title", required),
      field<&R::summary>("summary", required),
      field<&R::summary_error>("summary_error"),
      field<&R::key_decisions>("key_decisions", required),
      field<&R::action_items>("action_items", required),
      field<&R::duration_secs>("duration_secs", required),
      field<&R::timestamp>("timestamp", required),
      field<&R::display_time>("display_time", required),
      field<&R::speaker_count>("speaker_count"),
      field<&R::language>("language"),
      field<&R::transcription_status>("transcription_status", optional_key, omit_absent),
      field<&R::transcription_error>("transcription_error", optional_key, omit_absent),
  };
};

}  // namespace qbk::common
