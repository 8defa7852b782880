// The pages' updater operations: one pending release per process, checked,
// downloaded and installed in that order.
#include <mutex>

#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/events.hpp"
#include "bridge/worker_pool.hpp"
#include "activity/update_guard.hpp"
#include "updater/updater.hpp"

namespace qbk::updater {
namespace {

using nlohmann::json;

struct pending_state {
  std::optional<release> offered;
  std::optional<std::filesystem::path> downloaded;
};

// Only touched from the updater thread (a pool of one).
pending_state& pending() {
  // process-wide: the one update on offer or downloaded, kept between the
  // update commands of any window.
  static pending_state p;
  return p;
}

bridge::worker_pool& updater_thread() {
  // process-wide: the one thread every update step runs on, so steps never overlap.
  static bridge::worker_pool pool(1);
  return pool;
}

void forget_download() {
  if (pending().downloaded) {
    std::error_code ec;
    std::filesystem::remove(*pending().downloaded, ec);
    pending().downloaded.reset();
  }
}

json progress_json(const download_event& e) {
  switch (e.what) {
    case download_event::kind::started: {
      json data = json::object();
      if (e.content_length) data["contentLength"] = *e.content_length;
      return {{"event", "Started"}, {"data", data}};
    }
    case download_event::kind::progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case download_event::kind::finished:
      break;
  }
  return {{"event", "Finished"}};
}

result<json> do_check(const updater_settings& s) {
  forget_download();
  pending().offered.reset();
  // Nothing to offer that could be installed: the page says why instead of
  // offering "Install update" and failing then.
  if (auto why = updates_unavailable(s)) return json{{"available", false}, {"unavailable", why->message}};
  auto r = check_release(s);
  if (!r) return fail(r.error());
  if (!*r) return json(nullptr);
  pending().offered = **r;
  const auto& rel = **r;
  return json{{"available", true}, {"current_version", s.current_version}, {"version", rel.version},
              {"date", rel.date.empty() ? json(nullptr) : json(rel.date)},
              {"body", rel.notes.empty() ? json(nullptr) : json(rel.notes)}};
}

result<json> do_download(const updater_settings& s, const std::string& label) {
  if (!pending().offered) return fail("updater", "Check for an update before downloading it.");
  forget_download();
  auto file = download_release(s, *pending().offered, [&label](const download_event& e) {
    (void)bridge::emit_event_to(label, "updater-download-progress", progress_json(e));
  });
  if (!file) return fail(file.error());
  pending().downloaded = *file;
  return json(nullptr);
}

result<json> do_install(const updater_settings& s) {
  if (!pending().downloaded) return fail("updater", std::string(k_not_downloaded_text));
  if (!activity::update_installing()) return fail("updater", std::string(k_not_installing_text));
  auto file = *pending().downloaded;
  pending().downloaded.reset();
  if (auto r = install_download(file, s.program); !r) return fail(r.error());
  pending().offered.reset();
  return json(nullptr);
}

}  // namespace

void run_updater_operation(const std::string& label, std::string_view op, const nlohmann::json&,
                           std::function<void(result<nlohmann::json>)> done) {
  std::string what(op);
  bool posted = updater_thread().post([label, what, done](bool run) {
    if (!run) return done(fail("updater", "Quillbrook is closing."));
    const auto s = process_settings();
    result<json> answer = fail("updater", fmt::format("updater {} is not available", what));
    if (what == "check") answer = do_check(s);
    else if (what == "download") answer = do_download(s, label);
    else if (what == "install") answer = do_install(s);
    else if (what == "download_and_install") {
      answer = do_download(s, label);
      if (answer) answer = do_install(s);
    }
    if (!answer) common::log_line(fmt::format("[updater] {} failed: {}", what, answer.error().message));
    done(std::move(answer));
  });
  if (!posted) done(fail("updater", "Quillbrook is closing."));
}

}  // namespace qbk::updater
