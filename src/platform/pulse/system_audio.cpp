// Loopback capture over PulseAudio: a record stream on a sink's monitor
// source, on the connection the meeting's tracks share (its loop thread also
// serves the session microphone). The read callback (that loop thread) moves
// what arrived into a queue and signals the capture thread, which waits with
// a bound.
#include "platform/system_audio.hpp"

#include <pulse/pulseaudio.h>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/pulse/connection.hpp"

namespace qbk::platform {
namespace {

using namespace pulse;

struct sink_row {
  output_device device;
  pa_sample_spec spec{};
};

struct sink_query {
  event_loop* loop;
  std::vector<sink_row> rows;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<sink_query*>(userdata);
  if (eol != 0 || !info) {
    q->loop->signal();
    return;
  }
  q->rows.push_back(sink_row{output_device{info->name ? info->name : "",
                                           info->monitor_source_name ? info->monitor_source_name : "",
                                           info->description ? info->description : ""},
                             info->sample_spec});
}

result<std::vector<sink_row>> all_sinks(connection& c) {
  sink_query q{&c.loop, {}};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_sink_info_list(c.ctx, &on_sink, &q), "listing sinks");
  if (!r) return fail(r.error());
  return std::move(q.rows);
}

}  // namespace

result<std::vector<output_device>> list_output_devices() {
  connection c;
  if (auto r = c.open("Quillbrook", "qbk-sound-query"); !r) return fail(r.error());
  auto rows = all_sinks(c);
  if (!rows) return fail(rows.error());
  std::vector<output_device> out;
  for (auto& row : *rows) out.push_back(std::move(row.device));
  return out;
}

result<output_device> default_output_device() {
  connection c;
  if (auto r = c.open("Quillbrook", "qbk-sound-query"); !r) return fail(r.error());
  auto defaults = read_server_defaults(c);
  if (!defaults) return fail(defaults.error());
  auto rows = all_sinks(c);
  if (!rows) return fail(rows.error());
  for (auto& row : *rows)
    if (!defaults->sink.empty() && row.device.id == defaults->sink) return std::move(row.device);
  return fail("pulse", pa_strerror(PA_ERR_NOENTITY), "the default sink", PA_ERR_NOENTITY);
}

struct loopback_stream::impl {
  // Shared with the session microphone's stream; held until this stream is
  // disconnected (the destructor's body runs before the members go).
  std::shared_ptr<connection> conn;
  pa_stream* stream = nullptr;
  loopback_format format;

  // The packet queue, shared with the loop thread. The reader is woken once
  // `enough_bytes` have gathered, not per block the server sends: a sink that
  // renders in short blocks (a player with a short latency sets that) would
  // otherwise wake it that often.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint8_t> pending;
  std::size_t enough_bytes = 1;
  bool failed = false;
  std::string failure;

  ~impl() {
    // Callbacks run only under the loop lock: once they are unset under it,
    // none of this stream's runs again, though the loop goes on for the
    // other track.
    if (conn && stream) {
      loop_lock lock(conn->loop);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    // The last holder of conn stops the loop thread, then frees the context.
  }

  void mark_failed(const char* text) {
    {
      std::lock_guard lock(m);
      if (failed) return;
      failed = true;
      failure = text;
    }
    cv.notify_all();
  }

  // Also how a lost server is seen: the context fails every stream it
  // carries, each with the context's error.
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      const int err = pa_context_errno(self->conn->ctx);
      // A stream killed because its device went away reports no context error.
      self->mark_failed(err ? pa_strerror(err) : "the sound server ended the stream");
    }
    self->conn->loop.signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    raise_stream_thread_priority(*self->conn);
    bool enough = false;
    {
      std::lock_guard lock(self->m);
      enough = drain_readable(s, self->pending) && self->pending.size() >= self->enough_bytes;
    }
    if (enough) self->cv.notify_one();
  }

  result<void> cork(int b, const char* what) {
    loop_lock lock(conn->loop);
    if (!stream || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
      if (b) return {};  // already ended: nothing flows that could be stopped
      return fail("pulse", failure.empty() ? "the stream has ended" : failure, what);
    }
    return conn->wait(pa_stream_cork(
                          stream, b, [](pa_stream*, int, void* ud) { static_cast<event_loop*>(ud)->signal(); }, &conn->loop),
                      what);
  }
};

loopback_stream::loopback_stream(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
loopback_stream::loopback_stream(loopback_stream&&) noexcept = default;
loopback_stream& loopback_stream::operator=(loopback_stream&&) noexcept = default;
loopback_stream::~loopback_stream() = default;

const loopback_format& loopback_stream::format() const { return impl_->format; }

result<void> loopback_stream::start() { return impl_->cork(0, "starting the stream"); }
result<void> loopback_stream::stop() { return impl_->cork(1, "stopping the stream"); }

bool loopback_stream::wait(std::chrono::milliseconds bound) {
  std::unique_lock lock(impl_->m);
  impl_->cv.wait_for(lock, bound, [&] { return impl_->failed || impl_->pending.size() >= impl_->enough_bytes; });
  return impl_->failed || !impl_->pending.empty();
}

result<void> loopback_stream::read(std::vector<std::uint8_t>& out) {
  std::lock_guard lock(impl_->m);
  if (impl_->failed) return fail("pulse", impl_->failure, "reading the loopback stream");
  out.insert(out.end(), impl_->pending.begin(), impl_->pending.end());
  impl_->pending.clear();
  return {};
}

result<loopback_stream> open_loopback_stream(const output_device& device) {
  auto p = std::make_unique<loopback_stream::impl>();
  auto conn = track_connection();
  if (!conn) return fail(conn.error());
  p->conn = std::move(*conn);
  auto monitor = source_by_name(*p->conn, device.monitor_source, "reading the monitor source");
  if (!monitor) return fail(monitor.error());

  pa_sample_spec spec = monitor->spec;
  switch (spec.format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S32LE:
      p->format.kind = loopback_sample::integer;
      break;
    case PA_SAMPLE_FLOAT32LE:
      p->format.kind = loopback_sample::floating;
      break;
    default:
      // Big-endian, 24-in-32, A-law and the like: the server converts.
      spec.format = PA_SAMPLE_FLOAT32LE;
      p->format.kind = loopback_sample::floating;
      break;
  }
  if (!pa_sample_spec_valid(&spec)) {
    return fail("pulse", pa_strerror(PA_ERR_INVALID), device.monitor_source, PA_ERR_INVALID);
  }
  p->format.sample_rate = spec.rate;
  p->format.channels = spec.channels;
  p->format.block_align = static_cast<std::uint16_t>(pa_frame_size(&spec));
  // A little less than a block, so a source that sends blocks a little short
  // of the length asked for still wakes the reader once per block.
  p->enough_bytes = pa_usec_to_bytes(static_cast<pa_usec_t>(track_block.count()) * PA_USEC_PER_MSEC * 8 / 10, &spec);

  loop_lock lock(p->conn->loop);
  p->stream = pa_stream_new(p->conn->ctx, "Meeting system audio", &spec, nullptr);
  if (!p->stream) return pulse_fail("creating the stream", pa_context_errno(p->conn->ctx));
  pa_stream_set_state_callback(p->stream, &loopback_stream::impl::on_state, p.get());
  pa_stream_set_read_callback(p->stream, &loopback_stream::impl::on_read, p.get());

  // The capture loop wakes per block and checks its stop flag and the
  // microphone in between, and at least every 100 ms without one.
  if (auto r = connect_record(*p->conn, p->stream, device.monitor_source, spec, false, track_block); !r) {
    return fail(r.error());
  }
  return loopback_stream(std::move(p));
}

}  // namespace qbk::platform
