/*
 * Builds the address of the release check and decides from the JSON answer whether there is a
 * release to offer. expand_endpoint fills the placeholders before the request. read_manifest takes
 * the answer, lets compare_versions rank its version against the running one, and reads the
 * remaining fields only if it is newer. Unusable input comes back as a failed result, while an
 * empty optional means that nothing newer is on offer. The functions share no state, and the
 * signature is handed on as unparsed text.
 */
#include "updater/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qbk::updater {
namespace {

// Letters, digits and the four marks that URLs leave unreserved stay; other bytes become % and two
// hex digits. "2.8.0+5" turns into "2.8.0%2B5", so the plus cannot be read as a space in a query.
std::string percent_encode(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Replaces every occurrence of `needle`, ASCII case-insensitively.
void replace_all(std::string& s, std::string_view needle, std::string_view value) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i + needle.size() <= s.size();) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = lower(s[i + k]) == lower(needle[k]);
    if (same) {
      s.replace(i, needle.size(), value);
      // Steps over the inserted text: a value that contains the needle would otherwise be replaced
      // again without end.
      i += value.size();
    } else {
      ++i;
    }
  }
}

struct version_parts {
  std::vector<unsigned long> core;
  std::vector<std::string> pre;
};

// Gives nullopt unless the core has exactly three numbers, so "2.8" is refused. "v2.8.0-beta.2+x"
// yields core 2, 8, 0 and pre "beta", "2".
std::optional<version_parts> parse_version(std::string_view v) {
  if (v.starts_with('v') || v.starts_with('V')) v.remove_prefix(1);
  // Has to come before the search for the dash, because metadata may contain one: "2.8.0+a-b" is
  // no pre-release.
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);  // build metadata
  version_parts p;
  std::string_view pre;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  while (true) {
    auto dot = v.find('.');
    auto part = v.substr(0, dot);
    unsigned long n = 0;
    // For an unsigned type from_chars accepts no sign or leading space, and it reports overflow
    // through `ec`. Comparing `end` refuses trailing text, as in "8x".
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    p.core.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (p.core.size() != 3) return std::nullopt;
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    p.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return p;
}

bool numeric(const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); }

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    // Without leading zeros, which semantic versioning forbids here, more digits mean a larger
    // number. So "11" ranks above "2" with no conversion that could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch) {
  std::string url(endpoint);
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", percent_encode(current_version)},
      {"target", percent_encode(target)},
      {"arch", percent_encode(arch)},
  };
  for (const auto& [name, value] : values) {
    // A doubled brace in a format string prints one brace, so this searches for "{{target}}" and
    // the like.
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return url;
}

result<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version(a), pb = parse_version(b);
  if (!pa) return fail("updater", fmt::format("\"{}\" is not a version", a));
  if (!pb) return fail("updater", fmt::format("\"{}\" is not a version", b));
  for (std::size_t i = 0; i < 3; ++i) {
    if (pa->core[i] != pb->core[i]) return pa->core[i] < pb->core[i] ? -1 : 1;
  }
  // The cores are equal here. An empty `pre` marks the finished release, which ranks above its
  // pre-releases: 2.8.0-beta is older than 2.8.0.
  if (pa->pre.empty() || pb->pre.empty()) {
    if (pa->pre.empty() == pb->pre.empty()) return 0;
    return pa->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(pa->pre.size(), pb->pre.size()); ++i) {
    if (int c = compare_identifiers(pa->pre[i], pb->pre[i]); c != 0) return c;
  }
  if (pa->pre.size() == pb->pre.size()) return 0;
  // With all shared identifiers equal the longer list is newer, so 2.8.0-beta.1 follows
  // 2.8.0-beta.
  return pa->pre.size() < pb->pre.size() ? -1 : 1;
}

result<std::optional<release>> read_manifest(std::string_view body, std::string_view current_version,
                                             std::string_view platform) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("updater", "The update service's answer is not a release manifest.");
  // Tells two cases apart: a missing or null key gives an empty string, a value of another type
  // gives nullopt. That makes `notes` and `pub_date` optional but never numbers or objects.
  auto text = [&doc](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  if (!version || version->empty()) return fail("updater", "The release manifest has no `version`.");
  auto newer = compare_versions(*version, current_version);
  if (!newer) return fail("updater", fmt::format("The release manifest's version {}.", newer.error().message));
  // Returns before the platform lookup, so a manifest that offers nothing newer is no error even
  // when it lacks an entry for this platform.
  if (*newer <= 0) return std::optional<release>();

  auto notes = text("notes");
  auto date = text("pub_date");
  if (!notes || !date) return fail("updater", "The release manifest's `notes` and `pub_date` must be text.");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return fail("updater", fmt::format("the platform {} was not found in the response `platforms` object", platform));
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return fail("updater", fmt::format("the platform {} was not found in the response `platforms` object", platform));
  }
  // `contains` must precede each [] because [] on a mutable json object would insert a missing key
  // as null.
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string() || (*entry)["url"].get_ref<const std::string&>().empty() ||
      (*entry)["signature"].get_ref<const std::string&>().empty()) {
    return fail("updater", fmt::format("The release manifest's entry for {} needs a `url` and a `signature`.", platform));
  }
  release r;
  r.version = *version;
  // The comparison accepts a leading "v", but the release carries the bare number: "v2.8.0" is
  // stored as "2.8.0".
  if (r.version.starts_with('v') || r.version.starts_with('V')) r.version.erase(0, 1);
  r.notes = *notes;
  r.date = *date;
  r.url = (*entry)["url"].get<std::string>();
  r.signature = (*entry)["signature"].get<std::string>();
  return std::optional<release>(std::move(r));
}

}  // namespace qbk::updater
