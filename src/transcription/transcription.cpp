/*
 * Turns WAV recordings into text through the backend and keeps a spoken recording from being lost
 * on the way. Fresh dictations and repeated ones both go through transcribe_audio, which runs
 * attempt_upload and lets the kind of failure decide on a second try. A fresh recording is written
 * to disk before its upload; when the upload fails, it becomes a history entry with an error text,
 * which retranscribe_dictation later finds by its time stamp and fills in. After a successful
 * fresh dictation the words are only returned, and saving them is up to the caller. Nothing is
 * remembered here between calls: the lasting state is in the recorder, the files and the history.
 */
#include "transcription/transcription.hpp"
#include "transcription/unsaved.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fmt/core.h>

#include "audio/recording.hpp"
#include "common/log.hpp"
#include "config/commands.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "config/history.hpp"
#include "foreground/foreground.hpp"
#include "platform/files.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"

namespace qbk::transcription {
namespace {

using common::log_line;
using nlohmann::json;

// Counts the first try too: 2 means one retry.
constexpr int max_attempts = 2;
// Counts the entries left after trimming; blank ones do not use up a place.
constexpr std::size_t max_vocabulary_entries = 96;

// The first n characters (not bytes) of a UTF-8 text, for log excerpts.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 0xe, so an em dash is passed as one character
    // of 3 bytes. A stray or invalid byte counts as one character, which keeps the loop moving. A
    // character cut short at the end can carry i past the size.
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::string language_text(const std::optional<std::string>& lang) {
  return lang ? fmt::format("Some(\"{}\")", *lang) : std::string("None");
}

// Also writes the X-Translate and X-Voice-Commands headers, so the two words are part of the
// request and not just log text.
const char* flag(bool b) { return b ? "true" : "false"; }

constexpr std::size_t k_max_failure_bytes = 1024;

// At most n bytes of a UTF-8 text, never cutting a character in two.
std::string first_bytes(const std::string& s, std::size_t n) {
  // Besides saving work, this makes s[end] below a valid index.
  if (s.size() <= n) return s;
  // Moves the cut back while it would fall on a continuation byte. For "abc" and an em dash (6
  // bytes) with n = 4, s[4] is a continuation byte and s[3] the lead byte, so end becomes 3 and
  // the text "abc".
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// The backend reports its own upstream time-outs and network failures in its
// error text; those are worth a second try like ours. Any other reply the
// upload cannot use is final.
backend::failure_kind server_reply_kind(const std::string& message) {
  // The search minds case: "timeout" is found, "Timeout" and "timed out" are not. It comes before
  // the network test, so "Network timeout" is a time-out. The backend's wording thus decides
  // whether there is a retry.
  if (message.find("timeout") != std::string::npos) return backend::failure_kind::timeout;
  if (message.find("Network") != std::string::npos || message.find("network") != std::string::npos) {
    return backend::failure_kind::network;
  }
  return backend::failure_kind::server_error;
}

// One attempt; the failure message is the page's text, its code the kind.
result<transcription_result> attempt_upload(const std::vector<std::uint8_t>& wav, const std::string& email,
                                            const std::string& token, const dictation_options& options,
                                            const upload_settings& settings) {
  using backend::failure_kind;
  const std::string vocab = join_custom_vocabulary(options.custom_vocabulary);
  backend::request req;
  req.path = "/api/transcribe";
  req.sign_in = backend::credentials{email, token};
  // Holds for each attempt, so a call with a retry can last two of these plus the pause.
  req.total_timeout = settings.total_timeout;
  // The options travel as headers because the body is the bare WAV file.
  req.headers = {{"X-Style", options.style},
                 {"X-Translate", flag(options.translate)},
                 {"X-Voice-Commands", flag(options.voice_commands)},
                 {"Content-Type", "audio/wav"}};
  if (!vocab.empty()) req.headers.emplace_back("X-Custom-Vocab", vocab);
  req.body = wav;  // a fresh copy per attempt: a retry resends the identical file
  const std::string url = backend::request_url(settings.base_url, req.path);
  log_line(fmt::format("[transcribe] POST {} ({} bytes, style={}, translate={}, vocab_chars={}, voice_commands={})",
                       url, wav.size(), options.style, flag(options.translate), vocab.size(),
                       flag(options.voice_commands)));

  // The request is moved away here; the URL for the log had to be taken from it before.
  auto sent = backend::send(settings.base_url, std::move(req));
  if (!sent) {
    const auto kind = backend::kind_of(sent.error());
    // An ended session arrives as an error kind and not as a response, so its status is logged by
    // hand. The kind is not among the retried ones, which ends the call after this attempt.
    if (kind == failure_kind::session_expired) {
      log_line("[transcribe] response status=401");
      log_line("[transcribe] 401 \xe2\x80\x94 session expired");
      return backend::backend_fail(kind, backend::session_expired_text);
    }
    // The text is for the page, while the kind travels beside it for the retry rule; rewording a
    // message here does not change what is retried.
    std::string message;
    if (kind == failure_kind::timeout) {
      message = "Network timeout \xe2\x80\x94 check your connection";
    } else if (kind == failure_kind::connect) {
      message = "Could not connect to server \xe2\x80\x94 check your connection";
    } else if (kind == failure_kind::too_large) {
      // No transcript is that big: the server is broken, and a resend would
      // only fetch the same flood again.
      message = "Server reply too large (over 16 MiB)";
    } else if (kind == failure_kind::refused_input) {
      // E-mail, token or style with line breaks, or a non-https backend: a
      // resend cannot help.
      message = "Request refused: " + sent.error().message;
    } else {
      message = "Network error: " + sent.error().message;
    }
    log_line("[transcribe] request failed: " + message);
    return backend::backend_fail(kind, message);
  }
  const auto& res = *sent;
  log_line(fmt::format("[transcribe] response status={}", res.status));
  // A body that broke off is treated as empty. After a success status it then fails to parse and
  // is final; after an error status the message falls back to the bare status.
  const std::string body = res.body_complete ? res.body : std::string();

  if (!res.ok()) {
    std::string message = fmt::format("Server error ({})", res.status);
    // Parsed without exceptions: an HTML error page gives a discarded value, and "Server error
    // (502)" stands.
    json j = json::parse(body, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      if (auto it = j.find("error"); it != j.end() && it->is_string()) message = it->get<std::string>();
    }
    log_line(fmt::format("[transcribe] server error {}: {}", res.status, message));
    // The kind comes from the text, not the status: {"error": "upstream timeout"} is tried again,
    // while "Server error (500)" is final.
    return backend::backend_fail(server_reply_kind(message), message);
  }
  json j;
  try {
    j = json::parse(body);
  } catch (const json::parse_error& e) {
    log_line(fmt::format("[transcribe] failed to parse response JSON: {} \xe2\x80\x94 body: {}", e.what(),
                         first_chars(body, 200)));
    return backend::backend_fail(failure_kind::server_error, fmt::format("Failed to parse JSON: {}", e.what()));
  }
  // The key is looked for before j["text"] is used, since that operator would insert a null for a
  // missing key on this non-const value.
  const json* text = j.is_object() && j.contains("text") ? &j["text"] : nullptr;
  if (!text || !text->is_string()) {
    log_line(fmt::format("[transcribe] response missing 'text' field \xe2\x80\x94 body: {}", first_chars(body, 200)));
    return backend::backend_fail(failure_kind::server_error, "Response missing 'text' field");
  }
  transcription_result out;
  // An empty text counts as success. A language that is missing, null or not a string is left
  // unset and does not fail the attempt.
  out.text = text->get<std::string>();
  if (auto it = j.find("language"); it != j.end() && it->is_string()) out.language = it->get<std::string>();
  log_line(fmt::format("[transcribe] success: {} chars, lang={}", out.text.size(), language_text(out.language)));
  return out;
}

}  // namespace

std::string backend_base_url() { return backend::endpoint_settings().backend_url; }

// Sets the address only; time-outs and the retry pause keep the defaults of upload_settings.
upload_settings default_upload_settings() {
  upload_settings s;
  s.base_url = backend_base_url();
  return s;
}

// Trims the entries and joins them: " Kafka ", "" and "gRPC" give "Kafka, gRPC" with kept at 2.
// Duplicates stay, and a comma inside an entry is not escaped. Without a usable entry the text is
// empty and attempt_upload sends no vocabulary header.
std::string join_custom_vocabulary(const std::vector<std::string>& entries) {
  std::string out;
  std::size_t kept = 0;
  for (const auto& e : entries) {
    if (kept == max_vocabulary_entries) break;
    const std::string_view t = common::trim_unicode_space(e);
    if (t.empty()) continue;
    if (kept++ > 0) out += ", ";
    out += t;
  }
  return out;
}

json write_transcription_result(const transcription_result& r) {
  json j = json::object();
  j["text"] = r.text;
  j["language"] = r.language ? json(*r.language) : json(nullptr);
  if (r.audio_path) j["audio_path"] = *r.audio_path;
  if (r.recording) j["recording"] = *r.recording;
  return j;
}

result<transcription_result> transcribe_audio(const std::vector<std::uint8_t>& wav, const std::string& email,
                                              const std::string& token, const dictation_options& options,
                                              const upload_settings& settings) {
  using backend::failure_kind;
  // A time-out or a broken connection may pass; a refusal, an unreachable
  // host, an ended session or an unusable reply will not.
  backend::retry_rule rule;
  rule.max_attempts = max_attempts;
  rule.pause = settings.retry_pause;
  // server_error is not listed, so a server's reply is retried only when server_reply_kind found a
  // time-out or network failure in its text.
  rule.kinds = {failure_kind::timeout, failure_kind::network, failure_kind::other};
  rule.on_failure = [](int a, const error& e, bool retryable) {
    log_line(fmt::format("[transcribe] attempt {}/{} failed (retryable={}): {}", a, max_attempts, flag(retryable),
                         e.message));
  };
  rule.before_retry = [](int next) {
    log_line(fmt::format("[transcribe] attempt {}/{} \xe2\x80\x94 retrying in 2s\xe2\x80\xa6", next, max_attempts));
  };
  auto r = backend::with_retries<transcription_result>(
      rule, [&](int) { return attempt_upload(wav, email, token, options, settings); });
  if (r) return r;
  // The failure kind ends here: callers get the code "transcribe" and the text. This has to come
  // after with_retries, which needs the kind.
  return fail("transcribe", r.error().message);
}

// The fraction always has nine digits: 42100 ns is written as ".000042100". The equal width lets
// stamps be compared as text.
std::string rfc3339_utc_now() {
  const auto now = std::chrono::system_clock::now();
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r fills the caller's own tm; gmtime would share one buffer between threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:09d}+00:00", buf, nanos);
}

result<transcription_result> stop_and_transcribe(audio::dictation_recorder& recorder,
                                                 const stop_and_transcribe_args& args,
                                                 const upload_settings& settings) {
  const auto& o = args.options;
  // The token's length only: the token itself never reaches the log. The
  // e-mail and style come from the page and are escaped like its log text.
  log_line(fmt::format(
      "[stop_and_transcribe] called email={} token_len={} style={} translate={} vocab_count={} voice_commands={} "
      "keep_audio={}",
      common::escape_log_text(args.email), args.token.size(), common::escape_log_text(o.style), flag(o.translate),
      o.custom_vocabulary.size(), flag(o.voice_commands), flag(args.keep_audio)));
  auto wav = recorder.stop_recording_internal();
  // When stopping fails there are no bytes to keep, so no history entry is made on this path.
  if (!wav) {
    log_line("[stop_and_transcribe] stop_recording_internal failed: " + wav.error().message);
    return fail("transcribe", wav.error().message);
  }
  log_line(fmt::format("[stop_and_transcribe] wav_bytes={}", wav->size()));
  // A view of the bytes in wav, not a copy: wav has to stay alive and unchanged up to the last use
  // in the keep_audio branch.
  const std::string_view bytes(reinterpret_cast<const char*>(wav->data()), wav->size());

  // On the disk before the upload: an app ended while the upload is out
  // (a logout, a crash) leaves the recording for the next start.
  std::optional<std::string> unsaved;
  // A failed save does not stop the dictation: unsaved stays empty, the upload goes ahead, and the
  // later steps write the audio from memory if it has to be kept.
  if (auto saved = save_unsaved_recording(bytes, rfc3339_utc_now())) {
    unsaved = *saved;
    log_line("[stop_and_transcribe] recording kept until its words are saved: " + *unsaved);
  } else {
    log_line("[stop_and_transcribe] could not keep the recording: " + saved.error().describe());
  }

  auto r = transcribe_audio(*wav, args.email, args.token, o, settings);
  if (!r) {
    log_line("[stop_and_transcribe] failed: " + r.error().message);
    // The user spoke: without the recording the words would be gone.
    auto entry = keep_failed_dictation(*wav, unsaved, o, r.error().message);
    if (entry) {
      log_line("[stop_and_transcribe] kept for a later transcription: " + entry->audio_path.value_or(""));
    } else {
      log_line("[stop_and_transcribe] could not keep the failed dictation: " + entry.error().message);
    }
    // The page gets the upload's failure, whether or not the recording could be kept.
    return fail(r.error());
  }
  // Set even when keep_audio is off. The page has to name it again in append_history or
  // discard_dictation_recording; until then the recording stays unsaved.
  r->recording = unsaved;
  if (args.keep_audio && unsaved) {
    // Moved there once the words are saved (append_history).
    if (auto kept = kept_recording_of(*unsaved)) r->audio_path = kept->string();
  } else if (args.keep_audio) {
    // There is no unsaved file that could be moved later, so the audio is written to its lasting
    // place now. If that fails the words are still returned, only without an audio path.
    auto saved = config::save_dictation_audio(bytes, rfc3339_utc_now());
    if (saved) {
      r->audio_path = *saved;
      log_line("[stop_and_transcribe] audio saved: " + *saved);
    } else {
      log_line("[stop_and_transcribe] audio save failed: " + saved.error().message);
    }
  }
  log_line(fmt::format("[stop_and_transcribe] success: {} chars, lang={}", r->text.size(), language_text(r->language)));
  return r;
}

// Makes a history entry out of a dictation whose upload failed. It prefers to move the unsaved
// recording and writes the bytes from memory otherwise; if neither works there is no entry, as it
// would have nothing to transcribe again.
result<config::HistoryEntry> keep_failed_dictation(const std::vector<std::uint8_t>& wav,
                                                   const std::optional<std::string>& unsaved,
                                                   const dictation_options& options, const std::string& failure) {
  std::optional<std::string> kept;
  if (unsaved) {
    if (auto k = keep_unsaved_recording(*unsaved)) {
      kept = k->string();
    } else {
      log_line("[stop_and_transcribe] " + k.error().message);
    }
  }
  if (!kept) {
    auto saved = config::save_dictation_audio(
        std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), rfc3339_utc_now());
    if (!saved) return fail(saved.error());
    kept = std::move(*saved);
  }
  // Text and language are left unset. Style and translation are stored because
  // retranscribe_dictation reads them back from the entry.
  config::history_input in;
  in.style = options.style;
  in.translated = options.translate;
  in.app = foreground::get_last_foreground_app();
  in.audio_path = std::move(kept);
  // A server's failure text may be long: the entry shows its beginning.
  in.transcription_error = first_bytes(failure, k_max_failure_bytes);
  auto entry = config::add_history_entry(in);
  // Without an entry nothing would point to the moved recording, so it goes back among the unsaved
  // ones.
  if (!entry && unsaved) return_to_unsaved(*unsaved);
  return entry;
}

result<config::HistoryEntry> retranscribe_dictation(const retranscribe_args& args, const upload_settings& settings) {
  log_line(fmt::format("[retranscribe] called time={} email={} token_len={}", common::escape_log_text(args.time),
                       common::escape_log_text(args.email), args.token.size()));
  // A snapshot. The history can change while the upload is out, which is why the entry is looked
  // up by its time a second time in change_history_entry.
  const config::Config cfg = config::read_config();
  const auto it = std::find_if(cfg.history.begin(), cfg.history.end(),
                               [&](const config::HistoryEntry& e) { return e.time == args.time; });
  if (it == cfg.history.end()) return fail("transcribe", "This dictation is no longer in the history.");
  // A second press of the button, or another window, got there first.
  if (!it->transcription_error) return *it;
  if (!it->audio_path) return fail("transcribe", "No recording is kept for this dictation.");
  auto path = config::kept_recording_path(*it->audio_path);
  if (!path) {
    log_line("[retranscribe] " + path.error().message);
    return fail("transcribe", path.error().message);
  }
  auto bytes = platform::read_file(*path, common::k_max_own_file_bytes);
  if (!bytes) {
    log_line("[retranscribe] cannot read the recording: " + bytes.error().describe());
    if (bytes.error().code == platform::file_missing_code()) return fail("transcribe", "The recording is no longer kept.");
    return fail("transcribe", "Could not read the recording: " + bytes.error().message);
  }
  const std::vector<std::uint8_t> wav(bytes->begin(), bytes->end());
  // Style and translation are those of the dictation itself; voice commands and vocabulary are the
  // present settings, so words added since the failure take part.
  const dictation_options options{it->style.value_or("spoken"), it->translated.value_or(false),
                                  cfg.voice_commands_enabled, cfg.custom_vocabulary};
  auto r = transcribe_audio(wav, args.email, args.token, options, settings);
  // The entry is not touched on failure: it keeps its earlier error text and recording and can be
  // tried again.
  if (!r) {
    log_line("[retranscribe] failed: " + r.error().message);
    return fail(r.error());
  }
  // As the pages store a dictation's text.
  const std::string text(common::trim_unicode_space(r->text));
  // Taken from the snapshot and used for both the entry and the file below, so the two agree even
  // if the setting changes during the upload.
  const bool keep_audio = cfg.keep_audio;
  // Clearing transcription_error marks the entry as done; a later call for the same stamp returns
  // it without an upload.
  auto changed = config::change_history_entry(args.time, [&](config::HistoryEntry& e) {
    e.text = text;
    e.language = r->language;
    e.transcription_error.reset();
    if (!keep_audio) e.audio_path.reset();
  });
  if (!changed) {
    log_line("[retranscribe] the history could not be saved: " + changed.error().message);
    return fail(changed.error());
  }
  // The outer result says whether the history was saved, the inner value whether the entry was
  // still there; it can have been removed during the upload.
  if (!*changed) return fail("transcribe", "This dictation is no longer in the history.");
  // The file is deleted only after the history is saved. The other way round, a failed save would
  // leave an entry pointing to a recording that is gone.
  if (!keep_audio) {
    std::error_code ec;
    // remove gives false without an error for a file that is already missing, so only a real
    // failure is logged, and it does not undo the success.
    if (!std::filesystem::remove(*path, ec) && ec) log_line("[retranscribe] could not delete the recording: " + ec.message());
  }
  log_line(fmt::format("[retranscribe] success: {} chars, lang={}", text.size(), language_text(r->language)));
  return std::move(**changed);
}

}  // namespace qbk::transcription
