// Microphone input over PulseAudio (also served by PipeWire's pulse server).
//
// Each stream owns its own threaded main loop and context: a stream's
// callbacks then run on a thread nobody else shares, and dropping a stream
// cannot stall another one. Short queries (device list, default device) open
// a connection for the query and close it again.
#include "platform/microphone.hpp"
#include "platform/pulse/connection.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

namespace qbk::platform {
namespace {

using namespace pulse;

struct source_query {
  pa_threaded_mainloop* loop;
  std::vector<source_row> rows;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<source_query*>(userdata);
  if (eol != 0 || !info) {
    pa_threaded_mainloop_signal(q->loop, 0);
    return;
  }
  q->rows.push_back(source_row{info->name ? info->name : "", info->description ? info->description : "",
                               info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
}

result<std::vector<source_row>> all_sources(connection& c) {
  source_query q{c.loop, {}};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_source_info_list(c.ctx, &on_source, &q), "listing sources");
  if (!r) return fail(r.error());
  return std::move(q.rows);
}

}  // namespace

result<std::vector<input_device>> list_input_devices() {
  connection c;
  if (auto r = c.open("Quillbrook"); !r) return fail(r.error());
  auto rows = all_sources(c);
  if (!rows) return fail(rows.error());
  std::vector<input_device> out;
  for (const auto& row : *rows) {
    if (!row.monitor) out.push_back(input_device{row.name, row.description});
  }
  return out;
}

result<std::optional<input_device>> default_input_device() {
  connection c;
  if (auto r = c.open("Quillbrook"); !r) return fail(r.error());
  auto defaults = read_server_defaults(c);
  if (!defaults) return fail(defaults.error());
  if (defaults->source.empty()) return std::optional<input_device>{};
  auto row = source_by_name(c, defaults->source);
  if (!row) {
    if (row.error().code == PA_ERR_NOENTITY) return std::optional<input_device>{};
    return fail(row.error());
  }
  // With no microphone the server picks an output's monitor as default;
  // recording it would capture what the speakers play.
  if (row->monitor) return std::optional<input_device>{};
  return std::optional<input_device>{input_device{row->name, row->description}};
}

result<input_config> input_device_config(const input_device& device) {
  connection c;
  if (auto r = c.open("Quillbrook"); !r) return fail(r.error());
  auto row = source_by_name(c, device.id);
  if (!row) return fail(row.error());
  input_config cfg;
  cfg.sample_rate = row->spec.rate;
  cfg.channels = row->spec.channels;
  if (row->spec.format == PA_SAMPLE_S16LE) {
    cfg.type = input_sample_type::i16;
    cfg.type_name = "I16";
  } else {
    // 24- and 32-bit microphones are common; the server converts to float for us.
    cfg.type = input_sample_type::f32;
    cfg.type_name = "F32";
  }
  if (cfg.sample_rate == 0 || cfg.channels == 0) {
    return fail("pulse", "the source reports no sample format", device.id);
  }
  return cfg;
}

struct input_stream::impl {
  connection conn;
  pa_stream* stream = nullptr;
  input_config config;
  input_callbacks callbacks;
  bool closing = false;           // guarded by the loop lock
  // Set before the closing side waits for the loop lock: the loop thread
  // holds that lock while it delivers, and a read that still did its work
  // could keep the close waiting for as long as data keeps arriving.
  std::atomic<bool> stopping{false};
  bool was_ready = false;         // guarded by the loop lock
  std::atomic<bool> reported{false};
  bool priority_raised = false;  // loop thread only
  // Reused per read on the server thread; aligned copies of the fragments.
  std::vector<std::uint8_t> scratch;
  std::vector<std::int16_t> samples_i16;
  std::vector<float> samples_f32;

  ~impl() {
    stopping.store(true);
    if (conn.loop && stream) {
      {
        loop_lock lock(conn.loop);
        closing = true;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
    }
    // conn's destructor stops the loop thread, then frees the context.
  }

  void report(const std::string& message) {
    if (closing || reported.exchange(true)) return;
    if (callbacks.on_error) callbacks.on_error(message);
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) self->was_ready = true;
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->was_ready) {
      self->report(pa_strerror(pa_context_errno(self->conn.ctx)));
    }
    pa_threaded_mainloop_signal(self->conn.loop, 0);
  }

  static void on_context_state(pa_context* c, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    const auto st = pa_context_get_state(c);
    if ((st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) && self->was_ready) {
      self->report(pa_strerror(pa_context_errno(c)));
    }
    pa_threaded_mainloop_signal(self->conn.loop, 0);
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    // Nothing read now can reach the recording; leave the lock to the close.
    if (self->stopping.load()) return;
    raise_stream_thread_priority(self->priority_raised);
    // Gather everything that is readable into one block so the level and the
    // lock work per block.
    self->scratch.clear();
    drain_readable(s, self->scratch);
    if (self->scratch.empty() || self->closing) return;
    const std::size_t frame_bytes = pa_frame_size(pa_stream_get_sample_spec(s));
    const std::size_t whole = frame_bytes ? self->scratch.size() - self->scratch.size() % frame_bytes : 0;
    if (self->config.type == input_sample_type::i16 && self->callbacks.on_i16) {
      self->samples_i16.resize(whole / sizeof(std::int16_t));
      std::memcpy(self->samples_i16.data(), self->scratch.data(), whole);
      self->callbacks.on_i16(self->samples_i16);
    } else if (self->config.type == input_sample_type::f32 && self->callbacks.on_f32) {
      self->samples_f32.resize(whole / sizeof(float));
      std::memcpy(self->samples_f32.data(), self->scratch.data(), whole);
      self->callbacks.on_f32(self->samples_f32);
    }
  }
};

input_stream::input_stream(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
input_stream::input_stream(input_stream&&) noexcept = default;
input_stream& input_stream::operator=(input_stream&&) noexcept = default;
input_stream::~input_stream() = default;

result<input_stream> open_input_stream(const input_device& device, const input_config& config,
                                       input_callbacks callbacks, bool start) {
  auto p = std::make_unique<input_stream::impl>();
  p->config = config;
  p->callbacks = std::move(callbacks);
  if (auto r = p->conn.open("Quillbrook"); !r) return fail(r.error());
  pa_threaded_mainloop_set_name(p->conn.loop, "qbk-microphone");

  pa_sample_spec spec{};
  spec.format = config.type == input_sample_type::i16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  if (!pa_sample_spec_valid(&spec)) return fail("pulse", "Invalid sample specification", device.id, PA_ERR_INVALID);

  loop_lock lock(p->conn.loop);
  pa_context_set_state_callback(p->conn.ctx, &input_stream::impl::on_context_state, p.get());
  p->stream = pa_stream_new(p->conn.ctx, "Dictation", &spec, nullptr);
  if (!p->stream) return pulse_fail("creating the stream", pa_context_errno(p->conn.ctx));
  pa_stream_set_state_callback(p->stream, &input_stream::impl::on_state, p.get());
  pa_stream_set_read_callback(p->stream, &input_stream::impl::on_read, p.get());

  // The stop's short tail and the level meter both need blocks of about 20 ms.
  if (auto r = connect_record(p->conn, p->stream, device.id, spec, start); !r) return fail(r.error());
  p->was_ready = true;
  return input_stream(std::move(p));
}

}  // namespace qbk::platform
