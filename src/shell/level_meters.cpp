#include "shell/level_meters.hpp"

#include <system_error>
#include <thread>

#include "audio/dsp.hpp"
#include "bridge/events.hpp"

namespace qbk::shell {

level_meter dictation_level_meter(const std::atomic<bool>& recording, const std::atomic<float>& level) {
  return {"overlay-volume", std::chrono::milliseconds(33), &recording, &level};
}

level_meter meeting_level_meter(const std::atomic<bool>& capture_active, const std::atomic<float>& level) {
  return {"meeting-volume", std::chrono::milliseconds(100), &capture_active, &level};
}

bool level_meter_pass(const level_meter& m) {
  if (!m.active->load(std::memory_order_relaxed)) return false;
  bridge::emit_event(m.event, bridge::level_payload(audio::meter_value(m.level->load(std::memory_order_relaxed))));
  return true;
}

bool start_level_meter(level_meter m, std::string* why) {
  try {
    std::thread([m = std::move(m)] {
      for (;;) {
        level_meter_pass(m);
        std::this_thread::sleep_for(m.period);
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    if (why) *why = e.what();
    return false;
  }
}

}  // namespace qbk::shell
