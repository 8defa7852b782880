// Self-update: the release check, the signed download, the atomic install of
// the program and what the relaunch starts.
//
// The functions block and run on any thread; updater operations from pages
// run one at a time on the updater's own thread (update_runner).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/record.hpp"
#include "common/result.hpp"
#include "updater/manifest.hpp"

namespace qbk::bridge {
class worker_pool;
}

namespace qbk::updater {

inline constexpr std::string_view k_no_key_text =
    "This build has no update signing key, so it cannot install updates.";
inline constexpr std::string_view k_no_key_line = "This build cannot install updates";
inline constexpr std::string_view k_package_text =
    "Quillbrook was installed with the system's package manager: its updates come with the package, through "
    "the system's software updates.";
inline constexpr std::string_view k_package_line = "Updates come with the system's packages";
inline constexpr std::string_view k_not_installing_text =
    "The update can only be installed while the update install is marked as running.";
inline constexpr std::string_view k_not_downloaded_text = "Download the update before installing it.";

// The largest update accepted, announced or received. The program is a few
// MB; a service that offers more, by mistake or on purpose, must not fill the
// disk beside it.
inline constexpr std::uint64_t k_max_update_bytes = 64ull << 20;
inline constexpr std::string_view k_too_large_text =
    "The update is larger than the 64 MB an update of Quillbrook may be, so it was not downloaded.";

struct updater_settings {
  std::string endpoint;         // with its placeholders
  std::string public_key;       // Base64 of the minisign public key file; empty: no updates
  std::string current_version;  // "2.7.1"
  std::filesystem::path program;  // the installed executable that an install replaces
  // Whether this user may write the program's folder: a program installed
  // for the user alone can replace itself; one under /usr that the package
  // manager put there cannot.
  bool program_folder_writable = true;
};

// any thread. The process's settings: the endpoint from the backend address,
// the version and key of this build, the running executable. The key may be
// replaced through QUILLBROOK_UPDATER_PUBKEY only while the backend address
// is a loopback one (the local stand-in and tests).
updater_settings process_settings();

// Why an installation cannot take updates: `message` for the update screen,
// `tray_line` for the tray's update line.
struct unavailable_reason {
  std::string_view message;
  std::string_view tray_line;
};

// any thread; pure. Why updates cannot be installed with these settings (a
// build without a signing key; a program the package manager installed: one
// in a folder this user cannot write, or under /usr but not /usr/local), or
// nullopt when they can. The check answers this without asking the update
// service, and nothing is downloaded.
std::optional<unavailable_reason> updates_unavailable(const updater_settings& s);

// The release on offer, or nullopt when nothing newer exists. Failures: an
// unreachable or failing service, a malformed manifest, no entry for this
// platform (the text contains "response `platforms` object"), and an offer
// whose signature does not hold with the settings' key or whose trusted
// comment ("quillbrook <version>", checked with the key) names another
// version than the one offered: a signed older release offered as newer.
result<std::optional<release>> check_release(const updater_settings& s);

struct download_event {
  enum class kind { started, progress, finished } what = kind::started;
  std::optional<std::uint64_t> content_length;  // started: when announced
  std::uint64_t chunk_length = 0;               // progress
};

// Checks the release's trusted comment as check_release does, then streams
// its artifact into a temporary file beside the program (".<program>.update-
// XXXXXX", readable by the owner only; at most k_max_update_bytes, announced
// or received), checks its signature against the settings' key, and only
// then gives it the program's permission bits. Returns the verified file; an
// unsigned, wrongly signed, oversized, truncated or failed download is deleted.
result<std::filesystem::path> download_release(const updater_settings& s, const release& r,
                                               const std::function<void(const download_event&)>& on_event);

// Removes the downloads beside `program` that a crash or a quit left behind
// (partial, or verified but never installed). At start, after the single-
// instance hand-over, before anything downloads.
void remove_stale_downloads(const std::filesystem::path& program);

// Renames a verified download over the program (same folder, so atomic).
result<void> install_download(const std::filesystem::path& download, const std::filesystem::path& program);

// The program the relaunch starts: the installed path after an install (the
// running image's own path then names a deleted file), else nullopt.
std::optional<std::filesystem::path> relaunch_program();

// What a page's check answers (null when no newer release is offered): an
// offer, {available: true, current_version, version, date, body} with the
// date and the notes null when the release has none; or, where this
// installation cannot take updates, {available: false, unavailable: why}.
// A key the answer does not have is left out.
struct check_answer {
  bool available = false;
  std::optional<std::string> unavailable;
  std::optional<std::string> current_version;
  std::optional<std::string> version;
  std::optional<std::optional<std::string>> date;
  std::optional<std::optional<std::string>> body;
};

// The updater's owner: its one thread (every update step runs there, so
// steps never overlap) and the release on offer or downloaded, kept between
// the operations of any window. src/app makes the program's one and stops it
// in shut_down; tests make their own.
class update_runner {
 public:
  update_runner();
  // stop() with no grace: an operation still running is let go (it holds
  // the state it uses).
  ~update_runner();
  update_runner(const update_runner&) = delete;
  update_runner& operator=(const update_runner&) = delete;

  // ui thread. A page's "plugin:updater|<op>" (check, download, install,
  // download_and_install), run on the updater thread; `done` is called once,
  // from that thread, or at once with "Quillbrook is closing." after stop().
  // Progress goes to `label` as "updater-download-progress".
  void run(const std::string& label, std::string_view op, const nlohmann::json& args,
           std::function<void(result<nlohmann::json>)> done);

  // Exit thread (and tests). Refuses new operations, answers queued ones
  // "Quillbrook is closing.", and waits up to `grace` for the one running (a
  // check or a download on a slow network). Returns how many still run: one
  // past the grace is a thread let go.
  std::size_t stop(std::chrono::milliseconds grace);

  // Tests only: the settings every later operation uses instead of the
  // process's.
  void set_settings_for_testing(updater_settings s);

  struct state;

 private:
  std::shared_ptr<state> state_;
  // A pool of one: the one thread every update step runs on, so steps
  // never overlap.
  std::unique_ptr<bridge::worker_pool> pool_;
};

}  // namespace qbk::updater

template <>
struct qbk::common::record_spec<qbk::updater::check_answer> {
  using R = qbk::updater::check_answer;
  static constexpr std::string_view name = "UpdateCheck";
  static constexpr std::array fields{
      field<&R::available>("available", required),
      field<&R::unavailable>("unavailable", optional_key, omit_absent),
      field<&R::current_version>("current_version", optional_key, omit_absent),
      field<&R::version>("version", optional_key, omit_absent),
      field<&R::date>("date", optional_key, omit_absent),
      field<&R::body>("body", optional_key, omit_absent),
  };
};
