#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/ui_thread.hpp"

namespace qbk::platform {
namespace {

class gtk_offer final : public clipboard_offer {
 public:
  explicit gtk_offer(std::string text) : text_(std::move(text)) {}

  std::uint64_t fetches() override {
    std::lock_guard lock(m_);
    return fetches_;
  }

  bool wait_fetched(std::uint64_t seen, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return fetches_ > seen; });
  }

  // ui thread: a program asked for the text.
  void provide(GtkSelectionData* data) {
    gtk_selection_data_set_text(data, text_.c_str(), static_cast<gint>(text_.size()));
    std::lock_guard lock(m_);
    ++fetches_;
    cv_.notify_all();
  }

 private:
  std::string text_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t fetches_ = 0;
};

// Runs fn on the ui thread and waits for its value, at most timeout.
template <class T>
std::optional<T> on_ui(std::function<void(std::shared_ptr<std::promise<T>>)> fn, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<T>>();
  auto fut = promise->get_future();
  post_to_ui([fn = std::move(fn), promise] { fn(promise); });
  if (fut.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

}  // namespace

std::optional<std::string> clipboard_read_text(std::chrono::milliseconds timeout) {
  using answer = std::optional<std::string>;
  auto got = on_ui<answer>(
      [](std::shared_ptr<std::promise<answer>> p) {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Asynchronous: the owner may be another program that answers later.
        gtk_clipboard_request_text(
            cb,
            [](GtkClipboard*, const gchar* text, gpointer data) {
              auto* holder = static_cast<std::shared_ptr<std::promise<answer>>*>(data);
              (*holder)->set_value(text ? answer(std::string(text)) : answer());
              delete holder;
            },
            new std::shared_ptr<std::promise<answer>>(std::move(p)));
      },
      timeout);
  if (!got) return std::nullopt;
  return *got;
}

result<std::shared_ptr<clipboard_offer>> clipboard_offer_text(const std::string& text,
                                                              std::chrono::milliseconds timeout) {
  auto offer = std::make_shared<gtk_offer>(text);
  auto ok = on_ui<bool>(
      [offer](std::shared_ptr<std::promise<bool>> p) {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint n = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
        // The holder keeps the offer alive until GTK lets go of the clipboard
        // (clear callback), also when a waiter has given up.
        auto* holder = new std::shared_ptr<gtk_offer>(offer);
        gboolean set = gtk_clipboard_set_with_data(
            cb, targets, static_cast<guint>(n),
            [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
              (*static_cast<std::shared_ptr<gtk_offer>*>(user))->provide(data);
            },
            [](GtkClipboard*, gpointer user) { delete static_cast<std::shared_ptr<gtk_offer>*>(user); }, holder);
        if (!set) delete holder;  // GTK did not take it, so the clear callback never runs
        gtk_target_table_free(targets, n);
        gtk_target_list_unref(list);
        p->set_value(set != FALSE);
      },
      timeout);
  if (!ok) return fail("clipboard", "the ui thread did not answer in time", "set clipboard");
  if (!*ok) return fail("clipboard", "the clipboard could not be taken", "gtk_clipboard_set_with_data");
  return std::shared_ptr<clipboard_offer>(offer);
}

result<void> clipboard_set_text(const std::string& text, std::chrono::milliseconds timeout) {
  auto ok = on_ui<bool>(
      [text](std::shared_ptr<std::promise<bool>> p) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        p->set_value(true);
      },
      timeout);
  if (!ok) return fail("clipboard", "the ui thread did not answer in time", "set clipboard");
  return {};
}

}  // namespace qbk::platform
