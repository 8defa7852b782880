// The rules every outgoing request of ours follows, shared by the whole-body
// client (http.cpp), the streamed one (http_stream.cpp) and the websocket
// client's URL check. Private to src/platform/.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/http.hpp"

namespace qbk::platform::curl_rules {

struct easy_deleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using easy_ptr = std::unique_ptr<CURL, easy_deleter>;
using slist_ptr = std::unique_ptr<curl_slist, slist_deleter>;

// A URL taken apart. port is the one written in the URL, or empty.
struct url_parts {
  std::string scheme;  // lower case
  std::string host;    // IPv6 literals keep their brackets
  std::string port;
  std::string target;  // path and query ("/" when the URL has no path)
};

// pure. Any scheme; a failure of kind refused_input for text that is not a URL.
result<url_parts> split_url(const std::string& url);

unexpected_error http_fail(http_failure kind, std::string message, const std::string& url);

// pure. https, or plain http to a loopback host; a refused_input failure otherwise.
result<void> check_http_url(const std::string& url);

// pure. Every header name and value is safe to send; the failure names the
// header but never echoes its value (it may be a credential).
result<void> check_headers(const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::string& url);

// A request handle set up with our rules: the process's connection cache,
// verified TLS, no redirects, http and https only, the time-outs, the method,
// body and headers of the request. errbuf must outlive the handle's use.
struct prepared_request {
  easy_ptr easy;
  slist_ptr headers;
};
// any thread. Checks the URL and headers first.
result<prepared_request> prepare(const http_request& request, char* errbuf);

// pure. The failure for a transfer that ended with rc; keeps curl's own text.
unexpected_error transfer_failure(CURLcode rc, const char* errbuf, const std::string& url);

}  // namespace qbk::platform::curl_rules
