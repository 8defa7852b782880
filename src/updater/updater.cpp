#include "updater/updater.hpp"

#include <algorithm>
#include <cctype>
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

// The tag of the downloads beside the program (platform::sibling_file).
constexpr std::string_view download_tag = "update";

// The version a release's trusted comment names: "quillbrook 2.8.0",
// possibly followed by more words.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view product = "quillbrook ";
  if (!comment.starts_with(product)) return std::nullopt;
  comment.remove_prefix(product.size());
  comment = comment.substr(0, comment.find_first_of(" \t"));
  if (comment.empty()) return std::nullopt;
  return comment;
}

// The signature's trusted comment holds with the key and names the version
// on offer. Minisign signs the comment along with the file, so a release
// signed for 2.7.0 cannot be offered as 2.7.5 to get round the version check.
result<void> check_signed_for(const updater_settings& s, const release& r) {
  if (s.public_key.empty()) return fail("updater", std::string(k_no_key_text));
  auto key = parse_public_key_setting(s.public_key);
  if (!key) return fail(key.error());
  auto sig = parse_signature(r.signature);
  if (!sig) return fail(sig.error());
  result<void> ok = verify_trusted_comment(*key, *sig);
  if (ok) {
    const auto named = signed_version(sig->trusted_comment);
    const auto order = named ? compare_versions(*named, r.version) : result<int>(0);
    if (!named || !order) {
      ok = fail("updater", fmt::format("This update's signature does not name the version on offer ({}), so it "
                                       "was refused.",
                                       r.version));
    } else if (*order != 0) {
      ok = fail("updater", fmt::format("This update is signed as Quillbrook {}, not as the {} on offer, so it was "
                                       "refused.",
                                       *named, r.version));
    }
  }
  if (!ok) common::log_line(fmt::format("[updater] release {} refused: {}", r.version, ok.error().message));
  return ok;
}

}  // namespace

std::optional<unavailable_reason> updates_unavailable(const updater_settings& s) {
  if (s.public_key.empty()) return unavailable_reason{k_no_key_text, k_no_key_line};
  // /usr belongs to the package manager (/usr/local to the administrator):
  // a program there is replaced by its package, even where root could write it.
  const std::string program = s.program.lexically_normal().string();
  const bool package_managed = program.starts_with("/usr/") && !program.starts_with("/usr/local/");
  if (!s.program.empty() && (package_managed || !s.program_folder_writable))
    return unavailable_reason{k_package_text, k_package_line};
  return std::nullopt;
}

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
  if (auto exe = platform::executable_path()) {
    s.program = *exe;
    s.program_folder_writable = platform::can_write_folder(exe->parent_path());
  }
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
  auto offer = read_manifest(reply->body, s.current_version);
  if (!offer || !*offer) return offer;
  if (auto signed_for = check_signed_for(s, **offer); !signed_for) return fail(signed_for.error());
  return offer;
}

result<std::filesystem::path> download_release(const updater_settings& s, const release& r,
                                               const std::function<void(const download_event&)>& on_event) {
  if (auto why = updates_unavailable(s)) return fail("updater", std::string(why->message));
  auto key = parse_public_key_setting(s.public_key);
  if (!key) return fail(key.error());
  auto sig = parse_signature(r.signature);
  if (!sig) return fail(sig.error());
  if (auto signed_for = check_signed_for(s, r); !signed_for) return fail(signed_for.error());
  if (s.program.empty()) return fail("updater", "The installed program could not be found.");

  auto file = platform::sibling_file::create(s.program, download_tag);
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
  bool too_large = false;
  std::uint64_t received = 0;
  platform::http_stream_handlers h;
  h.on_head = [&](const platform::http_stream_head& head) {
    status = head.status;
    if (status < 200 || status >= 300) return platform::stream_step::stop;
    download_event ev;
    if (auto len = head.header("Content-Length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
      if (ec == std::errc() && end == len->data() + len->size()) ev.content_length = n;
      // An announced size over the cap (or beyond counting) ends it before any byte.
      if (ec == std::errc::result_out_of_range || (ev.content_length && n > k_max_update_bytes)) {
        too_large = true;
        return platform::stream_step::stop;
      }
    }
    if (on_event) on_event(ev);
    return platform::stream_step::next;
  };
  h.on_data = [&](std::string_view piece) {
    // Without a size announced (or with a false one) the count decides.
    received += piece.size();
    if (received > k_max_update_bytes) {
      too_large = true;
      return platform::stream_step::stop;
    }
    if (auto w = file->write(piece); !w) {
      write_failure = w.error();
      return platform::stream_step::stop;
    }
    if (on_event) on_event(download_event{download_event::kind::progress, std::nullopt, piece.size()});
    return platform::stream_step::next;
  };
  auto got = platform::http_stream(req, h);
  if (too_large) {
    common::log_line(fmt::format("[updater] download of {} refused: over {} bytes", r.version, k_max_update_bytes));
    return fail("updater", std::string(k_too_large_text));
  }
  if (write_failure) return fail("updater", fmt::format("The update could not be saved: {}", write_failure->message));
  if (status != 0 && (status < 200 || status >= 300)) {
    return fail("updater", fmt::format("The update download answered with status {}.", status));
  }
  if (!got) return fail("updater", fmt::format("The update download failed: {}", got.error().message));
  // Checked while it is still the owner's private file: nothing unverified
  // is ever executable beside the program.
  if (auto ok = verify_file(*key, *sig, file->path()); !ok) {
    common::log_line(fmt::format("[updater] download of {} refused: {}", r.version, ok.error().message));
    return fail(ok.error());  // the file goes with `file`
  }
  auto mode = platform::file_mode(s.program);
  if (auto done = file->finish(mode ? *mode : 0755); !done) {
    return fail("updater", fmt::format("The update could not be saved: {}", done.error().message));
  }
  if (on_event) on_event(download_event{download_event::kind::finished, std::nullopt, 0});
  file->keep();
  return file->path();
}

void remove_stale_downloads(const std::filesystem::path& program) {
  // mkostemp's six letters and digits after the tag.
  const std::string prefix = "." + program.filename().string() + "." + std::string(download_tag) + "-";
  auto ours = [&](const std::string& name) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(program.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code type_ec;
    if (!ours(name) || it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) {
      common::log_line(fmt::format("[updater] removed {}, a download an earlier run left", name));
    }
  }
}

namespace {
// process-wide: the installed program to start once this process has exited,
// set by the install and read at the very end of main.
std::mutex relaunch_mutex;
// process-wide: guarded by relaunch_mutex (above).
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
