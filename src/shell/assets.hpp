// The embedded front-end: a constant table of Brotli-compressed files built
// into the executable (cmake/parts/assets.cmake), and how one request of the
// pages' scheme is answered from it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qbk::shell {

struct asset_entry {
  std::string_view path;  // from the front-end folder's root, with a leading "/"
  const unsigned char* data;
  std::size_t size;      // compressed
  std::size_t raw_size;  // unpacked
};

// The table compiled into this executable, sorted by path. Defined by the
// generated embedded_assets.cpp.
std::span<const asset_entry> embedded_assets();

// Looks a key up in a sorted table; nullptr when absent.
const asset_entry* find_asset(std::span<const asset_entry> table, std::string_view key);

// The key that serves `path` (the URL path, without query): one trailing "/"
// dropped, "" means "/index.html"; a missing key tries path + ".html", then
// path + "/index.html", then "/index.html".
std::string resolve_asset_key(std::string_view path, const std::function<bool(std::string_view)>& exists);

// By file extension; "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view path);

result<std::string> decompress_asset(const asset_entry& entry);

struct served_asset {
  std::string key;  // the table key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // Content-Security-Policy header, HTML pages only
};

// Answers one request: fallback rules, decompression, and for HTML the fresh
// style nonce in the page and in the policy (and a script nonce when the page
// carries its placeholder). `nonce` makes one random value per call.
result<served_asset> serve_asset(std::span<const asset_entry> table, std::string_view path, std::string_view policy,
                                 const std::function<std::string()>& nonce);

// 128 random bits, Base64: a fresh CSP nonce.
std::string random_nonce();

}  // namespace qbk::shell
