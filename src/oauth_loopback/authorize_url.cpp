/*
 * Parses an absolute URL into its parts, normalizes them, and accepts it as a sign-in address only
 * if scheme, host, path and userinfo pass. Parsing peels the text from the outside in: scheme,
 * fragment, query, authority, then path segments, and each step relies on the earlier ones having
 * removed their delimiters. The checks compare normalized parts, and the accepted answer is built
 * from those same parts by the serializer. Nothing is kept between calls.
 */
#include "oauth_loopback/authorize_url.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace qbk::oauth_loopback {
namespace {

constexpr std::string_view authorize_path = "/auth/v1/authorize";

// These schemes get browser-style leniency in the parser: backslashes count as slashes, and any
// number of slashes may precede the authority.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes from 0x80 up.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, without rescanning: "%6F" gives 6 * 16 + 15 = 111, "o", while "%2541" gives "%41".
// A malformed escape passes through unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Characters a browser would percent-encode in that part; the rest pass.
std::string encode_set(std::string_view s, std::string_view extra) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" is in none of the sets passed in, so existing escapes are kept and not encoded twice; a
    // space becomes "%20".
    if (c <= 0x20 || c >= 0x7f || extra.find(ch) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The escaped spelling has to count as a dot too, since path segments are compared without being
// decoded first.
bool is_single_dot(std::string_view seg) { return seg == "." || lower(seg) == "%2e"; }
bool is_double_dot(std::string_view seg) {
  const std::string l = lower(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

result<std::string> parse_host(std::string_view raw, bool special) {
  if (raw.empty()) {
    if (special) return fail("url", "empty host");
    return std::string();
  }
  if (raw.front() == '[') {
    if (raw.back() != ']' || raw.size() < 3) return fail("url", "invalid IPv6 address");
    for (char c : raw.substr(1, raw.size() - 2)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return fail("url", "invalid IPv6 address");
      }
    }
    return lower(raw);
  }
  // Decoding comes before the character check so that an escaped delimiter is caught: "%2F" turns
  // into "/" and is refused. A "%" left over from a malformed or double escape is refused as well.
  const std::string decoded = percent_decode(raw);
  if (decoded.empty()) return fail("url", "empty host");
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    // Names that need IDNA are left out of this narrow reader.
    if (c >= 0x80) return fail("url", "invalid international domain name");
    if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) {
      return fail("url", "invalid domain character");
    }
  }
  return lower(decoded);
}

}  // namespace

std::string parsed_url::serialize() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    // A password without a user name still needs the "@", giving ":pw@host".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  // An empty query differs from an absent one: "/a?" keeps its "?" when written out, and the same
  // goes for "#".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

result<parsed_url> parse_absolute_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // inside are removed, as a browser does.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string s;
  for (char c : text.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }

  parsed_url u;
  std::size_t colon = 0;
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return fail("url", "relative URL without a base");
  while (colon < s.size() && (std::isalnum(static_cast<unsigned char>(s[colon])) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return fail("url", "relative URL without a base");
  u.scheme = lower(std::string_view(s).substr(0, colon));
  const bool special = is_special(u.scheme);
  std::string rest = s.substr(colon + 1);
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  // Fragment and query come off first; they are not part of the path.
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    // The fragment goes before the query so that a "?" after "#" stays in it: "/a#b?c" has the
    // fragment "b?c" and no query.
    u.fragment = encode_set(std::string_view(rest).substr(hash + 1), "\"<>`");
    rest.resize(hash);
  }
  if (auto q = rest.find('?'); q != std::string::npos) {
    u.query = encode_set(std::string_view(rest).substr(q + 1), special ? "\"#<>'" : "\"#<>");
    rest.resize(q);
  }

  std::string_view after(rest);
  bool authority = false;
  if (special) {
    // Any number of slashes before the authority, as browsers allow.
    while (!after.empty() && after.front() == '/') after.remove_prefix(1);
    authority = true;
  } else if (after.substr(0, 2) == "//") {
    after.remove_prefix(2);
    authority = true;
  }
  u.has_authority = authority;
  if (authority) {
    const std::size_t end = std::min(after.find('/'), after.size());
    std::string_view auth = after.substr(0, end);
    after.remove_prefix(end);
    // The last "@" ends the userinfo: "a@b@h" has host "h" and user name "a%40b".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      std::string_view info = auth.substr(0, at);
      auth.remove_prefix(at + 1);
      // The first ":" splits name from password, so a password may contain more of them. Without
      // one, npos makes the whole text the user name.
      const std::size_t c = info.find(':');
      u.username = encode_set(info.substr(0, c), "\"#<>?`{}/:;=@[\\]^|");
      if (c != std::string_view::npos) u.password = encode_set(info.substr(c + 1), "\"#<>?`{}/:;=@[\\]^|");
    }
    std::string_view host_text = auth;
    // A "]" after the last ":" means that colon belongs to an IPv6 address: "[::1]" has no port,
    // "[::1]:8080" has one.
    if (auto pc = auth.rfind(':'); pc != std::string_view::npos && auth.find(']', pc) == std::string_view::npos) {
      host_text = auth.substr(0, pc);
      std::string_view digits = auth.substr(pc + 1);
      if (!digits.empty()) {
        unsigned long value = 0;
        for (char c : digits) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return fail("url", "invalid port number");
          value = value * 10 + static_cast<unsigned long>(c - '0');
          // Testing after each digit keeps value from overflowing on a long run of digits, while
          // leading zeros stay allowed.
          if (value > 65535) return fail("url", "invalid port number");
        }
        // A scheme without a default yields nullopt, which differs from any value, so its port is
        // kept. For https, 443 is dropped and 8443 stays.
        if (default_port(u.scheme) != static_cast<std::uint16_t>(value)) u.port = static_cast<std::uint16_t>(value);
      }
    }
    auto host = parse_host(host_text, special && u.scheme != "file");
    if (!host) return fail(host.error());
    u.host = *host;
  }

  if (!special && !authority) {
    u.path = encode_set(after, "");  // an opaque path, kept as written
    return u;
  }
  // Path segments, with "." and ".." (also %2e) resolved.
  std::vector<std::string> segments;
  std::string_view p = after;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  bool trailing_dir = false;
  // For "/a/../b/." the loop pushes "a", pops it, pushes "b", and the final "." sets trailing_dir,
  // giving "/b/". A ".." with nothing left to pop is ignored, so the path cannot climb above the
  // root. A closing slash yields an empty last segment, which keeps "/a/" as it is.
  while (true) {
    const std::size_t slash = std::min(p.find('/'), p.size());
    std::string_view seg = p.substr(0, slash);
    const bool last = slash >= p.size();
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      trailing_dir = last;
    } else if (is_single_dot(seg)) {
      trailing_dir = last;
    } else {
      segments.push_back(encode_set(seg, "\"#<>?`{}"));
      trailing_dir = false;
    }
    if (last) break;
    p.remove_prefix(slash + 1);
  }
  if (after.empty() && special) segments.assign(1, "");
  for (const auto& seg : segments) u.path += "/" + seg;
  if (trailing_dir) u.path += "/";
  if (u.path.empty() && special) u.path = "/";
  return u;
}

// The checks run in order and the first failure decides the message: parsing, scheme, host, path,
// then userinfo.
result<std::string> check_authorize_url(std::string_view text, std::string_view auth_host, bool allow_http) {
  auto url = parse_absolute_url(text);
  if (!url) return fail("oauth", "invalid url: " + url.error().message);
  if (url->scheme != "https" && !(allow_http && url->scheme == "http")) {
    return fail("oauth", "oauth url must be https: " + url->scheme);
  }
  // An exact match against a lower-cased host, so auth_host must be lower case itself. An http or
  // https URL never parses with an empty host, so an empty auth_host refuses everything.
  if (url->host != auth_host) {
    return fail("oauth", fmt::format("oauth url must be on {}, got: {}", auth_host, url->host));
  }
  // Dot segments are already resolved, so "/x/../auth/v1/authorize" matches. Other escapes are not
  // decoded and a closing slash counts, so "/%61uth/v1/authorize" and "/auth/v1/authorize/" are
  // refused.
  if (url->path != authorize_path) {
    return fail("oauth", fmt::format("oauth url must target {}, got: {}", authorize_path, url->path));
  }
  // A user name in front of the host is how a link hides its real target.
  if (!url->username.empty() || !url->password.empty()) {
    return fail("oauth", "oauth url must not carry a user name or password");
  }
  return url->serialize();
}

}  // namespace qbk::oauth_loopback
