#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <string>
#include <string_view>

#include "platform/curl/request_rules.hpp"

namespace qbk::platform {
namespace {

// What one transfer has received so far.
struct reply_state {
  std::string body;
  bool over_cap = false;
  // The header block of a final (non-1xx) reply ended with its blank line.
  // Until then a status code alone is no reply: a server that sends its
  // status line and then trickles headers has not answered.
  bool headers_done = false;
  long last_status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* st = static_cast<reply_state*>(userdata);
  const std::size_t n = size * count;
  if (n > max_reply_body_bytes - st->body.size()) {
    st->over_cap = true;
    return 0;  // anything short of n makes curl stop with CURLE_WRITE_ERROR
  }
  st->body.append(data, n);
  return n;
}

// Called once per header line, the status line and the blank line included.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* st = static_cast<reply_state*>(userdata);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first space.
    st->last_status = 0;
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        st->last_status = st->last_status * 10 + (line[i] - '0');
      }
    }
  } else if (line == "\r\n" || line == "\n") {
    // A 100 Continue block ends the same way; only a final reply counts.
    if (st->last_status >= 200) st->headers_done = true;
  }
  return size * count;
}

}  // namespace

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // Only a real 127.0.0.0/8 literal: "127.evil.example" is a DNS name.
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool is_safe_header_text(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

result<http_response> http_send(const http_request& req) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto prepared = curl_rules::prepare(req, errbuf);
  if (!prepared) return fail(prepared.error());
  CURL* c = prepared->easy.get();
  reply_state reply;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  // A declared length over the cap is refused before any of the body comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_body_bytes));

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return http_response{status, std::move(reply.body), true};
  if (reply.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return curl_rules::http_fail(http_failure::too_large, reply_too_large_text, req.url);
  }
  // The whole header block had arrived: the time-out struck while the body
  // was being read, so the caller gets the status and no body.
  if (rc == CURLE_OPERATION_TIMEDOUT && reply.headers_done && status != 0) {
    return http_response{status, std::string(), false};
  }
  return curl_rules::transfer_failure(rc, errbuf, req.url);
}

}  // namespace qbk::platform
