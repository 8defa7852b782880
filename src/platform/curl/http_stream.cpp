/*
 * Runs one HTTP request and hands the reply to the caller's handlers while it arrives: the head
 * once, then the body as raw chunks or as lines. curl_easy_perform drives this on the calling
 * thread, and its callbacks share one stream_state. A callback that ends the transfer first
 * records why, because curl would report just a generic write or abort error. http_stream
 * therefore looks at that reason before curl's own code, and afterwards delivers a last line that
 * came without an LF.
 */
#include "platform/http_stream.hpp"

#include <curl/curl.h>

#include <chrono>

#include "platform/curl/request_rules.hpp"

namespace qbk::platform {
namespace {

enum class end_reason { none, stopped, too_large, idle };

// http_stream fills this by position, so the order of the fields matters. It holds a reference to
// the handlers and must stay in place until curl_easy_perform returns.
struct stream_state {
  const http_stream_handlers& handlers;
  std::size_t max_line_bytes;
  CURL* easy = nullptr;
  http_stream_head head;
  bool head_delivered = false;
  std::string pending;  // the start of a line whose LF has not arrived yet
  end_reason reason = end_reason::none;
  std::chrono::milliseconds idle_limit{0};
  // Starts at construction, so the idle limit also covers connecting and waiting for the first
  // header.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool as_lines = false;  // the body goes to on_line, else to on_data (set with the head)
};

// curl calls this often while bytes flow and about once a second while none
// do. Its own low-speed check averages over several seconds, so a stream
// that sent a few bytes would take that long to be seen idle.
int on_progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& st = *static_cast<stream_state*>(userdata);
  // With a limit of 5000 ms, a gap of 4999 ms goes on and one of 5000 ms ends the transfer, at the
  // next call after it is reached.
  if (std::chrono::steady_clock::now() - st.last_byte < st.idle_limit) return 0;
  st.reason = end_reason::idle;
  return 1;
}

std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// Safe to call again: the flag is set before on_head runs, so the handler sees one head whichever
// of on_header, on_body or http_stream gets here first.
bool deliver_head(stream_state& st) {
  if (st.head_delivered) return true;
  st.head_delivered = true;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &st.head.status);
  if (st.handlers.on_head && st.handlers.on_head(st.head) == stream_step::stop) {
    st.reason = end_reason::stopped;
    return false;
  }
  // Raw chunks need on_data, so on_body may call it unchecked when as_lines is false. With both
  // handlers set, lines are used just when body_as_lines says so.
  st.as_lines = !st.handlers.on_data ||
                (st.handlers.on_line && st.handlers.body_as_lines && st.handlers.body_as_lines(st.head));
  return true;
}

bool deliver_line(stream_state& st, std::string_view line) {
  if (st.handlers.on_line && st.handlers.on_line(line) == stream_step::stop) {
    st.reason = end_reason::stopped;
    return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& st = *static_cast<stream_state*>(userdata);
  const std::size_t n = size * count;
  st.last_byte = std::chrono::steady_clock::now();
  const std::string_view line(data, n);
  // Trailers after a chunked body come through here too: the head is fixed.
  if (st.head_delivered) return n;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply's headers are not the final ones.
    st.head.headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
    // Returning 0 for a line that is not empty makes curl stop the transfer. A 1xx block falls
    // through, and the next status line clears its headers.
    if (status >= 200 && !deliver_head(st)) return 0;
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    st.head.headers.emplace_back(trim_blanks(line.substr(0, colon)), trim_blanks(line.substr(colon + 1)));
  }
  return n;
}

// Chunks end anywhere, not at line ends. For "ab" followed by "c\nde\n", the first waits in
// pending, then "abc\n" is delivered from there and "de\n" straight from curl's buffer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& st = *static_cast<stream_state*>(userdata);
  const std::size_t n = size * count;
  st.last_byte = std::chrono::steady_clock::now();
  if (!deliver_head(st)) return 0;
  if (!st.as_lines) {
    if (st.handlers.on_data(std::string_view(data, n)) == stream_step::stop) {
      st.reason = end_reason::stopped;
      return 0;
    }
    return n;
  }
  std::string_view rest(data, n);
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      // Checked before appending, so pending never outgrows the cap even if no LF ever comes. With
      // a cap of 8 and 5 bytes pending, 3 more fit and 4 end the transfer.
      if (st.pending.size() + rest.size() > st.max_line_bytes) {
        st.reason = end_reason::too_large;
        return 0;
      }
      st.pending.append(rest);
      break;
    }
    const std::string_view piece = rest.substr(0, lf + 1);
    rest.remove_prefix(lf + 1);
    if (st.pending.size() + piece.size() > st.max_line_bytes) {
      st.reason = end_reason::too_large;
      return 0;
    }
    bool go_on;
    if (st.pending.empty()) {
      go_on = deliver_line(st, piece);
    } else {
      st.pending.append(piece);
      // The handler gets a view into pending, which is cleared right after, so the view is good
      // just during the call.
      go_on = deliver_line(st, st.pending);
      st.pending.clear();
    }
    if (!go_on) return 0;
  }
  return n;
}

}  // namespace

// Ignores ASCII case whatever the locale, and the first match wins. A header with an empty value
// gives an empty string, an absent one nullopt.
std::optional<std::string> http_stream_head::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      same = lower(k[i]) == lower(name[i]);
    }
    if (same) return v;
  }
  return std::nullopt;
}

result<http_stream_head> http_stream(const http_stream_request& req, const http_stream_handlers& handlers) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto prepared = curl_rules::prepare(req.request, errbuf);
  if (!prepared) return fail(prepared.error());
  CURL* c = prepared->easy.get();
  stream_state st{handlers, req.max_line_bytes, c, {}, false, {}, end_reason::none, req.idle_timeout};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
  // A limit of zero or less leaves the progress callback off. Otherwise NOPROGRESS must be 0, or
  // curl would not call it.
  if (req.idle_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &st);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode rc = curl_easy_perform(c);
  const std::string& url = req.request.url;
  if (st.reason == end_reason::stopped) {
    return curl_rules::http_fail(http_failure::aborted, "the reader stopped the reply", url);
  }
  if (st.reason == end_reason::too_large) {
    return curl_rules::http_fail(http_failure::too_large,
                                 "a line of the reply is longer than " + std::to_string(req.max_line_bytes) + " bytes",
                                 url);
  }
  if (st.reason == end_reason::idle) {
    return curl_rules::http_fail(http_failure::timeout,
                                 "no data for " + std::to_string(req.idle_timeout.count()) + " ms", url);
  }
  if (rc != CURLE_OK) return curl_rules::transfer_failure(rc, errbuf, url);
  if (!deliver_head(st)) return curl_rules::http_fail(http_failure::aborted, "the reader stopped the reply", url);
  // Reached just after a complete transfer: when curl fails, the unfinished line is dropped.
  if (!st.pending.empty() && !deliver_line(st, st.pending)) {
    return curl_rules::http_fail(http_failure::aborted, "the reader stopped the reply", url);
  }
  return std::move(st.head);
}

}  // namespace qbk::platform
