#include "shell/level_meters.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio/dsp.hpp"
#include "bridge/events.hpp"

namespace qbk::shell {

level_meter dictation_level_meter(const std::atomic<bool>& recording, const std::atomic<float>& level,
                                  std::atomic<std::uint32_t>* starts) {
  return {"overlay-volume", std::chrono::milliseconds(33), &recording, &level, starts};
}

level_meter meeting_level_meter(const std::atomic<bool>& capture_active, const std::atomic<float>& level,
                                std::atomic<std::uint32_t>* starts) {
  return {"meeting-volume", std::chrono::milliseconds(100), &capture_active, &level, starts};
}

bool level_meter_pass(const level_meter& m) {
  if (!m.active->load(std::memory_order_relaxed)) return false;
  bridge::emit_event(m.event, bridge::level_payload(audio::meter_value(m.level->load(std::memory_order_relaxed))));
  return true;
}

struct level_meter_thread::impl {
  level_meter meter;
  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;  // guarded by m
  std::thread thread;

  void run() {
    for (;;) {
      // The counter is read before `stopping` and the flag: a stop or a start
      // after either was seen has moved it, so the wait below returns at once.
      const std::uint32_t seen = meter.starts ? meter.starts->load() : 0;
      {
        std::lock_guard lock(m);
        if (stopping) return;
      }
      const bool sent = level_meter_pass(meter);
      if (!sent && meter.starts) {
        meter.starts->wait(seen);
        continue;
      }
      std::unique_lock lock(m);
      if (cv.wait_for(lock, meter.period, [this] { return stopping; })) return;
    }
  }
};

level_meter_thread::level_meter_thread(std::unique_ptr<impl> p) : p_(std::move(p)) {}

level_meter_thread::~level_meter_thread() { stop(); }

void level_meter_thread::stop() {
  if (!p_ || !p_->thread.joinable()) return;
  {
    std::lock_guard lock(p_->m);
    p_->stopping = true;
  }
  p_->cv.notify_all();
  // A loop asleep on the start counter: moving it wakes the loop, which then
  // sees `stopping` (the other meter wakes too and sleeps again).
  if (p_->meter.starts) {
    p_->meter.starts->fetch_add(1);
    p_->meter.starts->notify_all();
  }
  p_->thread.join();
}

std::unique_ptr<level_meter_thread> start_level_meter(level_meter m, std::string* why) {
  auto p = std::make_unique<level_meter_thread::impl>();
  p->meter = std::move(m);
  try {
    p->thread = std::thread([raw = p.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    if (why) *why = e.what();
    return nullptr;
  }
  return std::unique_ptr<level_meter_thread>(new level_meter_thread(std::move(p)));
}

}  // namespace qbk::shell
