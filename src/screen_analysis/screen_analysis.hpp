// Screen analysis for the copilot windows: the monitor list, and capturing
// one monitor, shrinking it to a JPEG under a size budget and asking the
// backend to read and explain it. Also the compact writers of three command
// result records (MonitorInfo and two of other subsystems), keys in their
// declared order. Log prefix "[screen]"; the picture, the token and the
// bodies are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/jpeg_codec.hpp"
#include "platform/screen_capture.hpp"

namespace qbk::bridge {
struct command_declaration;
}

namespace qbk::screen_analysis {

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;  // "Display {id}"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
};
struct AudioDeviceInfo {
  std::string name;
  std::uint64_t index = 0;
};
struct SpeakerClip {
  std::uint32_t speaker_id = 0;
  std::string audio_b64;
};

// pure. Compact JSON lists ("[" records "," ... "]"), keys in declared order.
std::string write_monitor_infos(const std::vector<MonitorInfo>& list);
std::string write_audio_device_infos(const std::vector<AudioDeviceInfo>& list);
std::string write_speaker_clips(const std::vector<SpeakerClip>& list);

// pure. The first `limit` characters (Unicode scalar values) of `text`.
std::string truncate_chars(std::string_view text, std::size_t limit);

// pure.
MonitorInfo monitor_info(const platform::screen_monitor& m);
// pure. The monitor with this id; else the first primary one; else the first.
// nullopt only for an empty list.
std::optional<platform::screen_monitor> choose_monitor(const std::vector<platform::screen_monitor>& list,
                                                        std::uint32_t id);

inline constexpr std::uint32_t candidate_widths[] = {1280, 1120, 960, 840, 720, 640};
inline constexpr int jpeg_qualities[] = {70, 60, 50, 40, 32, 25, 20};
inline constexpr std::size_t accepted_jpeg_bytes = 45000;
inline constexpr std::size_t body_budget_bytes = 85000;

struct jpeg_choice {
  std::vector<std::uint8_t> bytes;
  int quality = 0;
  std::uint32_t width = 0;  // of the encoded picture
};

// any thread. The size ladder: each candidate width (the picture's own size
// when it is no wider), each quality; the first JPEG of at most 45000 bytes,
// else the smallest of all. Failures: "JPEG encoding failed: {error}",
// "JPEG encoding produced no candidates".
result<jpeg_choice> choose_jpeg(const platform::rgb_image& picture);

// What the request carries besides the picture.
struct screen_request {
  std::string email;
  std::string token;
  std::string session_id;          // of the running interview; "" when none
  std::optional<std::string> prompt;
  std::string about_me;             // interview_profile.about_me
  std::string resume;               // interview_profile.resume
  std::string job_description;      // last_job_description
  std::string mode;                 // interview_answer_mode, as stored
  std::string backend_url;          // base URL without a trailing "/"
};

// any thread (blocks for up to 45 s plus the capture). The whole command
// after its window gate: monitors, capture, ladder, request, reply. Fails
// with the command's texts.
result<std::string> capture_and_analyze(std::uint32_t monitor_id, const screen_request& request);

// pure. The reply's answer: steps after the reply arrived (status as
// "200 OK" text for the messages).
result<std::string> read_screen_reply(long status, const std::string& body);

// any thread. Where the running interview's session id comes from; until the
// interview module installs its source, screen analyses send "".
void set_interview_session_source(std::function<std::string()> source);

// any thread. list_monitors and capture_and_analyze_screen.
std::vector<bridge::command_declaration> screen_analysis_commands();

}  // namespace qbk::screen_analysis
