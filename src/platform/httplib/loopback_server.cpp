#include "platform/loopback_server.hpp"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace qbk::platform {

const std::string* loopback_request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &v;
  }
  return nullptr;
}

struct loopback_server::impl {
  httplib::Server server;
  std::vector<loopback_route> routes;
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex stop_mutex;  // two stop() calls must not both join
  // httplib's stop() may be called once only: a second call while the
  // listen loop is still winding down finds its socket already gone.
  std::atomic<bool> stop_sent{false};

  void send_stop() {
    if (!stop_sent.exchange(true)) server.stop();
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    bool path_known = false;
    for (const auto& route : routes) {
      if (route.path != req.path) continue;
      path_known = true;
      if (route.method != req.method) continue;
      loopback_request in{req.method, req.path, {}, req.body, {}};
      for (const auto& [k, v] : req.params) in.query.emplace_back(k, v);
      for (const auto& [k, v] : req.headers) in.headers.emplace_back(k, v);
      const loopback_reply out = route.handler(in);
      res.status = out.status;
      for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
      if (!out.body.empty() || !out.content_type.empty()) res.set_content(out.body, out.content_type.c_str());
      return;
    }
    res.status = path_known ? 405 : 404;
  }
};

loopback_server::loopback_server(std::unique_ptr<impl> p) : impl_(std::move(p)) {}

result<std::unique_ptr<loopback_server>> loopback_server::start(loopback_options options) {
  auto p = std::make_unique<impl>();
  p->routes = std::move(options.routes);
  auto* raw = p.get();
  const auto handler = [raw](const httplib::Request& req, httplib::Response& res) { raw->serve(req, res); };
  for (const char* pattern : {".*"}) {
    raw->server.Get(pattern, handler);
    raw->server.Post(pattern, handler);
    raw->server.Put(pattern, handler);
    raw->server.Delete(pattern, handler);
    raw->server.Patch(pattern, handler);
    raw->server.Options(pattern, handler);
  }
  raw->server.set_payload_max_length(options.max_body_bytes);
  // A handler's exception ends at this boundary as a 500, never in the
  // server's worker thread.
  raw->server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("", "text/plain; charset=utf-8");
  });
  // One request per connection: stop() joins the workers, and a worker kept
  // on an idle browser connection would hold it for the keep-alive time-out.
  raw->server.set_keep_alive_max_count(1);
  const int port = raw->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("loopback", "could not bind 127.0.0.1", "127.0.0.1");
  raw->port = static_cast<std::uint16_t>(port);
  raw->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  // Debian's cpp-httplib 0.11 has no wait_until_ready.
  for (int i = 0; i < 2500 && !raw->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<loopback_server>(new loopback_server(std::move(p)));
}

loopback_server::~loopback_server() { stop(); }

std::uint16_t loopback_server::port() const { return impl_->port; }

void loopback_server::request_stop() { impl_->send_stop(); }

void loopback_server::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  impl_->send_stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace qbk::platform
