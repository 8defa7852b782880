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

}  // namespace

// The release on offer or downloaded: only touched from the updater thread.
// Each job holds it, so a job let go at the exit never outlives it.
struct update_runner::state {
  // Set by a check that found a release and cleared by the next check or a finished install. A
  // failed download or install leaves it, so the page can download again without a new check.
  std::optional<release> offered;
  std::optional<std::filesystem::path> downloaded;
  // Guards `settings` alone, which set_settings_for_testing may write while the updater thread
  // reads it.
  std::mutex settings_mutex;
  std::optional<updater_settings> settings;  // tests only; none: the process's
};

namespace {

using pending_state = update_runner::state;

// The path is dropped even if the file cannot be removed, so a later install never picks up a
// discarded download.
void forget_download(pending_state& p) {
  if (p.downloaded) {
    std::error_code ec;
    std::filesystem::remove(*p.downloaded, ec);
    p.downloaded.reset();
  }
}

json progress_json(const download_event& e) {
  switch (e.what) {
    case download_event::kind::started: {
      json data = json::object();
      // The key is left out when the server announced no usable size, and the page then gets an
      // empty `data` object.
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

// Earlier results go first, so after a failed or empty check there is nothing left to download or
// install. The answer is null when nothing newer exists, and otherwise a check_answer that holds
// either the release or the reason updates are unavailable.
result<json> do_check(pending_state& p, const updater_settings& s) {
  forget_download(p);
  p.offered.reset();
  // Nothing to offer that could be installed: the page says why instead of
  // offering "Install update" and failing then.
  if (auto why = updates_unavailable(s)) {
    return common::to_json_value(check_answer{.available = false, .unavailable = std::string(why->message)});
  }
  auto r = check_release(s);
  if (!r) return fail(r.error());
  if (!*r) return json(nullptr);
  p.offered = **r;
  const auto& rel = **r;
  auto unless_empty = [](const std::string& t) { return t.empty() ? std::nullopt : std::optional<std::string>(t); };
  return common::to_json_value(check_answer{.available = true,
                                            .current_version = s.current_version,
                                            .version = rel.version,
                                            .date = unless_empty(rel.date),
                                            .body = unless_empty(rel.notes)});
}

result<json> do_download(pending_state& p, const updater_settings& s, const std::string& label) {
  if (!p.offered) return fail("updater", "Check for an update before downloading it.");
  forget_download(p);
  // The callback runs on this thread while download_release is working, so holding `label` by
  // reference is fine. A progress event that cannot be delivered does not stop the download.
  auto file = download_release(s, *p.offered, [&label](const download_event& e) {
    (void)bridge::emit_event_to(label, "updater-download-progress", progress_json(e));
  });
  if (!file) return fail(file.error());
  p.downloaded = *file;
  return json(nullptr);
}

result<json> do_install(pending_state& p, const updater_settings& s) {
  if (!p.downloaded) return fail("updater", std::string(k_not_downloaded_text));
  // Tested before the path is taken, so a refusal here keeps the download and the page can repeat
  // the step once the install is marked as begun.
  if (!activity::update_installing()) return fail("updater", std::string(k_not_installing_text));
  auto file = *p.downloaded;
  // Cleared before the attempt because install_download uses the file up either way: it is renamed
  // over the program or, on failure, removed.
  p.downloaded.reset();
  if (auto r = install_download(file, s.program); !r) return fail(r.error());
  p.offered.reset();
  return json(nullptr);
}

}  // namespace

// The pool has a single worker, so steps run one after another and the release fields need no
// lock.
update_runner::update_runner() : state_(std::make_shared<state>()), pool_(std::make_unique<bridge::worker_pool>(1)) {}

update_runner::~update_runner() { (void)stop(std::chrono::milliseconds(0)); }

void update_runner::set_settings_for_testing(updater_settings s) {
  std::lock_guard lock(state_->settings_mutex);
  state_->settings = std::move(s);
}

std::size_t update_runner::stop(std::chrono::milliseconds grace) { return pool_->stop(grace); }

void update_runner::run(const std::string& label, std::string_view op, const nlohmann::json&,
                        std::function<void(result<nlohmann::json>)> done) {
  // The job runs later, when the text behind `op` may be gone, so it gets its own copy. `done` is
  // copied into the job too, which leaves it usable below if the post is refused.
  std::string what(op);
  bool posted = pool_->post([p = state_, label, what, done](bool run) {
    if (!run) return done(fail("updater", "Quillbrook is closing."));
    // Copies the settings and releases the lock before the step starts, so a long download does
    // not block the setter. A change takes effect from the next job.
    const auto s = [&p] {
      std::lock_guard lock(p->settings_mutex);
      return p->settings ? *p->settings : process_settings();
    }();
    // Stays the answer when no name below matches.
    result<json> answer = fail("updater", fmt::format("updater {} is not available", what));
    if (what == "check") answer = do_check(*p, s);
    else if (what == "download") answer = do_download(*p, s, label);
    else if (what == "install") answer = do_install(*p, s);
    else if (what == "download_and_install") {
      answer = do_download(*p, s, label);
      // Installs only after a successful download. The install mark is tested in do_install, so
      // here it must be set by the time the download ends.
      if (answer) answer = do_install(*p, s);
    }
    if (!answer) common::log_line(fmt::format("[updater] {} failed: {}", what, answer.error().message));
    done(std::move(answer));
  });
  if (!posted) done(fail("updater", "Quillbrook is closing."));
}

}  // namespace qbk::updater
