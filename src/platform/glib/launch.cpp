/*
 * Opens a file with the desktop's default application by turning its path into a URI for GIO.
 */
#include "platform/launch.hpp"

#include <gio/gio.h>

namespace qbk::platform {
namespace {

// Copies text and code, then frees the error; the caller must not use it afterwards.
qbk::unexpected_error glib_fail(GError* err, const std::string& where) {
  std::string message = err != nullptr ? err->message : "unknown error";
  long code = err != nullptr ? err->code : 0;
  if (err != nullptr) g_error_free(err);
  return fail("glib", std::move(message), where, code);
}

}  // namespace

result<void> open_with_default_app(const std::filesystem::path& file) {
  GError* err = nullptr;
  // Needs an absolute path; a relative one fails here.
  g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, &err);
  if (uri == nullptr) return glib_fail(err, file.string());
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) return glib_fail(err, file.string());
  return {};
}

}  // namespace qbk::platform
