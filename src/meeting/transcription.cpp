/*
 * Takes one recording from its tracks on disk to saved notes, a JSON record and an index entry.
 * run_meeting_transcription wraps transcribe_recording, which checks the arguments, picks or
 * builds the file to upload, sends it, asks for a summary and passes the filled meeting_summary to
 * save_transcribed_meeting. The first failure ends the run, except that summary_fallback turns a
 * failed summary into fixed texts. The long network calls run without the meeting-files lock,
 * which is taken only for the save, so the save checks again that the recording still exists.
 */
#include "meeting/transcription.hpp"

#include <ctime>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "meeting/files.hpp"
#include "meeting/names.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/time.hpp"
#include "meeting/track_merge.hpp"
#include "meeting/notes.hpp"
#include "meeting/text.hpp"
#include "meeting/unfinished.hpp"
#include "meeting/index.hpp"
#include "platform/files.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"
#include "activity/update_guard.hpp"

namespace qbk::meeting {
namespace {

namespace fs = std::filesystem;
using common::log_line;
using nlohmann::json;

constexpr const char* k_log = "[meeting_transcription]";

// Gives back the unit of the count on every way out.
class processing_unit {
 public:
  // The count is held by reference, so it must outlive this object.
  explicit processing_unit(std::atomic<std::uint32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~processing_unit() { count_.fetch_sub(1); }
  // A copy would subtract a second time for one addition, and the unsigned count could wrap from 0
  // to 4294967295.
  processing_unit(const processing_unit&) = delete;
  processing_unit& operator=(const processing_unit&) = delete;

 private:
  std::atomic<std::uint32_t>& count_;
};

unexpected_error page_fail(std::string message) { return fail("meeting", std::move(message)); }

// Gives None without a value, Some([]) for an empty list, and Some(["en", "de"]) for two
// languages. The names come from the server's reply, so each is escaped before it reaches the log.
std::string language_log(const language_list& l) {
  if (!l.value) return "None";
  std::string s = "Some([";
  for (std::size_t i = 0; i < l.value->size(); ++i) {
    if (i) s += ", ";
    s += "\"" + common::escape_log_text((*l.value)[i]) + "\"";
  }
  return s + "])";
}

// Parsing runs with exceptions off, so an empty or HTML body gives a discarded value and the
// fallback. {"error":"Busy"} gives Busy, while {"error":5} gives the fallback because the member
// is not a string.
std::string json_error_or(const std::string& body, std::string fallback) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    if (auto it = j.find("error"); it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The upload: the whole track, read as every file of ours is (a pipe under
// the name fails at once instead of holding the worker). 4 GiB is the most
// a WAV header can describe.
constexpr std::size_t k_max_upload_bytes = 0xFFFFFFFFull;

result<std::vector<std::uint8_t>> read_whole(const fs::path& p) {
  auto text = platform::read_file(p, k_max_upload_bytes);
  if (!text) return fail(text.error());
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Asks the header of the very file being uploaded, so the X-Dual-Channel header follows the audio
// and not the page's arguments. A file that cannot be opened as WAV counts as not dual.
bool dual_channel(const fs::path& upload) {
  auto r = audio::wav_file_reader::open(upload);
  return r && r->spec().channels == 2;
}

// The upload and its reply; the failure is the page's text.
result<transcribe_response> upload(const std::vector<std::uint8_t>& wav, const fs::path& upload_path,
                                   const std::string& meeting_id, const transcribe_meeting_args& args,
                                   const pipeline_settings& settings) {
  backend::request req;
  req.path = "/api/meeting/transcribe";
  req.sign_in = backend::credentials{args.email, args.token};
  req.total_timeout = settings.transcribe_timeout;
  req.headers = {{"X-Meeting-Id", meeting_id},
                 {"X-Dual-Channel", dual_channel(upload_path) ? "true" : "false"},
                 {"Content-Type", "audio/wav"}};
  req.body = wav;
  auto sent = backend::send(settings.base_url, std::move(req));
  if (!sent) {
    // No reply arrived at all. The three kinds a user can act on get their own text; the rest show
    // the transport's message.
    const auto kind = backend::kind_of(sent.error());
    if (kind == backend::failure_kind::session_expired) return page_fail(backend::session_expired_text);
    if (kind == backend::failure_kind::timeout) {
      return page_fail("Transcription timed out \xe2\x80\x94 the recording may be too long");
    }
    if (kind == backend::failure_kind::connect) {
      return page_fail("Could not connect to server \xe2\x80\x94 check your connection");
    }
    return page_fail("Network error: " + sent.error().message);
  }
  // A body cut off on the way is treated as empty, so half a reply is never read as a whole one.
  // With a failing status, json_error_or then falls back to a text such as "Server error (502)".
  const std::string body = sent->body_complete ? sent->body : std::string();
  const long status = sent->status;
  // The reply passes three checks in turn: the HTTP status, whether the body parses, and its own
  // success flag, since a 200 can still report a failed transcription.
  if (!sent->ok()) return page_fail(json_error_or(body, fmt::format("Server error ({})", status)));
  auto reply = read_transcribe_response(body);
  if (!reply) return page_fail("Failed to parse transcription response: " + reply.error().message);
  if (!reply->success) return page_fail(reply->error.value_or("Transcription failed"));
  return reply;
}

result<summary_outcome> summarize(const std::string& raw_meeting_id, const std::string& transcript,
                                  const transcribe_meeting_args& args, const pipeline_settings& settings) {
  // Keys in byte order, compact: nlohmann's object map sorts them.
  const json body_json = {{"capture_id", raw_meeting_id},
                          {"email", args.email},
                          {"token", args.token},
                          {"transcript", transcript}};
  // The replace handler turns invalid UTF-8 in the transcript into U+FFFD; the default handler
  // would throw here, outside the result path that summary_fallback catches.
  const std::string body = body_json.dump(-1, ' ', false, json::error_handler_t::replace);
  // The sign-in travels in the body here, and a 401 is one more failed
  // summary: the meeting is saved without it.
  backend::request req;
  req.path = "/api/meeting/summarize";
  req.session_expiry = false;
  req.total_timeout = settings.summary_timeout;
  req.headers = {{"Content-Type", "application/json"}};
  req.set_body(body);
  auto sent = backend::send(settings.base_url, std::move(req));
  if (!sent) return page_fail("Summarization network error: " + sent.error().message);
  const std::string text = sent->body_complete ? sent->body : std::string();
  if (!sent->ok()) {
    return page_fail(json_error_or(text, fmt::format("Summarization failed ({})", sent->status)));
  }
  auto parsed = common::read_json_text<json>(text);
  if (!parsed) return page_fail("Failed to parse summarization response: " + parsed.error().message);
  const json& j = *parsed;
  // Finds a member, or gives null when it is absent or the reply is no object. The pointer leads
  // into `parsed`, so it is good only while that lives.
  auto member = [&](const char* key) -> const json* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  // Only the JSON boolean true counts as success: a missing flag, the string "true" or a reply
  // that is an array all end as a failed summary.
  const json* success = member("success");
  if (!success || !success->is_boolean() || !success->get<bool>()) {
    const json* e = member("error");
    return page_fail(e && e->is_string() ? e->get<std::string>() : std::string("Summarization failed"));
  }
  summary_outcome out;
  const json* title = member("title");
  // A missing title or one of another type becomes "Untitled Meeting", but an empty string is kept
  // as the server sent it.
  out.title = title && title->is_string() ? title->get<std::string>() : std::string("Untitled Meeting");
  const json* summary = member("summary");
  out.summary = summary && summary->is_string() ? summary->get<std::string>() : std::string();
  if (const json* d = member("key_decisions")) out.key_decisions = json_string_list(*d);
  if (const json* a = member("action_items")) out.action_items = json_string_list(*a);
  // Values that are not strings are skipped one by one, so one bad name does not cost the others
  // or the summary.
  if (const json* names = member("suggested_speaker_names"); names && names->is_object()) {
    for (auto it = names->begin(); it != names->end(); ++it) {
      if (it->is_string()) out.suggested_speaker_names.emplace(it.key(), it->get<std::string>());
    }
  }
  return out;
}

}  // namespace

pipeline_settings default_pipeline_settings() {
  pipeline_settings s;
  s.base_url = backend::endpoint_settings().backend_url;
  return s;
}

// For example, ["Ship", {"task":"Test","owner":"QA"}, 5, {"n":1}] gives Ship, QA, 5: "owner" sorts
// before "task", and the last object has no string member.
std::vector<std::string> json_string_list(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_object()) {
      for (auto it = e.begin(); it != e.end(); ++it) {  // nlohmann keeps names in byte order
        if (it->is_string()) {
          out.push_back(it->get<std::string>());
          break;
        }
      }
    } else {
      out.push_back(e.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  return out;
}

// Callers tell a fallback from a real summary by summary_error, which stays unset on success. The
// lists and suggested names of a fallback are empty.
summary_outcome summary_fallback(result<summary_outcome> summary) {
  if (summary) return std::move(*summary);
  log_line(fmt::format("{} Summary unavailable; saving transcript: {}", k_log, summary.error().message));
  summary_outcome out;
  out.title = "Meeting transcript";
  out.summary = "Summary unavailable. Your transcript has been saved.";
  out.summary_error = summary.error().message;
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) { return common::format_rfc3339_utc(t); }

std::string display_time_local(std::chrono::system_clock::time_point t) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = common::local_tm(std::chrono::system_clock::to_time_t(t));
  // Hour 0 becomes 12 (AM), 12 stays 12 (PM) and 15 becomes 3 (PM).
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  // Month names in English whatever the locale: the notes are read back as text.
  return fmt::format("{} {}, {} \xc2\xb7 {}:{:02d} {}", months[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, hour12,
                     tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
}

namespace {

// After a failed transcription the recording stays in the library, with the
// reason, to be transcribed again or deleted.
void keep_after_failure(meeting_files& files, const transcribe_meeting_args& args, const std::string& why) {
  // The id is checked again because the failure being handled may be that very check; an invalid
  // id names no recording to keep.
  auto id = meeting::validate_meeting_id(args.meeting_id);
  if (!id) return;
  auto track = meeting::meeting_file_path(*id, "wav");
  std::error_code ec;
  // The link itself is examined, not its target, so a symbolic link is not taken for a recording.
  // A track deleted during the run also ends here, which stops a deleted meeting from coming back
  // as an untranscribed one.
  if (!track || !fs::is_regular_file(fs::symlink_status(*track, ec))) return;
  unfinished_recording r{*id, *track, std::nullopt, why};
  if (args.candidate_wav_path && !args.candidate_wav_path->empty()) {
    // A microphone path that fails these tests is left out and the system track is kept alone; the
    // keeping code may then look for a matching candidate track itself.
    if (auto mic = meeting::resolve_meeting_audio_path(*args.candidate_wav_path);
        mic && mic->filename().string().starts_with("candidate-") && fs::is_regular_file(fs::symlink_status(*mic, ec))) {
      r.microphone_track = *mic;
    }
  }
  // Failing to keep the recording is only logged: the page is still told why the transcription
  // failed.
  if (auto kept = keep_unfinished_meeting(files, r); !kept) {
    log_line(fmt::format("{} could not keep the recording {} for later: {}", k_log, *id, kept.error().describe()));
  }
}

result<meeting_summary> transcribe_recording(recorder& owner, const transcribe_meeting_args& args,
                                             const pipeline_settings& settings) {
  // The order is hold, count, release. Releasing the hold before counting would leave a moment in
  // which neither shows that a transcription is under way.
  auto hold = activity::ensure_no_update_install();
  if (!hold) return fail(hold.error());
  processing_unit unit(owner.processing_count());  // taken while the hold is kept: an install starting later sees it
  hold->release();

  // These strings are as the page sent them and not yet checked, hence the escaping.
  log_line(fmt::format("{} called meeting_id={} wav_path={} duration={:.1f}s", k_log,
                       common::escape_log_text(args.meeting_id), common::escape_log_text(args.wav_path),
                       args.duration_secs));
  auto id = meeting::validate_meeting_id(args.meeting_id);
  if (!id) return fail(id.error());
  auto expected = meeting::meeting_file_path(*id, "wav");
  if (!expected) return fail(expected.error());
  // A blank wav_path is accepted, since the id alone settles the file. Otherwise it must resolve
  // to exactly that file, so the page cannot pair one meeting's id with another's audio.
  if (!common::trim_unicode_space(args.wav_path).empty()) {
    auto resolved = meeting::resolve_meeting_audio_path(args.wav_path);
    if (!resolved) return fail(resolved.error());
    if (*resolved != *expected) return page_fail("Meeting audio path does not match meeting ID");
  }
  std::error_code ec;
  if (!fs::exists(*expected, ec)) return page_fail("WAV file not found: " + path_text(*expected));

  fs::path upload_path = *expected;
  if (args.candidate_wav_path && !args.candidate_wav_path->empty()) {
    auto mic = meeting::resolve_meeting_audio_path(*args.candidate_wav_path);
    if (!mic) return fail(mic.error());
    auto dir = common::meetings_dir();
    if (!dir) return fail(dir.error());
    // The name comes from the checked id, so a second attempt replaces the earlier mix. The file
    // stays after the run because the saved record points to it.
    fs::path out = *dir / fmt::format("mix-{}.wav", *id);
    // The system track goes first here, although the microphone becomes channel 0 of the merged
    // file. A failed merge ends the run; the system track is not uploaded alone instead.
    if (auto r = meeting::merge_meeting_tracks(*expected, *mic, out); !r) return fail(r.error());
    upload_path = out;
  }

  auto wav = read_whole(upload_path);
  if (!wav) return page_fail("Failed to read WAV file: " + wav.error().message);
  log_line(fmt::format("{} WAV size: {} bytes", k_log, wav->size()));

  auto reply = upload(*wav, upload_path, *id, args, settings);
  // Lets go of the audio before the summary request, which may wait two minutes. clear() alone
  // would keep the capacity.
  wav->clear();
  wav->shrink_to_fit();
  if (!reply) {
    log_line(fmt::format("{} transcription failed: {}", k_log, reply.error().message));
    return fail(reply.error());
  }
  const std::string transcript = reply->text.value_or("");
  log_line(fmt::format("{} Transcript: {} chars, utterances: {}, languages: {}", k_log, transcript.size(),
                       reply->utterances.size(), language_log(reply->language)));
  // Missing, empty and blank text all count as no speech. Returning a failure skips the summary
  // and lets the wrapper keep the recording.
  if (common::trim_unicode_space(transcript).empty()) {
    return page_fail("No speech detected. Your recording has been kept locally for recovery.");
  }

  summary_outcome outcome = summary_fallback(summarize(args.meeting_id, transcript, args, settings));
  log_line(fmt::format("{} Summary title: {}", k_log, common::escape_log_text(outcome.title)));

  meeting_summary m;
  m.utterances = std::move(reply->utterances);
  // The clock is read once, so the timestamp and the displayed time name the same moment: that of
  // the save, not of the recording.
  const auto now = settings.now();
  m.timestamp = rfc3339_utc(now);
  m.display_time = display_time_local(now);
  m.meeting_id = *id;
  m.title = outcome.title;
  m.summary = outcome.summary;
  m.summary_error = outcome.summary_error;
  m.key_decisions = outcome.key_decisions;
  m.action_items = outcome.action_items;
  m.transcript = transcript;
  m.capture_audio_path = path_text(upload_path);
  m.duration_secs = args.duration_secs;
  m.language = reply->language;
  m.suggested_speaker_names = outcome.suggested_speaker_names;

  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  // The save may change the title and sets markdown_path in m, so m is returned only after it.
  if (auto saved = save_transcribed_meeting(owner.files(), *dir, m); !saved) return fail(saved.error());

  log_line(fmt::format("{} Complete: {}", k_log, *id));
  return m;
}

}  // namespace

result<void> save_transcribed_meeting(meeting_files& files, const fs::path& dir, meeting_summary& m) {
  const fs::path notes_path = dir / (m.meeting_id + ".md");
  const fs::path record_path = dir / (m.meeting_id + ".json");
  m.markdown_path = path_text(notes_path);
  // One hold for the whole save: a rename or delete lands before all of it
  // or after all of it, never between the notes, the record and the entry.
  auto lock = files.lock();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir / (m.meeting_id + ".wav"), ec))) {
    // Deleted while it was being transcribed: saving now would bring it back.
    return page_fail("Meeting was deleted during transcription");
  }
  // A title the user gave the recording kept before it was transcribed survives.
  if (auto before = meeting::read_meeting_record(dir, m.meeting_id);
      before && before->transcription_status == k_not_transcribed && before->title != k_unfinished_title) {
    // Done before anything is rendered, so the notes, the record and the index entry all carry the
    // same title.
    m.title = before->title;
  }
  const std::string md = render_meeting_markdown(m.title, m.summary, m.key_decisions, m.action_items, m.transcript,
                                                 m.display_time, m.duration_secs, m.utterances, {});
  if (auto r = meeting::write_meeting_file(notes_path, md); !r) {
    return page_fail("Failed to write markdown: " + r.error().message);
  }
  // The record goes before the index. If the index write fails or the app stops in between, the
  // record is newer than index.json, and records_left_out can find it and list it later.
  if (auto r = meeting::write_meeting_file(record_path, write_meeting_summary_file(m)); !r) {
    return page_fail("Failed to write meeting JSON: " + r.error().message);
  }
  const auto entry = meeting::index_entry_of(m);
  return meeting::change_meetings_index(dir, "Failed to write index: ", [&](std::vector<meeting_index_entry>& list) {
    // Any earlier entry goes first, such as the one listed while the recording was untranscribed,
    // so the id appears once. Returning true asks for the changed list to be written.
    std::erase_if(list, [&](const meeting_index_entry& e) { return e.meeting_id == entry.meeting_id; });
    list.push_back(entry);
    meeting::sort_newest_first(list);
    return true;
  });
}

result<meeting_summary> run_meeting_transcription(recorder& owner, const transcribe_meeting_args& args,
                                                  const pipeline_settings& settings) {
  auto m = transcribe_recording(owner, args, settings);
  // One call here covers every early return of transcribe_recording. By now the save has released
  // the meeting-files lock, which keep_unfinished_meeting takes for itself.
  if (!m) keep_after_failure(owner.files(), args, m.error().message);
  return m;
}

}  // namespace qbk::meeting
