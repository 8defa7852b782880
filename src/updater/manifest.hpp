// The release check's address and answer: the endpoint's placeholders, the
// release manifest and version comparison. Pure, any thread.
//
// Manifest: {"version": "2.8.0", "notes": "…", "pub_date": "…",
//            "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
// where signature is the minisign signature file (or its Base64).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::updater {

// The platform key this build looks up in `platforms`.
inline constexpr std::string_view platform_target = "linux";
inline constexpr std::string_view platform_arch = "x86_64";
inline constexpr std::string_view platform_key = "linux-x86_64";

struct release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// Replaces "{{current_version}}", "{{target}}" and "{{arch}}" in their literal
// and percent-encoded ("%7B%7Bcurrent_version%7D%7D", either hex case) forms.
// Values are percent-encoded where they hold bytes a URL cannot carry.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch);

// -1, 0 or 1 as a is older than, equal to or newer than b (semantic
// versions, an optional leading "v", pre-releases before their release).
// Fails for text that is not a version.
result<int> compare_versions(std::string_view a, std::string_view b);

// The release on offer for `platform`, or nullopt when the manifest's version
// is not newer than `current_version`. A newer release without an entry for
// the platform fails with a text containing "response `platforms` object".
result<std::optional<release>> read_manifest(std::string_view body, std::string_view current_version,
                                             std::string_view platform = platform_key);

}  // namespace qbk::updater
