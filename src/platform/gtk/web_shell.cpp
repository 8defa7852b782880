#include "platform/web_shell.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/gtk/web_shell_internal.hpp"

namespace qbk::platform {
namespace gtk {

namespace {

struct shell_state {
  web_shell_options options;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  bool initialised = false;  // web_shell_init succeeded; the context follows with the first window
  WebKitWebView* first_view = nullptr;  // the view every later one is related to
  bool automation_gave_main = false;
  int exit_code = 0;
  bool loop_started = false;   // web_shell_run was called
  bool hand_off_scheduled = false;     // a loop turn will hand the windows' lists to their pages
  bool stall_check_scheduled = false;  // a timer looks again at windows whose hand-off is late
  std::uint64_t next_window_serial = 1;
  // Hand-off lists the engine still holds (freed when it lets go of a call's
  // arguments); any thread may free one.
  std::atomic<std::size_t> hand_off_lists = 0;
  bool quit_early = false;     // a quit asked for before the loop started

  std::vector<std::string> argv;
};

shell_state& state() {
  static shell_state s;
  return s;
}

bool starts_with_origin(const char* uri) {
  if (!uri) return false;
  const std::string& origin = state().options.origin;
  std::string_view u(uri);
  return u.size() > origin.size() && u.substr(0, origin.size()) == origin && u[origin.size()] == '/';
}

void replace_all(std::string& text, std::string_view mark, const std::string& with) {
  for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + with.size())) {
    text.replace(pos, mark.size(), with);
  }
}

// 128 random bits as hex, from the kernel's generator.
result<std::string> random_frame_key() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("os", std::strerror(errno), "getrandom", errno);
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// ---- the pages' scheme ----

// Bodies held for one window's document (hold_for_page) live under this
// path; the asset table has no such name.
constexpr std::string_view held_prefix = "/.held/";

void finish_response(WebKitURISchemeRequest* request, GBytes* bytes, int status, const std::string& content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A held body goes once, to the view of the window that holds it; any
// other asker (another window, a second fetch) gets 404.
void serve_held(WebKitURISchemeRequest* request, std::string_view name) {
  WebKitWebView* asker = webkit_uri_scheme_request_get_web_view(request);
  web_window* owner = nullptr;
  for (auto& [label, win] : registry()) {
    if (win->view == asker) owner = win.get();
  }
  if (!owner || !owner->held.contains(name)) {
    static constexpr char missing[] = "Not found";
    GBytes* bytes = g_bytes_new_static(missing, sizeof missing - 1);
    finish_response(request, bytes, 404, "text/plain; charset=utf-8");
    g_bytes_unref(bytes);
    return;
  }
  auto found = owner->held.find(name);
  // The body moves into the response, which frees it when the engine is done.
  auto* body = new std::string(std::move(found->second.body));
  const std::string content_type = std::move(found->second.content_type);
  owner->held.erase(found);
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  finish_response(request, bytes, 200, content_type);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!starts_with_origin(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path).starts_with(held_prefix)) {
    serve_held(request, std::string_view(path).substr(held_prefix.size()));
    return;
  }
  scheme_reply reply = state().options.hooks.serve(path ? path : "/");

  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  std::string mime = reply.content_type.substr(0, reply.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- hand-offs to pages ----

// Everything a page is sent (events, late answers) waits in its window's
// list and goes over in one script call per window and loop turn, the page's
// dispatcher taking the whole list in order. A window has at most
// `hand_offs_ahead` hand-offs its page has not taken yet (a few, so that a
// piece never waits for the last hand-off's answer to come back while the
// page keeps up); beyond that the list waits, for as long as its page makes
// progress at least every `stalled_hand_off`. A fast sender then makes
// bigger hand-offs, never more of them, and the one web process every window
// shares is never buried under script calls.
constexpr int hand_offs_ahead = 4;
constexpr auto stalled_hand_off = std::chrono::seconds(5);

void flush_hand_offs();

void schedule_hand_offs() {
  auto& s = state();
  if (s.hand_off_scheduled) return;
  s.hand_off_scheduled = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        state().hand_off_scheduled = false;
        flush_hand_offs();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void queue_for_page(web_window& win, std::string item) {
  if (win.outgoing.empty()) win.first_queued = std::chrono::steady_clock::now();
  win.outgoing.push_back(std::move(item));
  schedule_hand_offs();
}

// Which window a hand-off went to: a label can come back (a clone closed and
// made again), its serial cannot.
struct hand_off_ticket {
  std::string label;
  std::uint64_t serial = 0;
  // For the timing log: the items, when the first was queued, when the call went.
  std::size_t items = 0;
  std::chrono::steady_clock::time_point queued, sent;
};

void log_hand_off_timing(const hand_off_ticket& ticket) {
  using ms = std::chrono::duration<double, std::milli>;
  const auto taken = std::chrono::steady_clock::now();
  common::log_line(fmt::format("[hand-off] {} items={} queued_ms={:.2f} engine_ms={:.2f} lists_held={}", ticket.label,
                               ticket.items, ms(ticket.sent - ticket.queued).count(), ms(taken - ticket.sent).count(),
                               state().hand_off_lists.load()));
}

void on_hand_off_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<hand_off_ticket> ticket(static_cast<hand_off_ticket*>(data));
  GError* error = nullptr;
  // The value, if any, is made in the engine's current shared context: dropping it here is safe.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (state().options.hand_off_timing) log_hand_off_timing(*ticket);
  web_window* win = find_window(ticket->label);
  if (!win || win->serial != ticket->serial) return;
  if (win->hand_offs_in_flight > 0) --win->hand_offs_in_flight;
  win->hand_off_progress = std::chrono::steady_clock::now();
  if (!win->outgoing.empty()) schedule_hand_offs();
}

// The call's arguments in their serialised form, in bytes of our own that
// count as held until the engine lets go of the last reference to them.
GVariant* counted_arguments(GVariant* built) {
  GBytes* data = g_variant_get_data_as_bytes(built);
  ++state().hand_off_lists;
  GBytes* owned = g_bytes_new_with_free_func(g_bytes_get_data(data, nullptr), g_bytes_get_size(data),
                                             [](gpointer inner) {
                                               g_bytes_unref(static_cast<GBytes*>(inner));
                                               --state().hand_off_lists;
                                             },
                                             data);
  GVariant* value = g_variant_new_from_bytes(g_variant_get_type(built), owned, TRUE);
  g_bytes_unref(owned);
  return value;
}

void hand_off(web_window& win) {
  std::string list = "[";
  for (std::size_t i = 0; i < win.outgoing.size(); ++i) {
    if (i) list += ',';
    list += win.outgoing[i];
  }
  list += ']';
  auto ticket = std::make_unique<hand_off_ticket>(
      hand_off_ticket{win.label, win.serial, win.outgoing.size(), win.first_queued, std::chrono::steady_clock::now()});
  win.outgoing.clear();
  if (win.hand_offs_in_flight++ == 0) win.hand_off_progress = std::chrono::steady_clock::now();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "json", g_variant_new_string(list.c_str()));
  // The list is a string argument that the page parses: its text is never
  // part of the script's source.
  static constexpr char body[] = "const q = window.__QBK_INTERNALS__; if (q) q.dispatch(JSON.parse(json));";
  // The engine takes its own reference to the arguments and leaves a
  // floating one floating: passed as the dictionary hands it out, every
  // hand-off's list stayed in memory for good, a window's share of every
  // event (a meeting's level meter ten times a second, to every window).
  // Ours is sunk here and dropped once the call is made.
  GVariant* built = g_variant_ref_sink(g_variant_dict_end(&args));
  GVariant* call_args = g_variant_ref_sink(counted_arguments(built));
  g_variant_unref(built);
  webkit_web_view_call_async_javascript_function(win.view, body, -1, call_args, nullptr, nullptr, nullptr,
                                                 on_hand_off_taken, ticket.release());
  g_variant_unref(call_args);
}

void flush_hand_offs() {
  const auto now = std::chrono::steady_clock::now();
  bool waiting = false;
  for (auto& [label, win] : registry()) {
    if (win->outgoing.empty()) continue;
    if (win->hand_offs_in_flight >= hand_offs_ahead) {
      if (now - win->hand_off_progress < stalled_hand_off) {
        waiting = true;
        continue;
      }
      // Its page took nothing for that long: what is out there is not waited for.
      win->hand_offs_in_flight = 0;
    }
    hand_off(*win);
  }
  // A page that never answers its hand-off is not waited for forever.
  if (waiting && !state().stall_check_scheduled) {
    state().stall_check_scheduled = true;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(stalled_hand_off).count()),
        [](gpointer) -> gboolean {
          state().stall_check_scheduled = false;
          flush_hand_offs();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
}

// ---- messages from pages ----

// A reply value is only ever made inside the message handler, from the
// context of the message being handled. The engine serialises a reply's
// value with its shared script context of that moment, which it releases
// after about 10 s without use and makes anew on the next use; a value of
// any other context (one of our own, or the message's own context kept
// until a late answer) is then read and freed across two engine heaps, and
// the process dies in the engine's allocator ("pas panic: deallocation did
// fail", or a bad write seconds later). While the handler runs, the
// message's context is the shared one: it was made or used for this very
// message, and its release timer can only fire from the loop. So every
// message is answered before the handler returns, and an answer that comes
// later reaches the page as data through the page's dispatcher.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  if (!value) value = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

constexpr char refused_caller_reply[] = R"({"ok":false,"error":"This page may not call the application."})";
// The synchronous reply of a message whose answer comes later, as an
// {"answer": call, "reply": ...} item of the page's dispatcher.
constexpr char later_reply[] = R"({"pending":true})";

// The message came from the top frame of this window's own document: the
// bridge script, which runs only there, adds the window's frame key. A frame
// inside the page (an iframe, srcdoc or not) reaches the same handler but
// never saw the key.
bool from_own_top_frame(const web_window& win, JSCValue* value) {
  if (!jsc_value_is_object(value)) return false;
  JSCValue* key = jsc_value_object_get_property(value, "frame");
  bool match = false;
  if (key && jsc_value_is_string(key)) {
    char* text = jsc_value_to_string(key);
    match = text && win.frame_key == text;
    g_free(text);
  }
  if (key) g_object_unref(key);
  return match;
}

// The bridge's name for one call ("<document>-<n>"), which a late answer
// carries back. Letters, digits and '-' only, so it goes into the answer's
// JSON text as it is; anything else counts as no name.
std::string call_name(JSCValue* value) {
  JSCValue* member = jsc_value_object_get_property(value, "call");
  std::string name;
  if (member && jsc_value_is_string(member)) {
    char* text = jsc_value_to_string(member);
    if (text) name = text;
    g_free(text);
  }
  if (member) g_object_unref(member);
  const bool plain = !name.empty() && name.size() <= 64 &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
                     });
  return plain ? name : std::string();
}

// What the answer function of one message needs. `reply` and `context` are
// the handler's borrowed pointers, used only while `in_handler`.
struct pending_answer {
  std::string label;
  std::uint64_t serial = 0;  // of the window that asked
  std::string call;
  bool in_handler = true;
  bool answered = false;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  JSCContext* context = jsc_value_get_context(value);
  // The caller is the view this content manager belongs to. A page that is
  // not our own document (a refused load, an error page) or a frame inside
  // our page never gets to call.
  if (!starts_with_origin(webkit_web_view_get_uri(win->view))) {
    common::log_line(fmt::format("[security] refused a bridge message from a foreign page in window '{}'", win->label));
    reply_with(reply, context, refused_caller_reply);
    return TRUE;
  }
  if (!from_own_top_frame(*win, value)) {
    common::log_line(fmt::format("[security] refused a bridge message from a frame inside window '{}'", win->label));
    reply_with(reply, context, refused_caller_reply);
    return TRUE;
  }
  auto pending = std::make_shared<pending_answer>();
  pending->label = win->label;
  pending->serial = win->serial;
  pending->call = call_name(value);
  pending->reply = reply;
  pending->context = context;
  // The key and the call's name are the bridge's own; the message handler never sees them.
  jsc_value_object_delete_property(value, "frame");
  jsc_value_object_delete_property(value, "call");
  char* json = jsc_value_to_json(value, 0);
  std::string message = json ? json : "null";
  g_free(json);
  state().options.hooks.message(win->label, message, [pending](const std::string& answer) {
    if (std::exchange(pending->answered, true)) return;
    if (pending->in_handler) {
      reply_with(pending->reply, pending->context, answer);
      return;
    }
    // A window that is gone has no page to answer. A later document of the
    // same window knows no call of the old one's and ignores the answer.
    web_window* asker = find_window(pending->label);
    if (!asker || asker->serial != pending->serial || pending->call.empty()) return;
    queue_for_page(*asker, fmt::format(R"({{"answer":"{}","reply":{}}})", pending->call, answer));
  });
  pending->in_handler = false;
  pending->reply = nullptr;
  pending->context = nullptr;
  if (!pending->answered) reply_with(reply, context, later_reply);
  return TRUE;
}

// ---- navigation, new windows, drops ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Windows are made by the native side only; a link meant for a new
    // window goes to the desktop's handler when the user clicked it.
    if (webkit_navigation_action_is_user_gesture(action) && uri && state().options.hooks.external_link) {
      state().options.hooks.external_link(win->label, uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (starts_with_origin(uri) || (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0))) {
    return FALSE;  // our own pages (and blank frames, which inherit our origin)
  }
  common::log_line(fmt::format("[security] refused navigation of window '{}' to another origin", win->label));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  // At commit the old document is gone and the new one has run no script
  // yet: what was waiting for the old one has no page left to go to.
  if (event == WEBKIT_LOAD_COMMITTED) {
    win->outgoing.clear();
    win->held.clear();
    state().options.hooks.page_loading(win->label);
  }
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  if (win->parked_view) return FALSE;
  if (win->reloads.take(reload_budget::clock::now())) {
    common::log_line(fmt::format("[window] the page of '{}' ended ({}); reloading", win->label, static_cast<int>(reason)));
    webkit_web_view_reload(view);
    return FALSE;
  }
  // A web process that keeps ending (one that cannot start at all) would be
  // restarted forever behind a blank window: say so in the window instead.
  common::log_line(fmt::format("[window] the page of '{}' ended ({}) again; not reloading it", win->label,
                               static_cast<int>(reason)));
  win->parked_view = WEBKIT_WEB_VIEW(g_object_ref(view));
  gtk_container_remove(GTK_CONTAINER(win->window), GTK_WIDGET(view));
  GtkWidget* message = gtk_label_new("Quillbrook cannot show this window. Quit Quillbrook and start it again.");
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
  gtk_widget_set_name(message, "qbk-page-failed");
  gtk_widget_show(message);
  gtk_container_add(GTK_CONTAINER(win->window), message);
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  win->press_button = event->button;
  win->press_x = static_cast<gint>(event->x_root);
  win->press_y = static_cast<gint>(event->y_root);
  win->press_time = event->time;
  return FALSE;
}

// A close request (title-bar button, Alt+F4, window.close()) hides the fixed
// windows; only the copilot clones really close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  if (!win->hide_on_close) return FALSE;
  gtk_widget_hide(win->window);
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  if (win->hide_on_close) gtk_widget_hide(win->window);
  else destroy_window(win->label);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  if (w != win->last_width || h != win->last_height) {
    win->last_width = w;
    win->last_height = h;
    if (state().options.hooks.resized) state().options.hooks.resized(win->label, w, h);
  }
  if (state().options.hooks.geometry_changed) state().options.hooks.geometry_changed(win->label);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
  auto* win = static_cast<web_window*>(user_data);
  win->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  win->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  win->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (state().options.hooks.geometry_changed) state().options.hooks.geometry_changed(win->label);
  return FALSE;
}

// ---- automation (WebKitWebDriver) ----

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  // The driver's first browsing context is `main`; the app makes no windows on request.
  if (state().automation_gave_main) return nullptr;
  state().automation_gave_main = true;
  web_window* main = find_window("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state().options.app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(state().options.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

}  // namespace

std::map<std::string, std::unique_ptr<web_window>, std::less<>>& registry() {
  static std::map<std::string, std::unique_ptr<web_window>, std::less<>> windows;
  return windows;
}

web_window* find_window(std::string_view label) {
  auto& r = registry();
  auto it = r.find(label);
  return it == r.end() ? nullptr : it->second.get();
}

void destroy_window(std::string_view label) {
  auto& r = registry();
  auto it = r.find(label);
  if (it == r.end()) return;
  std::unique_ptr<web_window> win = std::move(it->second);
  r.erase(it);
  // Disconnect every handler that holds the record before it is freed.
  g_signal_handlers_disconnect_by_data(win->content, win.get());
  g_signal_handlers_disconnect_by_data(win->view, win.get());
  g_signal_handlers_disconnect_by_data(win->window, win.get());
  webkit_user_content_manager_unregister_script_message_handler(win->content, "qbk");
  if (state().first_view == win->view) state().first_view = nullptr;
  gtk_widget_destroy(win->window);
  if (win->parked_view) {
    gtk_widget_destroy(GTK_WIDGET(win->parked_view));
    g_object_unref(win->parked_view);
  }
  g_object_unref(win->content);
}

}  // namespace gtk

using namespace gtk;

namespace {

// The views' settings and the web context, made with the first window rather
// than at init. Making the first settings object runs the engine's graphics
// check: it loads Mesa (and with it LLVM) and opens an EGL and a GLX display,
// a few hundred milliseconds without a loop turn, which the tray, set up
// between init and the first window, need not wait for. The engine's DMA-BUF
// renderer stays on although it costs that time: with it turned off, a page
// that changes theme inside a view transition ends its web process.
void ensure_web_context() {
  auto& s = state();
  if (s.context) return;
  s.settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(s.settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s.settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s.settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s.settings, FALSE);
  webkit_settings_set_enable_developer_extras(s.settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(s.settings, TRUE);
  // Software rendering without the compositing layer: about 60 MB less per
  // web process, and the pages are plain documents.
  webkit_settings_set_hardware_acceleration_policy(s.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(s.settings, s.options.console_to_stdout);

  std::error_code ec;
  std::filesystem::create_directories(s.options.data_dir, ec);
  std::filesystem::create_directories(s.options.cache_dir, ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", s.options.data_dir.c_str(), "base-cache-directory", s.options.cache_dir.c_str(), nullptr);
  // The engine measures a web process's memory every 30 s by default by
  // reading the whole of /proc/self/smaps: a few milliseconds each time, most
  // of what the idle web process does. Our pages stay far below the limits it
  // measures for (a third of the memory, at most 1 GB), so it measures every
  // five minutes. The desktop's memory pressure still reaches the process at
  // once: the engine's monitor in this process passes it on.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 300);
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // One web process for every window: they all show pages of one origin.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  // Secure: crypto.subtle, crypto.randomUUID and the clipboard need a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, s.options.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.options.scheme.c_str());
  webkit_web_context_register_uri_scheme(s.context, s.options.scheme.c_str(), on_scheme_request, nullptr, nullptr);

  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
}

}  // namespace

result<void> web_shell_init(web_shell_options options) {
  auto& s = state();
  s.options = std::move(options);
  if (!s.options.automation) {
    // Without this the engine listens for a remote inspector on that port
    // even though automation is off.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!s.options.program_name.empty()) g_set_prgname(s.options.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("gtk", "cannot open the display");
  if (s.options.icon_size > 0 &&
      s.options.icon_rgba.size() == static_cast<size_t>(s.options.icon_size) * s.options.icon_size * 4) {
    GBytes* pixels = g_bytes_new(s.options.icon_rgba.data(), s.options.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, s.options.icon_size,
                                                s.options.icon_size, s.options.icon_size * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
  }

  s.initialised = true;
  return {};
}

result<void> create_web_window(const web_window_options& o) {
  auto& s = state();
  if (!s.initialised) return fail("gtk", "the shell is not initialised");
  if (find_window(o.label)) return fail("gtk", "a window with this label already exists", o.label);

  ensure_web_context();
  auto win = std::make_unique<web_window>();
  win->label = o.label;
  win->serial = s.next_window_serial++;
  win->hide_on_close = o.hide_on_close;
  win->fixed_size = !o.resizable;
  win->content = webkit_user_content_manager_new();
  auto key = random_frame_key();
  if (!key) return fail(key.error());
  win->frame_key = std::move(*key);
  // The bridge script runs before any page script, in the top frame of our
  // own documents only (never in a foreign page, which must not see the key).
  std::string script = s.options.bridge_script;
  std::string label_json = "\"" + o.label + "\"";  // labels are our own [a-z0-9_-] names
  replace_all(script, "__QBK_LABEL__", label_json);
  replace_all(script, "__QBK_FRAME_KEY__", "\"" + win->frame_key + "\"");  // hex digits
  std::string own_pages = s.options.origin + "/*";
  const char* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(win->content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->content, "qbk", nullptr);
  g_signal_connect(win->content, "script-message-with-reply-received::qbk", G_CALLBACK(on_script_message), win.get());

  GObject* view_object = s.first_view
                             ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", s.first_view,
                                                                  "user-content-manager", win->content, "settings",
                                                                  s.settings, "is-controlled-by-automation",
                                                                  s.options.automation, nullptr))
                             : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                                                  "user-content-manager", win->content, "settings",
                                                                  s.settings, "is-controlled-by-automation",
                                                                  s.options.automation, nullptr));
  win->view = WEBKIT_WEB_VIEW(view_object);
  if (!s.first_view) s.first_view = win->view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = window;
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), o.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), o.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focused && o.focusable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view, &clear);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
  if (!o.resizable) {
    // A fixed size through equal min and max hints: a non-resizable GTK
    // window would shrink-wrap to the view's natural height instead.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = o.width;
    hints.min_height = hints.max_height = o.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (o.min_width || o.min_height) {
    GdkGeometry hints{};
    hints.min_width = o.min_width.value_or(1);
    hints.min_height = o.min_height.value_or(1);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
  if (o.x && o.y) gtk_window_move(GTK_WINDOW(window), *o.x, *o.y);
  else if (o.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (o.maximized) gtk_window_maximize(GTK_WINDOW(window));

  // Files dropped on a page would hand their contents to it: no drop target.
  gtk_drag_dest_unset(GTK_WIDGET(win->view));

  web_window* raw = win.get();
  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(win->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  g_signal_connect(win->view, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(win->view, "close", G_CALLBACK(on_view_close), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);

  registry().emplace(o.label, std::move(win));

  std::string uri = s.options.origin + "/" + o.page;
  webkit_web_view_load_uri(raw->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(raw->view));
  if (o.visible) {
    gtk_widget_show(window);
    if (o.focused && o.focusable) gtk_widget_grab_focus(GTK_WIDGET(raw->view));
  }
  return {};
}

void dispatch_to_page(std::string_view label, const std::string& envelope_json) {
  if (web_window* win = find_window(label)) queue_for_page(*win, envelope_json);
}

result<std::string> hold_for_page(std::string_view label, std::string body, std::string content_type,
                                  std::chrono::milliseconds keep_for) {
  web_window* win = find_window(label);
  if (!win) return fail("gtk", "no such window", std::string(label));
  auto name = random_frame_key();
  if (!name) return fail(name.error());
  win->held.insert_or_assign(*name, web_window::held_body{std::move(body), std::move(content_type)});
  // A page that never fetches it (its script stopped, the answer went
  // nowhere) does not keep it for the window's life.
  run_after(static_cast<unsigned>(keep_for.count()), [label = std::string(label), serial = win->serial, name = *name] {
    web_window* holder = find_window(label);
    if (holder && holder->serial == serial) holder->held.erase(name);
  });
  return std::string(held_prefix) + *name;
}

std::size_t held_for_page(std::string_view label) {
  web_window* win = find_window(label);
  return win ? win->held.size() : 0;
}

std::vector<std::string> web_window_labels() {
  std::vector<std::string> labels;
  for (const auto& [label, _] : registry()) labels.push_back(label);
  return labels;
}

int web_shell_run() {
  auto& s = state();
  s.loop_started = true;
  // A quit that came while start-up ran the loop's sources (the tray's wait
  // for its host) ends the run at once.
  if (!s.quit_early) gtk_main();
  return s.exit_code;
}

void web_shell_quit(int code) {
  // The idle source runs on the loop's thread, whichever thread asks.
  auto* heap = new int(code);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // A request that comes after the loop ended (a second signal while
        // the exit drains the queue) has nothing left to end; one that comes
        // before it started ends it as soon as it starts.
        if (gtk_main_level() == 0) {
          if (!state().loop_started && !state().quit_early) {
            state().quit_early = true;
            state().exit_code = *static_cast<int*>(data);
          }
          return G_SOURCE_REMOVE;
        }
        state().exit_code = *static_cast<int*>(data);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<int*>(data); });
}

void run_after(unsigned ms, std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

result<void> open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no handler";
    long code = error ? error->code : 0;
    if (error) g_error_free(error);
    return fail("gio", message, "open", code);
  }
  return {};
}

result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("os", ec.message(), "/proc/self/exe", ec.value());
  return p;
}

result<void> restart_process(std::optional<std::filesystem::path> program) {
  auto exe = program ? result<std::filesystem::path>(*program) : executable_path();
  if (!exe) return fail(exe.error());
  // The arguments this process got, from the kernel's copy.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) args.push_back(exe->string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Sockets and files of this run (the bus, the X display, loopback
  // listeners, the log) must not leak into the new program: a listener kept
  // open there would hold its port, a bus connection its names.
  (void)close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(exe->c_str(), argv.data());
  return fail("os", std::strerror(errno), "restart", errno);
}

}  // namespace qbk::platform
