#include "platform/logind.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qbk::platform {
namespace {

constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_iface = "org.freedesktop.login1.Manager";
constexpr const char* session_iface = "org.freedesktop.login1.Session";
constexpr int call_timeout_ms = 5000;

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Calls a method and returns the reply, or nullptr with *message set.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type, std::string* message) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, dest, path, iface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
  if (!reply && message) *message = take_message(error);
  else if (!reply) g_error_free(error);
  return reply;
}

bool logind_available(GDBusConnection* c) {
  if (GVariant* has = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", logind_name), "(b)", nullptr)) {
    gboolean owned = FALSE;
    g_variant_get(has, "(b)", &owned);
    g_variant_unref(has);
    if (owned) return true;
  }
  bool activatable = false;
  if (GVariant* names = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListActivatableNames", nullptr, "(as)", nullptr)) {
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (std::strcmp(name, logind_name) == 0) activatable = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  return activatable;
}

std::string object_path_reply(GVariant* reply) {
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path ? path : "";
  g_variant_unref(reply);
  return out;
}

// Our session: the one the environment names, else the one our process
// belongs to, else the user's display session (a process started outside the
// login session, e.g. by a user service).
std::string find_session(GDBusConnection* c, std::string* error) {
  std::string message;
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) {
    if (GVariant* r = call(c, logind_name, manager_path, manager_iface, "GetSession", g_variant_new("(s)", id), "(o)",
                           &message))
      return object_path_reply(r);
  }
  if (GVariant* r = call(c, logind_name, manager_path, manager_iface, "GetSessionByPID",
                         g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)", &message))
    return object_path_reply(r);
  if (GVariant* r = call(c, logind_name, manager_path, manager_iface, "GetUser",
                         g_variant_new("(u)", static_cast<guint32>(getuid())), "(o)", &message)) {
    std::string user = object_path_reply(r);
    if (GVariant* d = call(c, logind_name, user.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)", &message)) {
      GVariant* value = nullptr;
      g_variant_get(d, "(v)", &value);
      std::string path;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
        const char* p = nullptr;
        g_variant_get(value, "(&s&o)", nullptr, &p);
        if (p && std::strcmp(p, "/") != 0) path = p;
      }
      g_variant_unref(value);
      g_variant_unref(d);
      if (!path.empty()) return path;
      message = "the user has no display session";
    }
  }
  *error = message;
  return {};
}

std::optional<bool> read_locked_hint(GDBusConnection* c, const std::string& session, std::string* error) {
  GVariant* r = call(c, logind_name, session.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", session_iface, "LockedHint"), "(v)", error);
  if (!r) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(r, "(v)", &value);
  std::optional<bool> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(r);
  return out;
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* signal,
               GVariant* params, gpointer data) {
  const auto& h = *static_cast<const logind_handlers*>(data);
  if (std::strcmp(iface, manager_iface) == 0 && std::strcmp(signal, "PrepareForSleep") == 0) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean start = FALSE;
    g_variant_get(params, "(b)", &start);
    if (h.on_prepare_for_sleep) h.on_prepare_for_sleep(start);
  } else if (std::strcmp(iface, session_iface) == 0 && std::strcmp(signal, "Lock") == 0) {
    if (h.on_lock_change) h.on_lock_change(true);
  } else if (std::strcmp(iface, session_iface) == 0 && std::strcmp(signal, "Unlock") == 0) {
    if (h.on_lock_change) h.on_lock_change(false);
  } else if (std::strcmp(signal, "PropertiesChanged") == 0) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    gboolean locked = FALSE;
    if (g_variant_lookup(changed, "LockedHint", "b", &locked) && h.on_lock_change) h.on_lock_change(locked);
    g_variant_unref(changed);
  }
}

}  // namespace

struct logind_monitor::impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  ~impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

logind_monitor::logind_monitor() : impl_(std::make_unique<impl>()) {}
logind_monitor::~logind_monitor() = default;

void logind_monitor::stop() {
  // A source on the monitor's own context quits the loop once it runs, so a
  // stop that comes before run() still ends it.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(impl_->loop), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  g_source_attach(source, impl_->context);
  g_source_unref(source);
}

void logind_monitor::run(const logind_handlers& handlers) {
  // Signal callbacks are dispatched in the thread-default context at the time
  // of subscription: ours, run on this thread.
  g_main_context_push_thread_default(impl_->context);
  logind_setup setup;

  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  GDBusConnection* c = nullptr;
  if (address) {
    // A private connection: closing it on stop leaves no shared state behind.
    c = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!c) {
    setup.bus_error = take_message(error);
    if (handlers.on_setup) handlers.on_setup(setup);
    g_main_context_pop_thread_default(impl_->context);
    return;
  }

  setup.logind = logind_available(c);
  std::vector<guint> subscriptions;
  if (setup.logind) {
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        c, logind_name, manager_iface, "PrepareForSleep", manager_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
        const_cast<logind_handlers*>(&handlers), nullptr));
    std::string session = find_session(c, &setup.session_error);
    if (!session.empty()) {
      // Reading a property proves the object exists: GetSession may name one
      // that does not.
      std::string hint_error;
      setup.locked_hint = read_locked_hint(c, session, &hint_error);
      if (setup.locked_hint) {
        setup.session_path = session;
      } else {
        setup.session_error = hint_error.empty() ? "LockedHint is not a boolean" : hint_error;
      }
    }
    if (!setup.session_path.empty()) {
      for (const char* signal : {"Lock", "Unlock"}) {
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            c, logind_name, session_iface, signal, setup.session_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_signal, const_cast<logind_handlers*>(&handlers), nullptr));
      }
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          c, logind_name, "org.freedesktop.DBus.Properties", "PropertiesChanged", setup.session_path.c_str(),
          session_iface, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, const_cast<logind_handlers*>(&handlers), nullptr));
    }
  }
  if (handlers.on_setup) handlers.on_setup(setup);

  if (setup.logind) g_main_loop_run(impl_->loop);

  for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(c, id);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  // Drain what unsubscribing queued, so no callback outlives the handlers.
  while (g_main_context_iteration(impl_->context, FALSE)) {
  }
  g_main_context_pop_thread_default(impl_->context);
}

}  // namespace qbk::platform
