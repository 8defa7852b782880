/*
 * Turns the recorded tracks of an interview into one time-ordered transcript and fetches the
 * backend's analysis of it. The command handler splits the page's flat arguments into a
 * session_request and a caller, and analyze_interview_session does the rest: check the paths,
 * transcribe each track chunk by chunk, merge, send. Failures travel as result values, and the
 * first one ends the run. Once both paths have passed the check, the tracks are handed to the
 * discard step on every way out.
 */
#include "interview_review/review.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"
#include "bridge/command_declaration.hpp"
#include "backend/http_status.hpp"
#include "common/log.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "meeting/files.hpp"
#include "meeting/interview_tracks.hpp"

namespace qbk::common {

// Ties the members to their JSON keys for read_json_text. The specialisation has to be declared
// before the first use that would instantiate the template for this type.
template <>
struct record_spec<interview_review::AnalyzeSegment> {
  using R = interview_review::AnalyzeSegment;
  static constexpr std::string_view name = "AnalyzeSegment";
  static constexpr std::array fields{
      field<&R::speaker>("speaker", required),
      field<&R::text>("text", required),
      field<&R::start>("start", required),
  };
};

// Stands after the AnalyzeSegment record, whose type is the element of its only field.
template <>
struct record_spec<interview_review::Resp> {
  using R = interview_review::Resp;
  static constexpr std::string_view name = "Resp";
  static constexpr std::array fields{field<&R::segments>("segments", required)};
};

}  // namespace qbk::common

namespace qbk::interview_review {
namespace {

// The command's arguments as one flat record; the handler at the end divides them between
// session_request and caller.
struct analyze_session_call {
  std::string interviewer_wav_path;
  std::string candidate_wav_path;
  std::string role;
  std::string job_description;
  std::string about_me;
  std::string resume;
  std::string mode;
  std::string email;
  std::string token;
  std::string session_id;
};

}  // namespace
}  // namespace qbk::interview_review

// Stands outside the namespace blocks because a specialisation must be declared in a namespace
// enclosing its template, and after the struct so that its members are known. The keys are the
// page's camelCase names, so renaming a member here does not change what the page sends.
template <>
struct qbk::common::record_spec<qbk::interview_review::analyze_session_call> {
  using R = qbk::interview_review::analyze_session_call;
  static constexpr std::string_view name = "AnalyzeInterviewSessionArgs";
  static constexpr std::array fields{
      field<&R::interviewer_wav_path>("interviewerWavPath", required),
      field<&R::candidate_wav_path>("candidateWavPath", required),
      field<&R::role>("role", required),
      field<&R::job_description>("jobDescription", required),
      field<&R::about_me>("aboutMe", required),
      field<&R::resume>("resume", required),
      field<&R::mode>("mode", required),
      field<&R::email>("email", required),
      field<&R::token>("token", required),
      field<&R::session_id>("sessionId", required),
  };
};

namespace qbk::interview_review {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Applies to each request on its own: a track of 25 minutes makes three chunks and may take up to
// 9 minutes before the analysis starts.
constexpr auto request_timeout = std::chrono::seconds(180);

void log(std::string_view message) { common::log_line(fmt::format("[interview] {}", message)); }

bool success(long status) { return status >= 200 && status <= 299; }

// A 401 from the backend: the pages sign the user out on "session-expired".
bool expired(const error& e) { return backend::kind_of(e) == backend::failure_kind::session_expired; }

// The first `limit` characters of `text` (for the log).
std::string_view char_prefix(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  // Each pass advances by at least one byte, so a sequence length of 0 cannot stall the loop. The
  // last step may pass the end of the text, hence the clamp in the return.
  for (std::size_t n = 0; n < limit && i < text.size(); ++n)
    i += std::max<std::size_t>(1, common::utf8_sequence_length(text, i));
  return text.substr(0, std::min(i, text.size()));
}

// Builds the whole upload in memory: the header, which needs the data size in bytes up front (two
// per sample), then the samples.
std::vector<std::uint8_t> chunk_wav(std::span<const std::int16_t> samples, std::uint32_t rate) {
  audio::wav_spec spec;
  spec.channels = 1;
  spec.sample_rate = rate;
  auto out = audio::wav_header(spec, static_cast<std::uint32_t>(samples.size() * 2));
  out.reserve(out.size() + samples.size() * 2);
  for (std::int16_t s : samples) {
    // WAV data is little-endian, so the low byte goes first whatever the host's order: -2 is
    // 0xfffe and is written as fe ff.
    auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// A track path from the page: a .wav file of the meetings folder, links
// resolved, or the checker's own failure text. Nothing is read before this.
result<fs::path> checked_track(const std::string& path) {
  auto checked = meeting::resolve_meeting_audio_path(path);
  if (!checked) {
    log(fmt::format("refused track path {}: {}", common::escape_log_text(path), checked.error().message));
    return fail("interview", checked.error().message);
  }
  return *checked;
}

}  // namespace

// For two channels, {3, 4, -3, -4, 5} becomes {3, -3, 2}: the last group holds one sample but is
// still divided by 2.
std::vector<std::int16_t> downmix_to_mono(std::span<const std::int16_t> samples, std::uint32_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<std::int16_t> out;
  // Rounded up to count a short last group: 5 samples in 2 channels need (5 + 1) / 2 = 3 places.
  out.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    std::int32_t sum = 0;
    const std::size_t end = std::min(samples.size(), i + channels);
    for (std::size_t j = i; j < end; ++j) sum += samples[j];
    // The divisor is cast to signed first; dividing by the unsigned count would turn a negative
    // sum into a huge positive one. The mean of 16-bit values fits 16 bits again.
    out.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
  }
  return out;
}

std::string chunk_offset_text(std::uint64_t k) {
  return fmt::format("{}", static_cast<double>(k) * chunk_seconds);
}

// Reads the whole track into memory, reduces it to one channel and uploads it in chunks, one
// request after another. A failing chunk discards the segments gathered before it, so the caller
// gets a complete track or an error. The start times are passed on as received; the offset is only
// told to the backend, not added here.
result<std::vector<AnalyzeSegment>> transcribe_interview_track(const fs::path& path, std::string_view speaker,
                                                               const caller& who) {
  const std::string shown = path.string();
  auto reader = audio::wav_file_reader::open(path);
  if (!reader) return fail("interview", fmt::format("Failed to open {}: {}", shown, reader.error().message));
  const audio::wav_spec spec = reader->spec();
  // A rate of 0 would make per_chunk 0, and the chunk loop below would then never end for a track
  // with samples.
  if (spec.sample_rate == 0) return fail("interview", fmt::format("Invalid sample rate in {}", shown));

  std::vector<std::int16_t> samples;
  // The reported count only sizes the first allocation, capped at 2^28 samples (512 MiB); a longer
  // track still grows through the inserts.
  samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader->sample_count(), 1ull << 28)));
  // In blocks: a track of an hour is 57.6 million samples.
  std::vector<std::int16_t> block(1 << 16);
  for (;;) {
    auto n = reader->read_i16(block);
    // Samples that do not read as 16-bit integers are left out.
    if (!n || *n == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // Must come before the chunking: per_chunk counts samples of one channel, so interleaved stereo
  // would be cut at half the intended time.
  if (spec.channels > 1) samples = downmix_to_mono(samples, spec.channels);

  std::vector<AnalyzeSegment> segments;
  // At 16 kHz a chunk is 16,000 x 600 = 9,600,000 samples, so an hour's 57,600,000 make six. The
  // product is taken in 64 bits.
  const std::uint64_t per_chunk = static_cast<std::uint64_t>(spec.sample_rate) * chunk_seconds;
  std::uint64_t chunks = 0;
  // The strict comparison keeps an exact multiple from adding an empty chunk. A track without
  // samples sends nothing and gives an empty list, not a failure.
  for (std::uint64_t k = 0; k * per_chunk < samples.size(); ++k, ++chunks) {
    const std::size_t begin = static_cast<std::size_t>(k * per_chunk);
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), begin + per_chunk));
    backend::request req;
    req.path = "/api/interview/transcribe-track";
    req.sign_in = backend::credentials{who.email, who.token};
    req.headers = {{"X-Interview-Session", who.session_id},
                   {"X-Speaker", std::string(speaker)},
                   {"X-Offset", chunk_offset_text(k)},
                   {"Content-Type", "audio/wav"}};
    req.body = chunk_wav(std::span(samples).subspan(begin, end - begin), spec.sample_rate);
    req.total_timeout = request_timeout;
    auto reply = backend::send(who.backend_url, std::move(req));
    if (!reply) {
      if (expired(reply.error())) return fail("interview", backend::session_expired_text);
      return fail("interview", "transcribe-track request failed: " + reply.error().message);
    }
    // The status is judged before completeness, so a refusal is reported as such even when its
    // body was cut off.
    if (!success(reply->status)) return fail("interview", "transcribe-track error: " + backend::status_text(reply->status));
    if (!reply->body_complete) return fail("interview", "transcribe-track parse error: the reply did not arrive in time");
    auto parsed = common::read_json_text<Resp>(reply->body);
    if (!parsed) return fail("interview", "transcribe-track parse error: " + parsed.error().message);
    for (auto& s : parsed->segments) segments.push_back(std::move(s));
  }
  log(fmt::format("transcribed {} track: {} chunk(s), {} segment(s) from {}", speaker, chunks, segments.size(),
                  common::escape_log_text(shown)));
  return segments;
}

// Runs the review in a fixed order: presence, path checks, transcription of the interviewer and
// then the candidate, merge, analysis. One track is enough; the other then adds no segments.
result<json> analyze_interview_session(const session_request& request, const caller& who) {
  log(fmt::format("analyze_interview_session interviewer={} candidate={}",
                  common::escape_log_text(request.interviewer_wav_path),
                  common::escape_log_text(request.candidate_wav_path)));
  // Trimming only decides whether a path was given; the path goes on to the check as the page sent
  // it.
  const bool has_interviewer = !common::trim_unicode_space(request.interviewer_wav_path).empty();
  const bool has_candidate = !common::trim_unicode_space(request.candidate_wav_path).empty();
  if (!has_interviewer && !has_candidate) return fail("interview", "Missing interview audio paths");

  // Both paths are checked before either track is read.
  fs::path interviewer, candidate;
  if (has_interviewer) {
    auto p = checked_track(request.interviewer_wav_path);
    if (!p) return fail(p.error());
    interviewer = *p;
  }
  if (has_candidate) {
    auto p = checked_track(request.candidate_wav_path);
    if (!p) return fail(p.error());
    candidate = *p;
  }

  // The interview's audio is recorded for this review alone: once it is
  // done, whatever its outcome, the capture's tracks go (a meeting's track
  // named here stays).
  struct discard_after {
    // The destructor covers every return below, including failed transcriptions. It is declared
    // after both path checks, so a refused path leaves both tracks alone.
    std::vector<fs::path> tracks;
    ~discard_after() { meeting::discard_interview_tracks(tracks); }
  } done_with;
  if (has_interviewer) done_with.tracks.push_back(interviewer);
  if (has_candidate) done_with.tracks.push_back(candidate);

  std::vector<AnalyzeSegment> merged;
  if (has_interviewer) {
    auto segs = transcribe_interview_track(interviewer, "interviewer", who);
    if (!segs) return fail(segs.error());
    merged = std::move(*segs);
  }
  // Appended after the interviewer's segments, an order the stable sort relies on for ties:
  // interviewer starts 0 and 12 with candidate starts 5 and 12 give interviewer 0, candidate 5,
  // interviewer 12, candidate 12.
  if (has_candidate) {
    auto segs = transcribe_interview_track(candidate, "candidate", who);
    if (!segs) return fail(segs.error());
    for (auto& s : *segs) merged.push_back(std::move(s));
  }
  // Stable: at equal starts the interviewer's come first, each track in the backend's order.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const AnalyzeSegment& a, const AnalyzeSegment& b) { return a.start < b.start; });
  log(fmt::format("analyze: {} total transcript segment(s)", merged.size()));

  json segments = json::array();
  for (const auto& s : merged) segments.push_back({{"speaker", s.speaker}, {"start", s.start}, {"text", s.text}});
  json body = json::object();  // keys written in ascending order
  body["about_me"] = request.about_me;
  body["job_description"] = request.job_description;
  body["mode"] = request.mode;
  body["resume"] = request.resume;
  body["role"] = request.role;
  body["segments"] = std::move(segments);
  // With the replace handler, invalid UTF-8 in a profile text or segment becomes U+FFFD; the
  // default handler would throw.
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);

  backend::request req;
  req.path = "/api/interview/analyze";
  // This call has always named its session ahead of the sign-in.
  req.leading_headers = {{"X-Interview-Session", who.session_id}};
  req.sign_in = backend::credentials{who.email, who.token};
  req.headers = {{"Content-Type", "application/json"}};
  req.set_body(text);
  req.total_timeout = request_timeout;
  auto reply = backend::send(who.backend_url, std::move(req));
  if (!reply) {
    if (expired(reply.error())) return fail("interview", backend::session_expired_text);
    // A reply over the size limit is reported as a read error, since the request itself went
    // through.
    if (backend::kind_of(reply.error()) == backend::failure_kind::too_large) {
      return fail("interview", "analysis read error: " + reply.error().message);
    }
    return fail("interview", "analysis request failed: " + reply.error().message);
  }
  // Checked ahead of the status, unlike for a chunk, because the body is needed either way: as the
  // analysis or for its error text.
  if (!reply->body_complete) return fail("interview", "analysis read error: the reply did not arrive in time");
  // Only logs; the failure is returned further down, once the body has been searched for a
  // message.
  if (!success(reply->status)) {
    log(fmt::format("analysis status={} body={}", backend::status_text(reply->status),
                    common::escape_log_text(char_prefix(reply->body, 500))));
  }
  // Parsed whatever the status, so an error reply that is not JSON ends as a parse error and its
  // status appears only in the log.
  auto parsed = common::read_json_text<json>(reply->body);
  if (!parsed) return fail("interview", "analysis parse error: " + parsed.error().message);
  if (success(reply->status)) return std::move(*parsed);
  std::string message = "unknown error";
  if (parsed->is_object()) {
    // Only a string under "error" replaces the default text; an object or number there leaves
    // "unknown error".
    if (auto e = parsed->find("error"); e != parsed->end() && e->is_string()) message = e->get<std::string>();
  }
  return fail("interview", fmt::format("analysis error {}: {}", backend::status_text(reply->status), message));
}

std::vector<bridge::command_declaration> interview_review_commands() {
  std::vector<bridge::command_declaration> out;
  out.push_back(
      bridge::declare<analyze_session_call>(bridge::returns<nlohmann::json>({.name = "analyze_interview_session",
                                             .kind = bridge::command_kind::network_task,
                                             .carries_token = true}),
                                            [](const bridge::command_call&, analyze_session_call a) -> result<json> {
                                              // Filled by position, so the order must match the
                                              // members of session_request. All are strings: two
                                              // swapped lines would still compile.
                                              session_request r{std::move(a.interviewer_wav_path),
                                                                std::move(a.candidate_wav_path),
                                                                std::move(a.role),
                                                                std::move(a.job_description),
                                                                std::move(a.about_me),
                                                                std::move(a.resume),
                                                                std::move(a.mode)};
                                              // The backend's address comes from the application's
                                              // settings; the page supplies only the sign-in and
                                              // the session.
                                              caller who{backend::endpoint_settings().backend_url, std::move(a.email),
                                                         std::move(a.token), std::move(a.session_id)};
                                              return analyze_interview_session(r, who);
                                            }));
  return out;
}

}  // namespace qbk::interview_review
