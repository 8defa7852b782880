// The pieces every PulseAudio user here shares: a main loop on a thread of
// its own with a connected context, its scoped lock, and the error wrapper.
// Included only by src/platform/pulse/*.cpp.
//
// A dictation's stream owns its own connection: its callbacks then run on a
// thread nobody else shares, so its short blocks are never held up behind
// another stream's work, and its loop looks at every message at once. A
// meeting's two tracks (the system-audio loopback and the session
// microphone) share one connection (track_connection()), whose loop thread
// looks at most every track_block: one thread waking ten times a second for
// both tracks, however short the blocks the server sends.
#pragma once

#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/pulse/loop.hpp"

namespace qbk::platform::pulse {

inline constexpr auto connect_timeout = std::chrono::seconds(5);

// How long a record stream's blocks are. A dictation's stop keeps recording
// for a short tail and its level meter moves with every block: 20 ms. A
// meeting's track is written to a file, and what reads it live (the level
// meter, the live transcript, the interview's listener) looks every 100 ms
// or less often: the tracks' blocks, and their loop's pace, are 100 ms.
inline constexpr auto dictation_block = std::chrono::milliseconds(20);
inline constexpr auto track_block = std::chrono::milliseconds(100);

inline unexpected_error pulse_fail(std::string what, int err) {
  return fail("pulse", pa_strerror(err), std::move(what), err);
}

// A main loop with a connected context. Destroying it stops the loop thread
// first, so no callback can run into freed state afterwards.
struct connection {
  event_loop loop;
  pa_context* ctx = nullptr;
  bool priority_raised = false;  // loop thread only

  connection() = default;
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection() {
    loop.stop();
    if (ctx) {
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    // loop's own destructor frees the main loop, after the context.
  }

  // Wakes every waiter on any context state change, so a wait never outlives
  // a server that went away.
  static void on_state(pa_context*, void* userdata) { static_cast<event_loop*>(userdata)->signal(); }

  // The loop thread is named `thread_name`; `pace` as event_loop::start
  // takes it (0: the loop looks at every message at once).
  result<void> open(const char* client_name, const char* thread_name,
                    std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
    if (auto r = loop.start(thread_name, pace); !r) return fail(r.error());
    loop_lock lock(loop);
    pa_mainloop_api* api = loop.api();
    ctx = pa_context_new(api, client_name);
    if (!ctx) return fail("pulse", "could not create the context", "pa_context_new");
    pa_context_set_state_callback(ctx, &connection::on_state, &loop);
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return pulse_fail("connecting to the sound server", pa_context_errno(ctx));
    }
    const auto deadline = std::chrono::steady_clock::now() + connect_timeout;
    // A server that accepts the connection but never answers would leave the
    // wait below asleep for good; a timer wakes it at the deadline.
    timeval tv{};
    pa_timeval_add(pa_gettimeofday(&tv), static_cast<pa_usec_t>(
                                             std::chrono::duration_cast<std::chrono::microseconds>(connect_timeout).count()));
    pa_time_event* timer = api->time_new(
        api, &tv, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          static_cast<event_loop*>(userdata)->signal();
        }, &loop);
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
      loop.wait();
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
      loop.wait();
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
    event_loop* loop;
    server_defaults out;
  } q{&c.loop, {}};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_server_info(
                      c.ctx,
                      [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* q = static_cast<query*>(userdata);
                        if (info && info->default_source_name) q->out.source = info->default_source_name;
                        if (info && info->default_sink_name) q->out.sink = info->default_sink_name;
                        q->loop->signal();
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
    event_loop* loop;
    bool found = false;
    source_row row;
  } q{&c.loop, false, {}};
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
                        if (eol != 0) q->loop->signal();
                      },
                      &q),
                  what);
  if (!r) return fail(r.error());
  if (!q.found) return fail("pulse", pa_strerror(PA_ERR_NOENTITY), name, PA_ERR_NOENTITY);
  return std::move(q.row);
}

// The connection the meeting's tracks share: made by the first stream that
// asks, ended with the last stream that holds it. A connection whose server
// failed or went away is never handed out again; the next stream gets a new
// one. Its loop thread is "qbk-tracks". any thread.
result<std::shared_ptr<connection>> track_connection();

// Raises the connection's loop thread's priority once; loop thread (a stream
// callback). The loop thread belongs to the connection and ends with it, so
// the change is never restored. Lowering the nice value needs privileges most
// users lack: best effort. (On Linux the nice value of PRIO_PROCESS 0 is the
// calling thread's.)
inline void raise_stream_thread_priority(connection& c) {
  if (c.priority_raised) return;
  c.priority_raised = true;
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
// lock must be held. Blocks of about `block` (dictation_block or
// track_block): the server's default fragment can be seconds long. The
// server also runs the source at that latency, so the blocks come that often
// whenever the source is not asked for a shorter one by another stream.
inline result<void> connect_record(connection& c, pa_stream* stream, const std::string& source,
                                   const pa_sample_spec& spec, bool start, std::chrono::milliseconds block) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(block.count()) * PA_USEC_PER_MSEC, &spec));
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
    c.loop.wait();
  }
}

}  // namespace qbk::platform::pulse
