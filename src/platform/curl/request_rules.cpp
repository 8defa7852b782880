/*
 * Turns an http_request into a curl handle ready to run, and curl's failures into errors with an
 * http_failure kind. prepare checks the URL and the headers before it creates a handle, then ties
 * that handle to the process-wide cache and sets its options. The caller adds its own callbacks,
 * runs the transfer and passes a failing code to transfer_failure.
 */
#include "platform/curl/request_rules.hpp"

#include <array>
#include <mutex>

namespace qbk::platform::curl_rules {
namespace {

// One connection cache (and DNS and TLS session cache) for the process, so
// consecutive requests to the backend reuse a warm connection.
struct shared_cache {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own constant, so work on the DNS
  // cache does not wait for the connection cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The lock functions are set before any data is shared. curl keeps `this` as their userdata, so
  // the object must not move; cache() holds it in a static.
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
    // The access kind is ignored, so readers exclude each other too. The mutex stays locked until
    // curl calls unlock for the same data.
    static_cast<shared_cache*>(userdata)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* userdata) {
    static_cast<shared_cache*>(userdata)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

// Built on the first call, once even when several threads arrive together.
shared_cache& cache() {
  static shared_cache c;
  return c;
}

struct url_deleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A missing part and a failed read both give an empty string. curl allocates the text, so it is
// copied and then freed with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

result<void> append_header(slist_ptr& list, const std::string& line, const std::string& url) {
  // Returns the head of the list, which is the old pointer unless the list was empty. The owner
  // must let go before the reset, or it would free the list just extended. On failure the old list
  // is untouched and still owned.
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return http_fail(http_failure::other, "out of memory", url);
  (void)list.release();
  list.reset(next);
  return {};
}

}  // namespace

// The kind travels as the error's numeric code.
unexpected_error http_fail(http_failure kind, std::string message, const std::string& url) {
  return fail("http", std::move(message), url, static_cast<long>(kind));
}

result<url_parts> split_url(const std::string& url) {
  std::unique_ptr<CURLU, url_deleter> u(curl_url());
  // Websocket schemes are not ones this libcurl sends, so allow any scheme.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return http_fail(http_failure::refused_input, "invalid URL", url);
  }
  url_parts p;
  p.scheme = url_part(u.get(), CURLUPART_SCHEME);
  p.host = url_part(u.get(), CURLUPART_HOST);
  p.port = url_part(u.get(), CURLUPART_PORT);
  p.target = url_part(u.get(), CURLUPART_PATH);
  if (p.target.empty()) p.target = "/";
  const std::string query = url_part(u.get(), CURLUPART_QUERY);
  if (!query.empty()) p.target += "?" + query;
  if (p.host.empty()) return http_fail(http_failure::refused_input, "invalid URL", url);
  return p;
}

result<void> check_http_url(const std::string& url) {
  auto parts = split_url(url);
  if (!parts) return fail(parts.error());
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return {};
  return http_fail(http_failure::refused_input, "only https URLs are allowed (plain http only to this computer)", url);
}

// prepare joins name and value into one line, so a line break in either would start another
// header, and a colon in the name would move the split.
result<void> check_headers(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& url) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !is_safe_header_text(name) || name.find(':') != std::string::npos ||
        !is_safe_header_text(value)) {
      // The value itself is never echoed: it may be a credential.
      return http_fail(http_failure::refused_input, "header " + name + " holds control characters", url);
    }
  }
  return {};
}

// curl does not copy the body or errbuf, so both must stay alive until the transfer ends. The
// header list is also borrowed and travels in the result beside the handle.
result<prepared_request> prepare(const http_request& req, char* errbuf) {
  if (auto ok = check_http_url(req.url); !ok) return fail(ok.error());
  if (auto ok = check_headers(req.headers, req.url); !ok) return fail(ok.error());
  auto& shared = cache();
  prepared_request out;
  out.easy.reset(curl_easy_init());
  if (!out.easy) return http_fail(http_failure::other, "could not create a request handle", req.url);
  CURL* c = out.easy.get();

  for (const auto& [name, value] : req.headers) {
    // "Name;" is curl's spelling of a header with an empty value.
    if (auto ok = append_header(out.headers, value.empty() ? name + ";" : name + ": " + value, req.url); !ok) {
      return fail(ok.error());
    }
  }
  // Large bodies would otherwise wait for "100 Continue" first.
  (void)append_header(out.headers, "Expect:", req.url);

  // Emptied so that transfer_failure can tell whether curl wrote a text of its own.
  errbuf[0] = 0;
  curl_easy_setopt(c, CURLOPT_SHARE, shared.share);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // check_http_url saw just this URL; a followed redirect would lead to one it never checked. A
  // 3xx reply reaches the caller as it is.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its time-outs, which does not go with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, out.headers.get());
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // An explicit size lets a body with zero bytes in it go out whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // A null pointer would make curl ask a read callback for the body, hence "" for an empty one.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.empty() ? "" : reinterpret_cast<const char*>(req.body.data()));
    // Replaces just the method word: a PUT is still sent the way a POST is, body included.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  return out;
}

// Prefers the detailed text in errbuf over curl's general one for the code. Codes not listed, such
// as a failed certificate check, become `other`.
unexpected_error transfer_failure(CURLcode rc, const char* errbuf, const std::string& url) {
  const std::string text = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return http_fail(http_failure::timeout, text, url);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return http_fail(http_failure::connect, text, url);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return http_fail(http_failure::network, text, url);
    default:
      return http_fail(http_failure::other, text, url);
  }
}

}  // namespace qbk::platform::curl_rules
