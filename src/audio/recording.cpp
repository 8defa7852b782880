#include "audio/recording.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "audio/capture_buffer.hpp"
#include "audio/dsp.hpp"
#include "common/log.hpp"
#include "bridge/events.hpp"
#include "platform/keep_awake.hpp"
#include "platform/microphone.hpp"
#include "activity/update_guard.hpp"

namespace qbk::audio {


namespace {

using common::log_line;

std::uint64_t wall_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string index_text(std::optional<std::uint32_t> i) {
  return i ? fmt::format("Some({})", *i) : std::string("None");
}

}  // namespace

void dictation_recorder::auto_stop_timer::stop() {
  std::thread ending;
  {
    std::lock_guard lock(m_);
    quit_ = true;
    ending = std::move(thread_);
  }
  cv_.notify_all();
  if (ending.joinable()) ending.join();
  std::lock_guard lock(m_);
  quit_ = false;
  armed_ = false;
}

void dictation_recorder::auto_stop_timer::arm(std::uint64_t generation) {
  std::lock_guard lock(m_);
  deadline_ = std::chrono::steady_clock::now() + delay_;
  generation_ = generation;
  armed_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void dictation_recorder::auto_stop_timer::set_delay(std::chrono::milliseconds d) {
  std::lock_guard lock(m_);
  delay_ = d;
}

void dictation_recorder::auto_stop_timer::run() {
  std::unique_lock lock(m_);
  while (!quit_) {
    if (!armed_) {
      cv_.wait(lock);
      continue;
    }
    if (cv_.wait_until(lock, deadline_) != std::cv_status::timeout) continue;  // re-armed or quitting
    if (!armed_ || std::chrono::steady_clock::now() < deadline_) continue;
    armed_ = false;
    const auto gen = generation_;
    // A later start re-arms with its own generation, so an old deadline
    // can only fire for the recording it belongs to.
    if (owner_.recording_.load() && owner_.generation_.load() == gen) {
      lock.unlock();
      log_line(fmt::format("[audio] Auto-stop: 120s limit reached (gen={})", gen));
      // Ends a hotkey hold still in progress, so letting go of the key later
      // sends no second "recording-stopped" for a dictation already stopped.
      if (auto end_hold = owner_.current_trigger().end_hold) end_hold();
      bridge::emit_event("recording-stopped", nullptr);
      lock.lock();
    }
  }
}

dictation_recorder::dictation_recorder() = default;

dictation_recorder::~dictation_recorder() { stop_threads(); }

void dictation_recorder::announce_start() {
  capture_starts_.fetch_add(1);
  capture_starts_.notify_all();
}

dictation_trigger dictation_recorder::current_trigger() {
  std::lock_guard lock(trigger_mutex_);
  return trigger_;
}

unexpected_error dictation_recorder::start_failure(std::string text, bool log) {
  recording_.store(false);
  if (log) log_line("[audio] ERROR: " + text);
  return fail("audio", std::move(text));
}

result<void> dictation_recorder::start_locked(std::optional<std::uint32_t> device_index, std::optional<std::string> run) {
  if (slot_) {
    log_line("[audio] start_recording: stale stream detected, cleaning up before starting fresh");
    slot_.reset();  // drops the stream, then the keep-awake hold
    level_.store(0.0f);
  }

  platform::input_device device;
  if (device_index) {
    auto devices = platform::list_input_devices();
    if (!devices) return start_failure(fmt::format("Failed to list devices: {}", devices.error().message));
    if (*device_index >= devices->size()) {
      return start_failure(fmt::format("No input device at index {}", *device_index));
    }
    device = (*devices)[*device_index];
  } else {
    auto def = platform::default_input_device();
    if (!def || !*def) {
      if (!def) log_line("[audio] default input device query failed: " + def.error().describe());
      return start_failure("No default input device found");
    }
    device = **def;
  }
  const std::string name = device.name.empty() ? std::string("unknown") : device.name;

  auto cfg = platform::input_device_config(device);
  if (!cfg) {
    return start_failure(fmt::format("Failed to get default input config for '{}': {}", name, cfg.error().message));
  }
  log_line(fmt::format("[audio] Device='{}' rate={} ch={} fmt={}", name, cfg->sample_rate, cfg->channels,
                       cfg->type_name));

  auto buffer = std::make_shared<capture_buffer>();
  prepare_capture_buffer(*buffer, cfg->sample_rate, cfg->channels);

  platform::input_callbacks cb;
  cb.on_i16 = [this, buffer](std::span<const std::int16_t> block) {
    level_.store(push_capture_block_i16(*buffer, block));
  };
  cb.on_f32 = [this, buffer](std::span<const float> block) {
    level_.store(push_capture_block_f32(*buffer, block));
  };
  cb.on_error = [](const std::string& message, platform::input_loss) {
    // The recording stays in its slot; the page answers with abort_recording.
    bridge::emit_event("capture-error",
                    {{"capture_id", "dictation"},
                     {"code", "microphone_failed"},
                     {"message", "Microphone capture stopped. Reconnect the device or review its permission, then retry: " +
                                     message}});
  };

  auto stream = platform::open_input_stream(device, *cfg, std::move(cb));
  if (!stream) return start_failure(fmt::format("Failed to build input stream: {}", stream.error().message));
  log_line("[audio] Recording started successfully");

  dictation rec{platform::awake_hold("Dictation recording"), buffer, std::move(*stream), std::move(run),
                wall_ms()};
  const auto generation = generation_.fetch_add(1) + 1;
  recording_.store(true);
  announce_start();
  slot_.emplace(std::move(rec));
  auto_stop_.arm(generation);
  return {};
}


std::optional<float> dictation_recorder::overlay_volume_now() const {
  if (!recording_.load()) return std::nullopt;
  return meter_value(level_.load());
}

void dictation_recorder::set_dictation_trigger(dictation_trigger hooks) {
  std::lock_guard lock(trigger_mutex_);
  trigger_ = std::move(hooks);
}

std::chrono::milliseconds recording_tail_left(std::uint64_t hold_end_ms, std::uint64_t started_ms,
                                              std::uint64_t now_ms) {
  const bool from_hold_end = hold_end_ms != 0 && hold_end_ms >= started_ms && hold_end_ms <= now_ms;
  if (!from_hold_end) return recording_tail;
  const auto since = std::chrono::milliseconds(now_ms - hold_end_ms);
  return since >= recording_tail ? std::chrono::milliseconds(0) : recording_tail - since;
}

std::uint64_t held_recording_ms(std::uint64_t press_ms, std::uint64_t hold_end_ms, std::uint64_t started_ms,
                                std::uint64_t stopped_ms) {
  const bool hold_ended = press_ms != 0 && hold_end_ms >= press_ms && press_ms <= started_ms && hold_end_ms <= stopped_ms;
  const std::uint64_t end =
      hold_ended ? std::min<std::uint64_t>(stopped_ms, hold_end_ms + recording_tail.count()) : stopped_ms;
  return end > started_ms ? end - started_ms : 0;
}

result<void> dictation_recorder::start_recording(std::optional<std::uint32_t> device_index,
                                                 std::optional<std::string> run) {
  // Held until the start returns: no update install can begin between the
  // check and the recording flag going up.
  auto hold = activity::ensure_no_update_install();
  if (!hold) return fail(hold.error());
  log_line("[audio] start_recording called, device_index=" + index_text(device_index));
  // Set before the slot lock: a stop that wins the lock first still sees a
  // start under way and waits for it instead of answering "too short".
  recording_.store(true);
  announce_start();
  std::lock_guard lock(slot_mutex_);
  return start_locked(device_index, std::move(run));
}

result<std::vector<std::uint8_t>> dictation_recorder::stop_recording_internal() {
  log_line("[audio] stop_recording_internal called");
  std::unique_lock<std::mutex> lock;
  std::optional<dictation> rec;
  constexpr int attempts = 25;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::unique_lock<std::mutex> l(slot_mutex_);
    if (slot_) {
      rec = std::move(slot_);
      slot_.reset();
      lock = std::move(l);
      break;
    }
    if (!recording_.load()) {
      log_line(fmt::format("[audio] stop_recording: no active recording found after {} attempts", attempt));
      break;
    }
    l.unlock();
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!rec) {
    log_line("[audio] ERROR: Recording too short \xe2\x80\x94 no audio data captured");
    return fail("audio", "too short");
  }

  recording_.store(false);
  level_.store(0.0f);
  // The stream kept recording since the key was let go; the page's round
  // trip to this call already took part of the tail.
  const dictation_trigger hold = current_trigger();
  const std::uint64_t press_ms = hold.hold_started_ms ? hold.hold_started_ms() : 0;
  const std::uint64_t hold_end_ms = hold.hold_ended_ms ? hold.hold_ended_ms() : 0;
  std::this_thread::sleep_for(recording_tail_left(hold_end_ms, rec->started_ms, wall_ms()));
  rec->stream.reset();

  // Dropping the stream ends its callbacks, which release their reference;
  // the bounded wait guards a sound server thread that is still finishing.
  std::shared_ptr<capture_buffer> buffer = std::move(rec->buffer);
  for (int tries = 0; buffer.use_count() > 1; ++tries) {
    if (tries == 20) {
      rec->awake.release();
      return fail("audio", "Failed to finalize recording buffer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  rec->awake.release();

  std::vector<float> samples = std::move(buffer->samples);
  const std::uint32_t rate = buffer->sample_rate;
  log_line(fmt::format("[audio] Recording stopped: {:.1f}s of audio, {} samples @ {}Hz",
                       rate ? static_cast<double>(samples.size()) / rate : 0.0, samples.size(), rate));
  const std::uint64_t ran_ms = held_recording_ms(press_ms, hold_end_ms, rec->started_ms, wall_ms());
  auto wav = prepare_dictation_wav(samples, rate, &buffer->level);
  // A tap ends before the microphone delivers anything but its first silent
  // blocks: that silence says nothing about the microphone, so the user is
  // told to hold the key longer rather than to check the input.
  if (!wav && wav.error().message == "no-signal" && ran_ms < static_cast<std::uint64_t>(shortest_recording.count())) {
    log_line(fmt::format("[audio] Recording too short to hold any sound ({} ms)", ran_ms));
    return fail("audio", "too short");
  }
  return wav;
}

result<void> dictation_recorder::abort_recording(const std::optional<std::string>& run) {
  log_line("[audio] abort_recording called");
  std::lock_guard lock(slot_mutex_);
  // A dictation that gives up after the key was pressed again must not take
  // the next dictation's recording with it; once its own recording was
  // stopped or replaced, there is nothing of it left to drop.
  if (run && (!slot_ || slot_->run != run)) {
    log_line(slot_ ? "[audio] abort_recording: the running recording belongs to another dictation, kept"
                  : "[audio] abort_recording: no active stream (already cleaned up)");
    return {};
  }
  recording_.store(false);
  level_.store(0.0f);
  if (slot_) {
    slot_.reset();  // stream first, then the keep-awake hold; samples discarded
    log_line("[audio] abort_recording: stream dropped");
  } else {
    log_line("[audio] abort_recording: no active stream (already cleaned up)");
  }
  return {};
}

result<std::vector<audio_device_info>> list_audio_devices() {
  auto devices = platform::list_input_devices();
  if (!devices) return fail("audio", fmt::format("Failed to list input devices: {}", devices.error().message));
  std::vector<audio_device_info> out;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    if ((*devices)[i].name.empty()) continue;
    out.push_back({(*devices)[i].name, static_cast<std::uint32_t>(i)});
  }
  return out;
}

result<void> check_mic_permission() {
  auto def = platform::default_input_device();
  if (!def || !*def) return fail("audio", "No microphone found. Please connect a microphone and try again.");
  auto blocked = [] { return fail("audio", "Microphone access is blocked. Open Settings \xe2\x86\x92 Permissions in Quillbrook."); };
  auto cfg = platform::input_device_config(**def);
  if (!cfg) return blocked();
  platform::input_config probe = *cfg;
  probe.type = platform::input_sample_type::f32;
  probe.type_name = "F32";
  auto stream = platform::open_input_stream(**def, probe, {}, /*start=*/false);
  if (!stream) return blocked();
  return {};
}

void dictation_recorder::set_auto_stop_after_for_testing(std::chrono::milliseconds delay) {
  auto_stop_.set_delay(delay);
}

void dictation_recorder::stop_threads() {
  (void)abort_recording();
  auto_stop_.stop();
}

}  // namespace qbk::audio
