/*
 * Answers one request of the pages' scheme from a table of Brotli-compressed files. serve_asset
 * drives the rest: it turns the path into a table key by the fallback order, finds the entry,
 * unpacks it and takes the content type from the key. An HTML page then gets fresh nonces, written
 * into both the body and the policy, so the two belong together and must be sent as a pair.
 * Nothing is kept between requests: table, policy and nonce source come from the caller, and
 * failures are returned as results.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "platform/crypto.hpp"
#include "platform/compression.hpp"
#include "shell/app_config.hpp"

namespace qbk::shell {
namespace {

// Goes on behind the inserted text, so a `to` that contains `from` is not replaced again. `from`
// must not be empty: an empty string is found at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// A requested path as one short log line: a page can ask for any path, and
// a megabyte path must not become a megabyte of log. Cut at a character
// boundary, with the full length said; CR and LF shown escaped.
std::string loggable_path(std::string_view path) {
  constexpr size_t keep = 160;
  if (path.size() <= keep) return common::escape_log_text(path);
  // Steps back over UTF-8 continuation bytes (10xxxxxx). If byte 160 is the third of a character
  // that starts at 158, the cut moves to 158 and that character is left out whole.
  size_t cut = keep;
  while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes)", common::escape_log_text(path.substr(0, cut)), path.size());
}

}  // namespace

// Binary search, so the table must be sorted by path in string_view order, or keys that are
// present get missed. The result points into the table and lives only as long as its entries.
const asset_entry* find_asset(std::span<const asset_entry> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const asset_entry& e, std::string_view k) { return e.path < k; });
  if (it == table.end() || it->path != key) return nullptr;
  return &*it;
}

std::string resolve_asset_key(std::string_view path, const std::function<bool(std::string_view)>& exists) {
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) p = "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  if (exists(p)) return p;
  std::string html = p + ".html";
  if (exists(html)) return html;
  std::string dir_index = p + "/index.html";
  if (exists(dir_index)) return dir_index;
  // Returned without asking `exists`; a table that lacks this page is caught by the second lookup
  // in serve_asset.
  return "/index.html";
}

std::string_view content_type_for(std::string_view path) {
  struct row {
    std::string_view ext, type;
  };
  static constexpr std::array<row, 17> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& r : types) {
    // The length test must come first, as the subtraction below would wrap for a path shorter than
    // the extension. Only the path's letters are folded, so the rows must stay lower-case: "A.PNG"
    // matches ".png".
    if (path.size() >= r.ext.size()) {
      auto tail = path.substr(path.size() - r.ext.size());
      if (std::equal(tail.begin(), tail.end(), r.ext.begin(), r.ext.end(),
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
        return r.type;
      }
    }
  }
  return "application/octet-stream";
}

result<std::string> decompress_asset(const asset_entry& entry) {
  auto out = platform::brotli_decode(entry.data, entry.size, entry.raw_size);
  if (!out) return fail("assets", "corrupt embedded asset", std::string(entry.path));
  return std::move(*out);
}

result<served_asset> serve_asset(std::span<const asset_entry> table, std::string_view path, std::string_view policy,
                                 const std::function<std::string()>& nonce) {
  std::string key = resolve_asset_key(path, [&](std::string_view k) { return find_asset(table, k) != nullptr; });
  std::string_view asked = path;
  if (asked.ends_with('/')) asked.remove_suffix(1);
  if (!asked.empty() && key != asked) common::log_line(fmt::format("[assets] {} served by {}", loggable_path(path), key));
  const asset_entry* entry = find_asset(table, key);
  if (!entry) return fail("assets", "no page is embedded", key);
  auto body = decompress_asset(*entry);
  if (!body) return fail(body.error());

  // The type follows the key, not the path: a missing "/x.css" that falls back to "/index.html"
  // goes out as HTML, with a policy.
  served_asset out{.key = key, .content_type = std::string(content_type_for(key)), .body = std::move(*body), .csp = {}};
  if (key.ends_with(".html")) {
    std::string csp(policy);
    if (csp.find("style-src") != std::string::npos) {
      std::string n = nonce();
      replace_all(out.body, style_nonce_placeholder, n);
      csp = add_nonce(csp, "style-src", n);
    }
    // Scripts get a nonce of their own, and only if the page has the placeholder; otherwise
    // script-src stays as the caller gave it.
    if (out.body.find(script_nonce_placeholder) != std::string::npos && csp.find("script-src") != std::string::npos) {
      std::string n = nonce();
      replace_all(out.body, script_nonce_placeholder, n);
      csp = add_nonce(csp, "script-src", n);
    }
    out.csp = std::move(csp);
  }
  return out;
}

std::string random_nonce() {
  // 16 bytes: an unguessable nonce for every response.
  unsigned char raw[16];
  platform::random_bytes(raw, sizeof raw);
  // The length is passed explicitly because the raw bytes may contain zeros. 16 bytes give 22
  // Base64 digits, 24 characters with padding, none of them a quote that could end the attribute
  // or the policy's source expression.
  return common::base64_encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

}  // namespace qbk::shell
