#include "platform/single_instance.hpp"

#include <gio/gio.h>

#include <string>

namespace qbk::platform {
namespace {

constexpr const char* interface_name = "com.quillbrook.app.Instance";
constexpr const char* object_path = "/com/quillbrook/app/Instance";
// Activate is what earlier versions call (and answer): a start from one of
// them, or a start of this version while an earlier one runs, still hands
// over. ActivateWithStartupId carries the launch's startup id as well.
constexpr const char* introspection =
    "<node><interface name='com.quillbrook.app.Instance'><method name='Activate'/>"
    "<method name='ActivateWithStartupId'><arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Kept for the life of the process: the name goes when the connection goes.
struct instance_state {
  GDBusConnection* connection = nullptr;
  std::string name;
  std::function<void(std::string_view)> on_activate;
};

instance_state& state() {
  static instance_state s;
  return s;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  std::string startup_id;
  if (g_strcmp0(method, "ActivateWithStartupId") == 0) {
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    startup_id = id;
  } else if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
    return;
  }
  // Answer first so the starting instance can exit without waiting for us.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (state().on_activate) state().on_activate(startup_id);
}

// The launch's startup id, as the toolkit reads it at its start: set by the
// launcher, valid UTF-8 (a D-Bus string must be), not empty.
std::string launch_startup_id() {
  const char* id = g_getenv("DESKTOP_STARTUP_ID");
  if (!id || !*id || !g_utf8_validate(id, -1, nullptr)) return {};
  return id;
}

// Asks the first instance to activate. With a startup id, its own method
// first; an earlier version without it answers UnknownMethod, and is asked
// the old way (the launch then times out on the desktop, as it did).
void activate_first_instance(GDBusConnection* connection, const std::string& name) {
  const std::string startup_id = launch_startup_id();
  GError* error = nullptr;
  GVariant* reply = nullptr;
  if (!startup_id.empty()) {
    reply = g_dbus_connection_call_sync(connection, name.c_str(), object_path, interface_name,
                                        "ActivateWithStartupId", g_variant_new("(s)", startup_id.c_str()), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
    const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_clear_error(&error);
    if (!older) return;  // the first instance may be exiting; we still step aside
  }
  reply = g_dbus_connection_call_sync(connection, name.c_str(), object_path, interface_name, "Activate", nullptr,
                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    g_error_free(error);  // the first instance may be exiting; we still step aside
  }
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {nullptr}};

qbk::error gerror_to_error(GError* e, std::string where) {
  qbk::error out{"dbus", e ? e->code : 0, e ? e->message : "unknown error", std::move(where)};
  if (e) g_error_free(e);
  return out;
}

}  // namespace

result<instance_role> claim_single_instance(std::string_view bus_name,
                                            std::function<void(std::string_view startup_id)> on_activate) {
  const std::string name(bus_name);
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) return fail(gerror_to_error(error, "session bus"));

  // The object goes up before the name is taken: a later instance may call
  // Activate the moment the name is ours.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  guint registration = g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable,
                                                         nullptr, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registration == 0) {
    g_object_unref(connection);
    return fail(gerror_to_error(error, object_path));
  }

  // DO_NOT_QUEUE: 1 = we own it now, 3 = someone else does.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    g_dbus_connection_unregister_object(connection, registration);
    g_object_unref(connection);
    return fail(gerror_to_error(error, name));
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);

  if (code == 1 || code == 4) {
    state().connection = connection;
    state().name = name;
    state().on_activate = std::move(on_activate);
    return instance_role::primary;
  }

  g_dbus_connection_unregister_object(connection, registration);
  activate_first_instance(connection, name);
  g_object_unref(connection);
  return instance_role::secondary;
}

void release_single_instance() {
  auto& s = state();
  if (!s.connection) return;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", s.name.c_str()),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);  // the bus is going away with us anyway
  s.on_activate = nullptr;
}

}  // namespace qbk::platform
