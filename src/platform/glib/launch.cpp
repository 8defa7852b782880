#include "platform/launch.hpp"

#include <gio/gio.h>

namespace qbk::platform {
namespace {

qbk::unexpected_error glib_fail(GError* err, const std::string& where) {
  std::string message = err != nullptr ? err->message : "unknown error";
  long code = err != nullptr ? err->code : 0;
  if (err != nullptr) g_error_free(err);
  return fail("glib", std::move(message), where, code);
}

}  // namespace

result<void> open_with_default_app(const std::filesystem::path& file) {
  GError* err = nullptr;
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, &err);
  if (uri == nullptr) return glib_fail(err, file.string());
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) return glib_fail(err, file.string());
  return {};
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  g_autofree char* found = g_find_program_in_path(std::string(name).c_str());
  if (found == nullptr) return std::nullopt;
  return std::filesystem::path(found);
}

result<void> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("spawn", "program path must be absolute");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err))
    return glib_fail(err, argv[0]);
  return {};
}

}  // namespace qbk::platform
