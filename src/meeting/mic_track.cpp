/*
 * Records the default microphone to a WAV file, from opening the device to reporting the length.
 * Starting prepares the file and the shared writer first and opens the input stream last; from
 * then on the stream's callbacks push blocks through the resampler into the file. Stopping
 * reverses this: the stream closes, then the file is finalized. One mutex serializes start, stop
 * and status, and a second one guards the writer against the callbacks; where both are needed, the
 * first is taken before the second.
 */
#include "meeting/mic_track.hpp"

#include <memory>
#include <mutex>

#include <fmt/core.h>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "platform/crypto.hpp"
#include "platform/microphone.hpp"

namespace qbk::meeting {

// Owned jointly by the session and the stream's callbacks, so a callback never outlives the writer
// it uses. The mutex covers every field of the writer, including the error and the sample count.
struct session_mic::shared_writer {
  std::mutex m;
  mic_writer w;
};

// Members go bottom-up: the stream closes before the writer is let go.
struct session_mic::session_state {
  std::filesystem::path wav_path;
  std::shared_ptr<shared_writer> writer;
  std::optional<platform::input_stream> stream;
};

session_mic::session_mic() = default;
// Defined here because destroying the state pointer needs the complete session_state type.
session_mic::~session_mic() = default;

namespace {

using common::log_line;

unexpected_error failure(std::string text) {
  log_line("[session_mic] " + text);
  return fail("session_mic", std::move(text));
}

}  // namespace

// The caller must hold the writer's mutex. Samples are counted after resampling, which lets the
// stop call derive the duration without knowing the device's rate; a sample that fails to write is
// not counted and leaves its error for the status call.
void write_samples(std::span<const float> mono, mic_writer& w) {
  w.resampler.feed(mono, [&w](std::int16_t v) {
    if (w.writer) {
      if (auto r = w.writer->write_sample(v); !r) {
        w.last_error = "Microphone recording could not be saved: " + r.error().message;
        return false;
      }
    }
    ++w.samples_written;
    return true;
  });
}

void keep_stream_error(const std::string& message, platform::input_loss loss, mic_writer& w) {
  w.last_error = loss == platform::input_loss::sound_server
                     ? "The sound server stopped, so nothing more can be recorded. Start it again, then retry: " + message
                     : "Microphone disconnected or permission was revoked. Check Settings and retry: " + message;
}

result<std::string> session_mic::start_session_mic_recording(const std::optional<std::string>& track_id) {
  log_line("[session_mic] start_session_mic_recording called");
  std::lock_guard lock(state_mutex_);
  if (state_) return fail("session_mic", "Session microphone recording already in progress");

  // A failed query and a missing device give the caller the same message; only the log tells them
  // apart.
  auto device = platform::default_input_device();
  if (!device || !*device) {
    if (!device) log_line("[session_mic] default input device query failed: " + device.error().describe());
    return failure("No default input device found");
  }
  const std::string name = (*device)->name.empty() ? std::string("unknown") : (*device)->name;
  auto cfg = platform::input_device_config(**device);
  if (!cfg) {
    return failure(fmt::format("Failed to get default input config for '{}': {}", name, cfg.error().message));
  }
  log_line(fmt::format("[session_mic] Device='{}' rate={} ch={} fmt={}", name, cfg->sample_rate, cfg->channels,
                       cfg->type_name));

  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  auto path = *dir / fmt::format("candidate-{}.wav", track_id ? *track_id : platform::new_uuid_v4());
  auto file = audio::wav_file_writer::create(path, audio::wav_spec{});
  if (!file) {
    // The writer opens the file and writes its header in one step; a refused
    // format is the writer's failure, anything else the file's.
    const char* what = file.error().category == "wav" ? "Failed to create candidate WAV writer: "
                                                      : "Failed to create candidate WAV file: ";
    return failure(what + file.error().message);
  }

  auto shared = std::make_shared<shared_writer>();
  // The writer and resampler must be ready before the stream opens, since callbacks use them
  // without any further check on setup.
  shared->w.writer.emplace(std::move(*file));
  shared->w.resampler = audio::carried_resampler(cfg->sample_rate);
  shared->w.sample_rate = cfg->sample_rate;
  shared->w.channels = cfg->channels;

  platform::input_callbacks cb;
  cb.on_f32 = [shared](std::span<const float> block) {
    std::lock_guard l(shared->m);
    if (shared->w.channels > 1) {
      write_samples(audio::first_channel_f32(block, shared->w.channels), shared->w);
    } else {
      write_samples(block, shared->w);
    }
  };
  // Integer blocks always go through the conversion, even with one channel, because write_samples
  // takes floats.
  cb.on_i16 = [shared](std::span<const std::int16_t> block) {
    std::lock_guard l(shared->m);
    write_samples(audio::first_channel_i16(block, shared->w.channels), shared->w);
  };
  cb.on_error = [shared](const std::string& message, platform::input_loss loss) {
    std::lock_guard l(shared->m);
    keep_stream_error(message, loss, shared->w);
  };
  // A track written to a file: long blocks, on the sound-server thread the
  // meeting's system-audio stream uses too.
  auto stream = platform::open_input_stream(**device, *cfg, std::move(cb), true, platform::input_use::meeting_track);
  if (!stream) {
    // The file is let go before it is removed, as Windows refuses to delete an open file. A failed
    // removal is ignored so that the caller still gets the stream's error.
    shared->w.writer.reset();
    std::error_code ec;
    std::filesystem::remove(path, ec);  // an empty track nobody will ever name
    return failure(fmt::format("Failed to build session mic input stream: {}", stream.error().message));
  }

  active_.store(true);
  state_ = std::make_unique<session_state>(session_state{path, shared, std::move(*stream)});
  log_line("[session_mic] Recording started: " + path.string());
  return path.string();
}

result<mic_recording_result> session_mic::stop_session_mic_recording() {
  log_line("[session_mic] stop_session_mic_recording called");
  std::lock_guard lock(state_mutex_);
  if (!state_) return fail("session_mic", "No active session microphone recording");
  // The state is taken out before anything can fail, so even a failed finalize leaves the object
  // ready for a new start.
  session_state s = std::move(*state_);
  state_.reset();
  active_.store(false);
  s.stream.reset();  // no callback runs after this

  // Taken only after the stream has closed: closing it with this lock held could deadlock with a
  // callback waiting for the same lock.
  std::lock_guard l(s.writer->m);
  auto& w = s.writer->w;
  if (w.writer) {
    auto writer = std::move(*w.writer);
    w.writer.reset();
    if (auto r = writer.finalize(); !r) {
      return failure(fmt::format("Failed to finalize candidate WAV: {}", r.error().message));
    }
  }
  // The count is at 16000 samples per second, so 48000 samples make 3.0 seconds.
  const double d = static_cast<double>(w.samples_written) / 16000.0;
  log_line(fmt::format("[session_mic] Recording stopped: {:.1f}s, wav={}", d, s.wav_path.string()));
  return mic_recording_result{s.wav_path, d};
}

// Succeeds when nothing is being recorded. A stored error is reported on each call and neither
// cleared nor made to end the recording, so the caller still has to stop it.
result<void> session_mic::session_mic_status() {
  std::lock_guard lock(state_mutex_);
  if (!state_) return {};
  std::lock_guard l(state_->writer->m);
  if (state_->writer->w.last_error) return fail("session_mic", *state_->writer->w.last_error);
  return {};
}

}  // namespace qbk::meeting
