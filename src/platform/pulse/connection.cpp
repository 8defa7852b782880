#include "platform/pulse/connection.hpp"

#include <mutex>

namespace qbk::platform::pulse {

result<std::shared_ptr<connection>> track_connection() {
  // Counted by the streams that hold it, like the keep-awake holds: nothing
  // is kept once the last track closes, so no test or later meeting inherits
  // a connection from an earlier one.
  struct shared_state {
    std::mutex m;
    std::weak_ptr<connection> current;
  };
  static shared_state s;
  std::lock_guard lock(s.m);
  if (auto c = s.current.lock()) {
    loop_lock l(c->loop);
    if (pa_context_get_state(c->ctx) == PA_CONTEXT_READY) return c;
    // Its streams have failed with it and say so to their owners; a new
    // track must not join them.
  }
  auto c = std::make_shared<connection>();
  if (auto r = c->open("Quillbrook", "qbk-tracks", track_block); !r) return fail(r.error());
  s.current = c;
  return c;
}

}  // namespace qbk::platform::pulse
