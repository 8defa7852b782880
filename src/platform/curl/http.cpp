#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "platform/curl/request_rules.hpp"

namespace qbk::platform {
namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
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
  std::string body;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return http_response{status, std::move(body), true};
  // The reply's status line had arrived: the time-out struck while the body
  // was being read, so the caller gets the status and no body.
  if (rc == CURLE_OPERATION_TIMEDOUT && status != 0) return http_response{status, std::string(), false};
  return curl_rules::transfer_failure(rc, errbuf, req.url);
}

}  // namespace qbk::platform
