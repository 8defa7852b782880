#include "updater/updater.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "common/log.hpp"
#include "bridge/events.hpp"
#include "bridge/worker_pool.hpp"
#include "platform/http_stream.hpp"
#include "platform/sibling_file.hpp"
#include "platform/web_shell.hpp"
#include "qbk_version.hpp"
#include "backend/client.hpp"
#include "backend/endpoints.hpp"
#include "activity/update_guard.hpp"
#include "updater/minisign.hpp"

#ifndef QBK_UPDATER_PUBKEY
#define QBK_UPDATER_PUBKEY ""
#endif

namespace qbk::updater {
namespace {

using nlohmann::json;

constexpr std::string_view endpoint_path =
    "/api/version?current_version={{current_version}}&target={{target}}&arch={{arch}}";

std::string host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

std::string service_failure(const error& e) {
  return fmt::format("The update service could not be reached: {}", e.message);
}

}  // namespace

updater_settings process_settings() {
  updater_settings s;
  const auto& e = backend::endpoint_settings();
  s.endpoint = e.backend_url + std::string(endpoint_path);
  s.public_key = QBK_UPDATER_PUBKEY;
  if (const char* key = std::getenv("QUILLBROOK_UPDATER_PUBKEY"); key && *key) {
    // A key from outside the build is only trusted for a local update service.
    if (backend::is_loopback_host(host_of(e.backend_url))) s.public_key = key;
    else common::log_line("[updater] QUILLBROOK_UPDATER_PUBKEY ignored: the backend is not a loopback address");
  }
  s.current_version = QBK_VERSION;
  if (auto exe = platform::executable_path()) s.program = *exe;
  return s;
}

result<std::optional<release>> check_release(const updater_settings& s) {
  // The endpoint is a whole URL of the update service (the backend's own in
  // the app); it takes no sign-in, and a 401 is one more status it answered.
  backend::request req;
  req.method = "GET";
  req.headers.emplace_back("Accept", "application/json");
  req.total_timeout = std::chrono::seconds(30);
  req.session_expiry = false;
  auto reply = backend::send(expand_endpoint(s.endpoint, s.current_version, platform_target, platform_arch),
                             std::move(req));
  if (!reply) return fail("updater", service_failure(reply.error()));
  if (reply->status == 204) return std::optional<release>();
  if (reply->status < 200 || reply->status >= 300) {
    return fail("updater", fmt::format("The update service answered with status {}.", reply->status));
  }
  return read_manifest(reply->body, s.current_version);
}

result<std::filesystem::path> download_release(const updater_settings& s, const release& r,
                                               const std::function<void(const download_event&)>& on_event) {
  if (s.public_key.empty()) return fail("updater", std::string(k_no_key_text));
  auto key = parse_public_key_setting(s.public_key);
  if (!key) return fail(key.error());
  auto sig = parse_signature(r.signature);
  if (!sig) return fail(sig.error());
  if (s.program.empty()) return fail("updater", "The installed program could not be found.");

  auto file = platform::sibling_file::create(s.program, "update");
  if (!file) {
    return fail("updater", fmt::format("Quillbrook cannot write to its installation folder {} ({}).",
                                       s.program.parent_path().string(), file.error().message));
  }
  platform::http_stream_request req;
  req.request.method = "GET";
  req.request.url = r.url;
  req.request.total_timeout = std::chrono::milliseconds(0);
  req.idle_timeout = std::chrono::seconds(60);
  long status = 0;
  std::optional<error> write_failure;
  platform::http_stream_handlers h;
  h.on_head = [&](const platform::http_stream_head& head) {
    status = head.status;
    if (status < 200 || status >= 300) return platform::stream_step::stop;
    download_event ev;
    if (auto len = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc() && end == len->data() + len->size()) ev.content_length = n;
    }
    if (on_event) on_event(ev);
    return platform::stream_step::next;
  };
  h.on_data = [&](std::string_view piece) {
    if (auto w = file->write(piece); !w) {
      write_failure = w.error();
      return platform::stream_step::stop;
    }
    if (on_event) on_event(download_event{download_event::kind::progress, std::nullopt, piece.size()});
    return platform::stream_step::next;
  };
  auto got = platform::http_stream(req, h);
  if (write_failure) return fail("updater", fmt::format("The update could not be saved: {}", write_failure->message));
  if (status != 0 && (status < 200 || status >= 300)) {
    return fail("updater", fmt::format("The update download answered with status {}.", status));
  }
  if (!got) return fail("updater", fmt::format("The update download failed: {}", got.error().message));
  auto mode = platform::file_mode(s.program);
  if (auto done = file->finish(mode ? *mode : 0755); !done) {
    return fail("updater", fmt::format("The update could not be saved: {}", done.error().message));
  }
  if (auto ok = verify_file(*key, *sig, file->path()); !ok) {
    common::log_line(fmt::format("[updater] download of {} refused: {}", r.version, ok.error().message));
    return fail(ok.error());  // the file goes with `file`
  }
  if (on_event) on_event(download_event{download_event::kind::finished, std::nullopt, 0});
  file->keep();
  return file->path();
}

namespace {
std::mutex relaunch_mutex;
std::optional<std::filesystem::path> relaunch_path;
}  // namespace

result<void> install_download(const std::filesystem::path& download, const std::filesystem::path& program) {
  // The download was made beside the program, so the rename never crosses a
  // file system and the switch is atomic.
  if (auto r = platform::rename_and_sync(download, program); !r) {
    std::error_code ec;
    std::filesystem::remove(download, ec);
    return fail("updater", fmt::format("The update could not replace {}: {}", program.string(), r.error().message), "",
                r.error().code);
  }
  {
    std::lock_guard lock(relaunch_mutex);
    relaunch_path = program;
  }
  common::log_line(fmt::format("[updater] installed over {}", program.string()));
  return {};
}

std::optional<std::filesystem::path> relaunch_program() {
  std::lock_guard lock(relaunch_mutex);
  return relaunch_path;
}

}  // namespace qbk::updater
