#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qbk::platform {
namespace {

// One connection cache (and DNS and TLS session cache) for the process, so
// consecutive requests to the backend reuse a warm connection.
struct shared_cache {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  shared_cache() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &shared_cache::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &shared_cache::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~shared_cache() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userdata) {
    static_cast<shared_cache*>(userdata)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* userdata) {
    static_cast<shared_cache*>(userdata)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

shared_cache& cache() {
  static shared_cache c;
  return c;
}

struct easy_deleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct url_deleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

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

unexpected_error http_fail(http_failure kind, std::string message, const std::string& url) {
  return fail("http", std::move(message), url, static_cast<long>(kind));
}

// The scheme and host of a URL, or a failure for anything we do not send.
result<void> check_url(const std::string& url) {
  std::unique_ptr<CURLU, url_deleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return http_fail(http_failure::refused_input, "invalid URL", url);
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "";
  const std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return {};
  if (s == "http" && is_loopback_host(h)) return {};
  return http_fail(http_failure::refused_input, "only https URLs are allowed (plain http only to this computer)", url);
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
  if (auto ok = check_url(req.url); !ok) return fail(ok.error());
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || !is_safe_header_text(name) || name.find(':') != std::string::npos ||
        !is_safe_header_text(value)) {
      // The value itself is never echoed: it may be a credential.
      return http_fail(http_failure::refused_input, "header " + name + " holds control characters", req.url);
    }
  }
  auto& shared = cache();
  std::unique_ptr<CURL, easy_deleter> easy(curl_easy_init());
  if (!easy) return http_fail(http_failure::other, "could not create a request handle", req.url);
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, slist_deleter> headers;
  for (const auto& [name, value] : req.headers) {
    // "Name;" is curl's spelling of a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return http_fail(http_failure::other, "out of memory", req.url);
    (void)headers.release();
    headers.reset(next);
  }
  // Large bodies would otherwise wait for "100 Continue" first.
  {
    if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
      (void)headers.release();
      headers.reset(next);
    }
  }

  reply_state reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  // A declared length over the cap is refused before any of the body comes.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_body_bytes));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.empty() ? "" : reinterpret_cast<const char*>(req.body.data()));
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return http_response{status, std::move(reply.body), true};

  if (reply.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return http_fail(http_failure::too_large, reply_too_large_text, req.url);
  }
  const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // The whole header block had arrived: the time-out struck while the
    // body was being read, so the caller gets the status and no body.
    if (reply.headers_done && status != 0) return http_response{status, std::string(), false};
    return http_fail(http_failure::timeout, text, req.url);
  }
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    return http_fail(http_failure::connect, text, req.url);
  }
  return fail("http", text, req.url, static_cast<long>(http_failure::other));
}

}  // namespace qbk::platform
