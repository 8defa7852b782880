// The pieces every PulseAudio user here shares: a threaded main loop with a
// connected context, its scoped lock, and the error wrapper. Included only by
// src/platform/pulse/*.cpp.
//
// Each stream owns its own connection: a stream's callbacks then run on a
// thread nobody else shares, and dropping a stream cannot stall another one.
#pragma once

#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// What the server names as its defaults ("" when it has none).
struct server_defaults {
  std::string source;
  std::string sink;
};

inline result<server_defaults> read_server_defaults(connection& c) {
  struct query {
    pa_threaded_mainloop* loop;
    server_defaults out;
  } q{c.loop, {}};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_server_info(
                      c.ctx,
                      [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* q = static_cast<query*>(userdata);
                        if (info && info->default_source_name) q->out.source = info->default_source_name;
                        if (info && info->default_sink_name) q->out.sink = info->default_sink_name;
                        pa_threaded_mainloop_signal(q->loop, 0);
                      },
                      &q),
                  "reading the server's defaults");
  if (!r) return fail(r.error());
  return std::move(q.out);
}

struct source_row {
  std::string name;
  std::string description;
  bool monitor = false;
  pa_sample_spec spec{};
};

// One source by name; fails with PA_ERR_NOENTITY when there is none.
inline result<source_row> source_by_name(connection& c, const std::string& name,
                                         const char* what = "reading the source") {
  struct query {
    pa_threaded_mainloop* loop;
    bool found = false;
    source_row row;
  } q{c.loop};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_source_info_by_name(
                      c.ctx, name.c_str(),
                      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                        auto* q = static_cast<query*>(userdata);
                        if (eol == 0 && info && !q->found) {
                          q->found = true;
                          q->row = source_row{info->name ? info->name : "", info->description ? info->description : "",
                                              info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec};
                        }
                        if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
                      },
                      &q),
                  what);
  if (!r) return fail(r.error());
  if (!q.found) return fail("pulse", pa_strerror(PA_ERR_NOENTITY), name, PA_ERR_NOENTITY);
  return std::move(q.row);
}

// Raises the calling stream thread's priority once. A stream's loop thread is
// its own and ends with it, so the change is never restored. Lowering the
// nice value needs privileges most users lack: best effort. (On Linux the nice
// value of PRIO_PROCESS 0 is the calling thread's.)
inline void raise_stream_thread_priority(bool& raised) {
  if (raised) return;
  raised = true;
  errno = 0;
  const int nice_now = getpriority(PRIO_PROCESS, 0);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, 0, nice_now > -15 ? nice_now - 5 : -20);
}

// Appends everything readable on a record stream to `out` and drops it from
// the stream; some sources hand out one frame per fragment. Returns whether
// any bytes were appended. Loop thread (the read callback).
inline bool drain_readable(pa_stream* s, std::vector<std::uint8_t>& out) {
  bool any = false;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    // data is null for a hole in the stream: nothing to deliver, but it must
    // still be dropped.
    if (data) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      out.insert(out.end(), p, p + bytes);
      any = true;
    }
    pa_stream_drop(s);
  }
  return any;
}

// Connects a record stream to a source and waits until it is ready; the loop
// lock must be held. Blocks of about 20 ms: the server's default fragment can
// be seconds long, and the callers need short blocks (a stop's tail, level
// meters, a capture loop that checks its stop flag).
inline result<void> connect_record(connection& c, pa_stream* stream, const std::string& source,
                                   const pa_sample_spec& spec, bool start) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    (start ? 0 : PA_STREAM_START_CORKED));
  if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) {
    return pulse_fail("connecting the stream to " + source, pa_context_errno(c.ctx));
  }
  for (;;) {
    const auto st = pa_stream_get_state(stream);
    if (st == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(st) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c.ctx))) {
      return pulse_fail("connecting the stream to " + source, pa_context_errno(c.ctx));
    }
    pa_threaded_mainloop_wait(c.loop);
  }
}

}  // namespace qbk::platform::pulse
