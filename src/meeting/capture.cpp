#include "meeting/capture.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "audio/dsp.hpp"
#include "audio/wav.hpp"
#include "common/log.hpp"
#include "meeting/interview_tracks.hpp"
#include "meeting/names.hpp"
#include "common/paths.hpp"
#include "bridge/events.hpp"
#include "platform/crypto.hpp"
#include "platform/keep_awake.hpp"
#include "platform/system_audio.hpp"
#include "meeting/mic_track.hpp"
#include "platform/thread_name.hpp"
#include "activity/update_guard.hpp"

namespace qbk::meeting {
namespace {

using common::log_line;

constexpr auto loop_wait = std::chrono::milliseconds(100);
constexpr int max_failed_reads = 10;

// The one reply of the capture thread's set-up to the waiting start.
struct startup_channel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<result<void>> reply;
  bool closed = false;         // the capture thread ended
  bool receiver_gone = false;  // the start no longer waits

  // False when nobody waits any more (the message is then lost).
  bool send(result<void> r) {
    std::lock_guard lock(m);
    if (receiver_gone || reply) return false;
    reply = std::move(r);
    cv.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lock(m);
    closed = true;
    cv.notify_all();
  }
};

// What the joined capture thread leaves behind.
struct thread_outcome {
  bool panicked = true;  // until the body returned
  result<double> value = 0.0;
};

}  // namespace

struct recorder::capture_args {
  std::optional<std::uint32_t> device_index;
  std::shared_ptr<startup_channel> channel;
  std::filesystem::path wav_path;
  std::string meeting_id;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<live_sample_buffer> samples;
  std::shared_ptr<thread_outcome> outcome;
  std::function<void()> packet_read_for_testing;
};

struct recorder::capture_state {
  std::string meeting_id;
  std::filesystem::path wav_path;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<live_sample_buffer> samples;
  std::thread capture_thread;
  std::shared_ptr<thread_outcome> outcome;
  std::string interview_session_id;  // "" for a plain meeting
};

namespace {

unexpected_error capture_fail(std::string text) { return fail("meeting", std::move(text)); }

std::string index_text(std::optional<std::uint32_t> i) {
  return i ? fmt::format("Some({})", *i) : std::string("None");
}

void run_meeting_live_stt(std::function<result<void>(const live_stream_request&)> run, live_stream_request req) {
  auto r = run(req);
  if (!r) log_line("[meeting] Deepgram stream error (non-critical): " + r.error().message);
}

}  // namespace

// The capture loop after set-up: until the stop flag, wait for the stream,
// read a packet, convert, measure, resample, write and share.
result<double> recorder::capture_loop(platform::loopback_stream& stream, audio::wav_file_writer& writer,
                                      const capture_args& a) {
  const auto& fmt = stream.format();
  audio::carried_resampler resampler(fmt.sample_rate);
  const auto kind = fmt.kind == platform::loopback_sample::floating ? audio::packet_kind::floating
                                                                    : audio::packet_kind::integer;
  std::uint64_t n = 0;
  int failed_reads = 0;
  std::vector<std::uint8_t> queue;
  std::vector<std::int16_t> written;  // one packet's samples, shared once the track has them
  std::string write_error;
  // Converts and stores the queued packet; false when the track could not take it.
  auto store = [&] {
    if (queue.empty()) return true;
    const auto x = audio::loopback_bytes_to_mono(queue, fmt.channels, kind, fmt.block_align);
    queue.clear();
    if (x.empty()) return true;
    system_audio_level_.store(audio::packet_level_f32(x));
    written.clear();
    const bool whole = resampler.feed(x, [&](std::int16_t v) {
      if (auto w = writer.write_sample(v); !w) {
        write_error = w.error().message;
        return false;
      }
      written.push_back(v);
      ++n;
      return true;
    });
    a.samples->append(written);
    return whole;
  };
  for (;;) {
    if (a.stop_flag->load()) break;
    if (auto mic = mic_.session_mic_status(); !mic) return fail(mic.error());
    // A device that pauses must not hold the track's last samples back.
    if (auto w = writer.flush_if_due(); !w) return capture_fail("Audio file write failed: " + w.error().message);
    if (!stream.wait(loop_wait)) continue;
    if (auto r = stream.read(queue); !r) {
      if (++failed_reads >= max_failed_reads) {
        return capture_fail("System audio device stopped responding. Reconnect it and retry: " + r.error().message);
      }
      continue;
    }
    failed_reads = 0;
    if (a.packet_read_for_testing) a.packet_read_for_testing();
    if (!store()) return capture_fail("Audio file write failed: " + write_error);
  }
  if (auto r = stream.stop(); !r) return capture_fail("Failed to stop capture stream: " + r.error().message);
  // The stream hands over up to a block at a time: what arrived before the
  // stop still belongs to the track.
  if (stream.read(queue) && !store()) return capture_fail("Audio file write failed: " + write_error);
  if (auto r = writer.finalize(); !r) return capture_fail("Failed to finalize WAV: " + r.error().message);
  const double d = static_cast<double>(n) / 16000.0;
  log_line(fmt::format("[meeting] Capture complete: {:.1f}s, {} samples (id={})", d, n, a.meeting_id));
  return d;
}

result<double> recorder::run_capture_thread(const capture_args& a) {
  platform::output_device device;
  if (a.device_index) {
    auto devices = platform::list_output_devices();
    if (!devices) return capture_fail("Failed to enumerate devices: " + devices.error().message);
    if (*a.device_index >= devices->size()) {
      return capture_fail(fmt::format("No output device at index {}: {} output devices are present", *a.device_index,
                                      devices->size()));
    }
    device = (*devices)[*a.device_index];
  } else {
    auto def = platform::default_output_device();
    if (!def) return capture_fail("No default output device: " + def.error().message);
    device = std::move(*def);
  }
  log_line(fmt::format("[meeting] Device='{}' (id={})", device.name.empty() ? "unknown" : device.name, a.meeting_id));

  auto stream = platform::open_loopback_stream(device);
  if (!stream) return capture_fail("Failed to initialize loopback client: " + stream.error().message);
  const auto& f = stream->format();
  log_line(fmt::format("[meeting] Format: {}Hz {}ch {} block_align={}", f.sample_rate, f.channels,
                       f.kind == platform::loopback_sample::floating ? "Float" : "Int", f.block_align));

  // The track is created only now that the device is set up. Dropping the
  // writer on any later failure completes its header.
  auto writer = audio::wav_file_writer::create(a.wav_path, audio::wav_spec{});
  if (!writer) {
    // The writer opens the file and writes its header in one step; a refused
    // format is the writer's failure, anything else the file's.
    const char* what = writer.error().category == "wav" ? "Failed to create WAV writer: " : "Failed to create WAV file: ";
    return capture_fail(what + writer.error().message);
  }
  if (auto r = stream->start(); !r) return capture_fail("Failed to start capture stream: " + r.error().message);
  if (auto mic = mic_.start_session_mic_recording(a.meeting_id); !mic) return fail(mic.error());
  if (!a.channel->send({})) return capture_fail("Capture startup cancelled");
  log_line(fmt::format("[meeting] Capture stream started (id={})", a.meeting_id));
  return capture_loop(*stream, *writer, a);
}

void recorder::stop_failed_capture(std::string meeting_id) {
  {
    std::lock_guard lock(stop_threads_mutex_);
    ++stop_threads_running_;
  }
  auto done = [this] {
    std::lock_guard lock(stop_threads_mutex_);
    --stop_threads_running_;
    stop_threads_cv_.notify_all();
  };
  try {
    std::thread([this, id = std::move(meeting_id), done] {
      (void)stop_meeting_capture(id);
      done();
    }).detach();
  } catch (const std::system_error& e) {
    // The pages stop it on "capture-error" (and stop_capture_threads at exit).
    log_line(std::string("[meeting] could not start the thread that stops the failed capture: ") + e.what());
    done();
  }
}

void recorder::capture_thread_main(capture_args a) {
  platform::name_this_thread("qbk-capture");
  // Counted: a dictation that ends during the meeting leaves this hold.
  platform::awake_hold awake("Meeting capture");
  result<double> r = 0.0;
  // Whatever ends the thread (out of memory included) ends the capture as a
  // device loss does: the pages are told, the microphone stops, and the
  // tracks keep what was written (the writers complete their headers as the
  // exception unwinds them).
  try {
    r = run_capture_thread(a);
  } catch (const std::exception& e) {
    log_line(std::string("[meeting] capture thread failed: ") + e.what());
    r = capture_fail(std::string("Meeting capture stopped unexpectedly: ") + e.what());
  } catch (...) {
    log_line("[meeting] capture thread failed with an unknown exception");
    r = capture_fail("Meeting capture stopped unexpectedly");
  }
  a.stop_flag->store(true);
  capture_active_.store(false);
  system_audio_level_.store(0.0f);
  awake.release();
  if (!r) {
    const std::string text = r.error().message;
    log_line("[meeting] Capture error: " + text);
    (void)a.channel->send(fail(r.error()));
    if (auto stop_interview = current_services().stop_interview_on_capture_failure) stop_interview();
    if (mic_.active().load()) (void)mic_.stop_session_mic_recording();
    (void)bridge::emit_event("capture-error",
                          {{"capture_id", a.meeting_id}, {"code", "system_audio_failed"}, {"message", text}});
    stop_failed_capture(a.meeting_id);
  }
  a.outcome->value = std::move(r);
  a.outcome->panicked = false;
  a.channel->close();
}

recorder::recorder() : transcript_(std::make_shared<live_transcript>()) {}

recorder::~recorder() { (void)stop_capture_threads(); }

capture_services recorder::current_services() {
  std::lock_guard lock(services_mutex_);
  return services_;
}

void recorder::set_capture_services(capture_services s) {
  std::lock_guard lock(services_mutex_);
  services_ = std::move(s);
}

void recorder::update_capture_services(const std::function<void(capture_services&)>& change) {
  std::lock_guard lock(services_mutex_);
  change(services_);
}

capture_services recorder::installed_capture_services() { return current_services(); }

result<std::string> recorder::start_meeting_capture(std::optional<std::uint32_t> device_index, const std::string& email,
                                                    const std::string& token,
                                                    const std::optional<std::string>& interview_session_id) {
  auto hold = activity::ensure_no_update_install();
  if (!hold) return fail(hold.error());
  log_line("[meeting] start_meeting_capture called, device_index=" + index_text(device_index));
  std::lock_guard lock(capture_mutex_);
  if (state_) return capture_fail("Meeting capture already in progress");
  const auto svc = current_services();
  if (svc.clear_live_transcript) svc.clear_live_transcript();

  const std::string id = platform::new_uuid_v4();
  auto dir = common::meetings_dir();
  if (!dir) return fail(dir.error());
  const auto wav_path = *dir / (id + ".wav");
  log_line(fmt::format("[meeting] meeting_id={}, wav_path={}", id, wav_path.string()));
  // Marked before either track exists: whatever happens later, its tracks
  // are never taken for a meeting's (interview_tracks.hpp).
  const bool for_interview = interview_session_id && !interview_session_id->empty();
  if (for_interview) {
    if (auto marked = mark_interview_capture(*dir, id, *interview_session_id); !marked) {
      return capture_fail("Failed to create WAV file: " + marked.error().message);
    }
  }

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto samples = std::make_shared<live_sample_buffer>(svc.recent_samples_kept);
  // Opened before the first sample, so the live transcript gets all of them.
  std::shared_ptr<live_sample_reader> live_audio;
  if (svc.run_live_stream) live_audio = std::make_shared<live_sample_reader>(samples->open_reader());
  capture_active_.store(true);
  capture_starts_.fetch_add(1);
  capture_starts_.notify_all();
  auto channel = std::make_shared<startup_channel>();
  auto outcome = std::make_shared<thread_outcome>();
  std::thread capture_thread(&recorder::capture_thread_main, this,
                             capture_args{device_index, channel, wav_path, id, stop_flag, samples, outcome,
                                          svc.packet_read_for_testing});

  std::optional<result<void>> reply;
  {
    std::unique_lock l(channel->m);
    channel->cv.wait_for(l, startup_wait_,
                         [&] { return channel->reply.has_value() || channel->closed; });
    reply = channel->reply;
    channel->receiver_gone = true;
  }

  if (reply && *reply && !stop_flag->load()) {
    if (svc.run_live_stream) {
      // Counted: the exit waits for it (the stop flag ends it within the
      // stream's send and close time-outs).
      const bool started = threads_.spawn(
          [run = svc.run_live_stream,
           req = live_stream_request{email, token, id, std::move(live_audio), stop_flag, transcript_}] {
            run_meeting_live_stt(run, req);
          });
      if (!started) log_line("[meeting] could not start the live transcript; the recording goes on without it");
    }
    state_ = std::make_unique<capture_state>(capture_state{id, wav_path, stop_flag, samples, std::move(capture_thread),
                                                           outcome, interview_session_id.value_or("")});
    return id;
  }
  if (reply && *reply) {
    capture_thread.join();
    (void)mic_.stop_session_mic_recording();
    if (for_interview) discard_interview_capture(*dir, id);
    return capture_fail("Audio capture stopped during startup. Please retry.");
  }
  stop_flag->store(true);
  capture_thread.join();
  (void)mic_.stop_session_mic_recording();
  capture_active_.store(false);
  std::error_code ec;
  std::filesystem::remove(wav_path, ec);
  if (for_interview) discard_interview_capture(*dir, id);
  if (reply) return fail(reply->error());
  return capture_fail("Audio capture startup timed out");
}

result<capture_result> recorder::stop_meeting_capture(const std::optional<std::string>& capture_id) {
  log_line("[meeting] stop_meeting_capture called");
  std::lock_guard lock(capture_mutex_);
  if (capture_id) {
    if (!state_ || state_->meeting_id != *capture_id) return capture_fail("This capture has already ended");
  } else if (!state_) {
    return capture_fail("No active meeting capture");
  }
  capture_state s = std::move(*state_);
  state_.reset();
  s.stop_flag->store(true);

  std::optional<result<meeting::mic_recording_result>> mic;
  if (mic_.active().load()) mic = mic_.stop_session_mic_recording();
  s.capture_thread.join();
  capture_active_.store(false);
  system_audio_level_.store(0.0f);

  if (s.outcome->panicked || !s.outcome->value) {
    const std::string why = s.outcome->panicked ? "Capture thread panicked" : s.outcome->value.error().message;
    if (!s.interview_session_id.empty()) {
      // No review follows a failed interview capture: its audio has no use.
      if (auto dir = common::meetings_dir()) discard_interview_capture(*dir, s.meeting_id);
    } else if (auto keep = current_services().keep_failed_recording) {
      keep(s.meeting_id, s.wav_path, mic && *mic ? std::optional((*mic)->wav_path) : std::nullopt, why);
    }
    if (s.outcome->panicked) return capture_fail(why);
    return fail(s.outcome->value.error());
  }
  const double d = *s.outcome->value;
  log_line(fmt::format("[meeting] Capture stopped: {:.1f}s, wav={}", d, s.wav_path.string()));
  capture_result out{s.meeting_id, s.wav_path, d, std::nullopt};
  if (mic) {
    if (*mic) {
      out.candidate_wav_path = (*mic)->wav_path;
    } else {
      // <id>.wav is complete: failing the whole stop would leave a meeting
      // that can never be transcribed. It goes on without the microphone.
      log_line("[meeting] Session microphone could not be stopped, continuing without its track: " +
               mic->error().message);
    }
  }
  return out;
}

result<void> recorder::verify_capture_ready(const std::string& capture_id) {
  std::lock_guard lock(capture_mutex_);
  if (state_ && state_->meeting_id == capture_id && !state_->stop_flag->load()) return mic_.session_mic_status();
  return capture_fail("Audio capture stopped during startup. Check your devices and permissions, then retry.");
}

std::shared_ptr<live_sample_buffer> recorder::live_samples_handle() {
  std::lock_guard lock(capture_mutex_);
  return state_ ? state_->samples : nullptr;
}

std::optional<std::string> recorder::current_meeting_id() {
  std::lock_guard lock(capture_mutex_);
  if (!state_) return std::nullopt;
  return state_->meeting_id;
}

std::optional<std::string> recorder::current_capture_interview() {
  std::lock_guard lock(capture_mutex_);
  if (!state_) return std::nullopt;
  return state_->interview_session_id;
}

void repair_unfinished_tracks(const std::vector<std::filesystem::path>& tracks) {
  for (const auto& track : tracks) {
    const auto name = track.filename().string();
    if (track.extension() != ".wav") continue;
    // Only the tracks a capture writes: <id>.wav and candidate-<uuid>.wav.
    std::string stem = track.stem().string();
    if (stem.rfind("candidate-", 0) == 0) stem = stem.substr(10);
    if (!meeting::validate_meeting_id(stem)) continue;
    // The repair opens the file itself (never through a link, never one with
    // other links: audio::repair_wav_header).
    auto r = audio::repair_wav_header(track);
    if (r && *r) log_line("[meeting] Completed the header of an unfinished track: " + name);
    if (!r) log_line("[meeting] Could not check track " + name + ": " + r.error().describe());
  }
}

void repair_unfinished_tracks() {
  auto dir = common::meetings_dir();
  if (!dir) return;
  std::vector<std::filesystem::path> tracks;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) tracks.push_back(entry.path());
  }
  repair_unfinished_tracks(tracks);
}

std::size_t recorder::stop_capture_threads(std::optional<std::chrono::milliseconds> grace) {
  if (current_meeting_id()) (void)stop_meeting_capture(std::nullopt);
  wait_for_stop_threads_for_testing();
  if (mic_.active().load()) (void)mic_.stop_session_mic_recording();
  return threads_.stop(grace);
}


void recorder::wait_for_stop_threads_for_testing() {
  std::unique_lock lock(stop_threads_mutex_);
  stop_threads_cv_.wait(lock, [this] { return stop_threads_running_ == 0; });
}

}  // namespace qbk::meeting
