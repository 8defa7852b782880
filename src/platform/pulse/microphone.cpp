// Microphone input over PulseAudio (also served by PipeWire's pulse server).
//
// A dictation's stream owns its own main loop and context: its callbacks then
// run on a thread nobody else shares, which looks at every block at once, so
// its short blocks are never held up. A meeting's track joins the paced
// connection the meeting's tracks share (connection.hpp). Short queries
// (device list, default device) open a connection for the query and close it
// again.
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
  event_loop* loop;
  std::vector<source_row> rows;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<source_query*>(userdata);
  if (eol != 0 || !info) {
    q->loop->signal();
    return;
  }
  q->rows.push_back(source_row{info->name ? info->name : "", info->description ? info->description : "",
                               info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
}

result<std::vector<source_row>> all_sources(connection& c) {
  source_query q{&c.loop, {}};
  loop_lock lock(c.loop);
  auto r = c.wait(pa_context_get_source_info_list(c.ctx, &on_source, &q), "listing sources");
  if (!r) return fail(r.error());
  return std::move(q.rows);
}

}  // namespace

result<std::vector<input_device>> list_input_devices() {
  connection c;
  if (auto r = c.open("Quillbrook", "qbk-sound-query"); !r) return fail(r.error());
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
  if (auto r = c.open("Quillbrook", "qbk-sound-query"); !r) return fail(r.error());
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
  if (auto r = c.open("Quillbrook", "qbk-sound-query"); !r) return fail(r.error());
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
  // The stream's own, or the one the meeting's tracks share; held until this
  // stream is disconnected (the destructor's body runs before the members go).
  std::shared_ptr<connection> conn;
  pa_stream* stream = nullptr;
  bool track = false;  // input_use::meeting_track
  input_config config;
  input_callbacks callbacks;
  bool closing = false;           // guarded by the loop lock
  // Set before the closing side waits for the loop lock: the loop thread
  // holds that lock while it delivers, and a read that still did its work
  // could keep the close waiting for as long as data keeps arriving.
  std::atomic<bool> stopping{false};
  bool was_ready = false;         // guarded by the loop lock
  std::atomic<bool> reported{false};
  // Reused per read on the server thread; aligned copies of the fragments.
  std::vector<std::uint8_t> scratch;
  std::vector<std::int16_t> samples_i16;
  std::vector<float> samples_f32;

  ~impl() {
    // A track's last blocks may still wait in its paced connection: they
    // are the end of the recording, so they are delivered first.
    if (track && conn && stream) {
      loop_lock lock(conn->loop);
      conn->loop.catch_up();
    }
    stopping.store(true);
    // Callbacks run only under the loop lock: once they are unset under it,
    // none of this stream's runs again, though a shared loop goes on for the
    // other track.
    if (conn && stream) {
      loop_lock lock(conn->loop);
      closing = true;
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    // The last holder of conn stops the loop thread, then frees the context.
  }

  void report(const std::string& message, input_loss loss) {
    if (closing || reported.exchange(true)) return;
    if (callbacks.on_error) callbacks.on_error(message, loss);
  }

  // Also how a lost server is seen: the context fails every stream it
  // carries, each with the context's error.
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) self->was_ready = true;
    if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && self->was_ready) {
      // A lost server fails the context before the streams it carried, so
      // the context is no longer good by the time its streams hear of it.
      const bool server_gone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(self->conn->ctx));
      self->report(pa_strerror(pa_context_errno(self->conn->ctx)),
                   server_gone ? input_loss::sound_server : input_loss::device);
    }
    self->conn->loop.signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<impl*>(userdata);
    // Nothing read now can reach the recording; leave the lock to the close.
    if (self->stopping.load()) return;
    raise_stream_thread_priority(*self->conn);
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
                                       input_callbacks callbacks, bool start, input_use use) {
  auto p = std::make_unique<input_stream::impl>();
  p->config = config;
  p->callbacks = std::move(callbacks);
  p->track = use == input_use::meeting_track;
  if (p->track) {
    auto conn = track_connection();
    if (!conn) return fail(conn.error());
    p->conn = std::move(*conn);
  } else {
    p->conn = std::make_shared<connection>();
    if (auto r = p->conn->open("Quillbrook", "qbk-microphone"); !r) return fail(r.error());
  }

  pa_sample_spec spec{};
  spec.format = config.type == input_sample_type::i16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
  spec.rate = config.sample_rate;
  spec.channels = static_cast<std::uint8_t>(config.channels);
  if (!pa_sample_spec_valid(&spec)) return fail("pulse", "Invalid sample specification", device.id, PA_ERR_INVALID);

  loop_lock lock(p->conn->loop);
  p->stream = pa_stream_new(p->conn->ctx, p->track ? "Meeting microphone" : "Dictation", &spec, nullptr);
  if (!p->stream) return pulse_fail("creating the stream", pa_context_errno(p->conn->ctx));
  pa_stream_set_state_callback(p->stream, &input_stream::impl::on_state, p.get());
  pa_stream_set_read_callback(p->stream, &input_stream::impl::on_read, p.get());

  if (auto r = connect_record(*p->conn, p->stream, device.id, spec, start, p->track ? track_block : dictation_block);
      !r) {
    return fail(r.error());
  }
  p->was_ready = true;
  return input_stream(std::move(p));
}

}  // namespace qbk::platform
