// Keep-awake through logind's inhibitor lock ("sleep:idle", mode "block"),
// held as the file descriptor logind hands back: closing it ends the
// inhibition, and logind also ends it if the process dies. Best effort: with
// no logind the capture goes on and the fact is logged once. (Raised
// priority belongs to the capture threads themselves: see the microphone.)
#include "platform/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "common/log.hpp"

namespace qbk::platform {
namespace {

struct awake_state {
  std::mutex m;
  int count = 0;
  int inhibit_fd = -1;
  bool logged_unavailable = false;
};

awake_state& state() {
  static awake_state s;
  return s;
}

// Returns the inhibitor's descriptor, or -1 with the reason in why.
int take_inhibitor(const char* reason, std::string& why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    why = error ? error->message : "no system bus";
    g_clear_error(&error);
    return -1;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Quillbrook", reason, "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    why = error ? error->message : "Inhibit failed";
    g_clear_error(&error);
    return -1;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    fd = g_unix_fd_list_get(fds, index, &error);  // a dup we own
    g_object_unref(fds);
  }
  if (fd < 0) {
    why = error ? error->message : "Inhibit returned no descriptor";
    g_clear_error(&error);
  }
  return fd;
}

void acquire(const char* reason) {
  auto& s = state();
  std::lock_guard lock(s.m);
  if (s.count++ > 0) return;
  std::string why;
  s.inhibit_fd = take_inhibitor(reason, why);
  if (s.inhibit_fd < 0 && !s.logged_unavailable) {
    s.logged_unavailable = true;
    common::log_line("[audio] keep-awake unavailable (no logind inhibitor): " + why);
  }
}

void release_one() {
  auto& s = state();
  std::lock_guard lock(s.m);
  if (s.count == 0 || --s.count > 0) return;
  if (s.inhibit_fd >= 0) {
    close(s.inhibit_fd);
    s.inhibit_fd = -1;
  }
}

}  // namespace

awake_hold::awake_hold(const char* reason) : held_(true) { acquire(reason); }
awake_hold::awake_hold(awake_hold&& o) noexcept : held_(o.held_) { o.held_ = false; }
awake_hold& awake_hold::operator=(awake_hold&& o) noexcept {
  if (this != &o) {
    release();
    held_ = o.held_;
    o.held_ = false;
  }
  return *this;
}
awake_hold::~awake_hold() { release(); }

void awake_hold::release() {
  if (!held_) return;
  held_ = false;
  release_one();
}

int awake_hold_count() {
  auto& s = state();
  std::lock_guard lock(s.m);
  return s.count;
}

bool awake_inhibitor_active() {
  auto& s = state();
  std::lock_guard lock(s.m);
  return s.inhibit_fd >= 0;
}

}  // namespace qbk::platform
