// The pieces every PulseAudio user here shares: a threaded main loop with a
// connected context, its scoped lock, and the error wrapper. Included only by
// src/platform/pulse/*.cpp.
//
// Each stream owns its own connection: a stream's callbacks then run on a
// thread nobody else shares, and dropping a stream cannot stall another one.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace qbk::platform::pulse {

inline constexpr auto connect_timeout = std::chrono::seconds(5);

inline unexpected_error pulse_fail(std::string what, int err) {
  return fail("pulse", pa_strerror(err), std::move(what), err);
}

// Holds the threaded main loop's lock for a scope.
class loop_lock {
 public:
  explicit loop_lock(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
  ~loop_lock() { pa_threaded_mainloop_unlock(m_); }
  loop_lock(const loop_lock&) = delete;
  loop_lock& operator=(const loop_lock&) = delete;

 private:
  pa_threaded_mainloop* m_;
};

// A threaded main loop with a connected context. Destroying it stops the loop
// thread first, so no callback can run into freed state afterwards.
struct connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;

  connection() = default;
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection() {
    if (!loop) return;
    pa_threaded_mainloop_stop(loop);
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    pa_threaded_mainloop_free(loop);
  }

  // Wakes every waiter on any context state change, so a wait never outlives
  // a server that went away.
  static void on_state(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
  }

  result<void> open(const char* client_name) {
    loop = pa_threaded_mainloop_new();
    if (!loop) return fail("pulse", "could not create the main loop", "pa_threaded_mainloop_new");
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), client_name);
    if (!ctx) return fail("pulse", "could not create the context", "pa_context_new");
    pa_context_set_state_callback(ctx, &connection::on_state, loop);
    if (pa_threaded_mainloop_start(loop) < 0) return fail("pulse", "could not start the main loop", "pa_threaded_mainloop_start");
    loop_lock lock(loop);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return pulse_fail("connecting to the sound server", pa_context_errno(ctx));
    }
    const auto deadline = std::chrono::steady_clock::now() + connect_timeout;
    // A server that accepts the connection but never answers would leave the
    // wait below asleep for good; a timer wakes it at the deadline.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval tv{};
    pa_timeval_add(pa_gettimeofday(&tv), static_cast<pa_usec_t>(
                                             std::chrono::duration_cast<std::chrono::microseconds>(connect_timeout).count()));
    pa_time_event* timer = api->time_new(
        api, &tv, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
        }, loop);
    struct timer_guard {
      pa_mainloop_api* api;
      pa_time_event* e;
      ~timer_guard() {
        if (e) api->time_free(e);
      }
    } guard{api, timer};
    for (;;) {
      const auto st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(st)) return pulse_fail("connecting to the sound server", pa_context_errno(ctx));
      if (std::chrono::steady_clock::now() > deadline) {
        return fail("pulse", "the sound server did not answer", "connecting to the sound server");
      }
      // A timed wait is not offered; the state callback signals us.
      pa_threaded_mainloop_wait(loop);
    }
  }

  // Runs an operation to completion; the loop lock must be held.
  result<void> wait(pa_operation* op, const char* what) {
    if (!op) return pulse_fail(what, pa_context_errno(ctx));
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return pulse_fail(what, pa_context_errno(ctx));
      }
      pa_threaded_mainloop_wait(loop);
    }
    pa_operation_unref(op);
    return {};
  }
};

}  // namespace qbk::platform::pulse
