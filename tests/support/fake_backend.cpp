/*
 * Answers HTTP requests on loopback from scripts or handlers, behind a byte relay that keeps the
 * order of the headers. A client connects to relay_port; accept_loop opens a connection to the
 * server for it, and pump copies bytes both ways on a thread of its own while head_parser cuts out
 * the request heads. Heads are queued under the relay's upstream port, which the server sees as
 * the remote port, so serve can join each request to its headers. These threads share their state
 * under the mutex m.
 */
#include "support/fake_backend.hpp"
#include "support/wait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qbk::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // std::tolower is undefined for negative values other than EOF, hence the casts to unsigned
  // char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

using header_list = std::vector<std::pair<std::string, std::string>>;

int listen_loopback(int& port_out) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has the kernel pick a free port; getsockname reads the choice back below. The caller
  // owns the returned descriptor.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_out = ntohs(addr.sin_port);
  return fd;
}

// For an upstream socket of the relay this is the number the server reports as remote_port, which
// makes it the key into `heads`.
int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Follows one client connection's byte stream and cuts out each request head.
class head_parser {
 public:
  // Feeds bytes; returns the header lists of heads completed by them.
  std::vector<header_list> feed(const char* data, std::size_t n) {
    // State carries over between calls, so a head or body may be split over several reads, and one
    // read may complete several heads.
    std::vector<header_list> done;
    std::size_t i = 0;
    while (i < n && !lost_) {
      // Body bytes are counted off and not searched, so a blank line inside a body does not end a
      // head. With 5 body bytes left and 8 in the read, 5 are skipped and the other 3 begin the
      // next head.
      if (body_left_ > 0) {
        const std::size_t take = std::min<std::size_t>(body_left_, n - i);
        body_left_ -= take;
        i += take;
        continue;
      }
      buf_.push_back(data[i++]);
      if (buf_.size() >= 4 && buf_.compare(buf_.size() - 4, 4, "\r\n\r\n") == 0) {
        done.push_back(parse(buf_));
        buf_.clear();
      }
    }
    return done;
  }

 private:
  header_list parse(const std::string& head) {
    header_list out;
    std::size_t pos = head.find("\r\n");  // skip the request line
    while (pos != std::string::npos) {
      const std::size_t start = pos + 2;
      const std::size_t end = head.find("\r\n", start);
      // The empty line ends the head. In "GET / HTTP/1.1\r\nA: b\r\n\r\n" pos is 14, the first
      // header spans 16 to 20, and then start and end are both 22.
      if (end == std::string::npos || end == start) break;
      const std::string line = head.substr(start, end - start);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        const auto b = value.find_first_not_of(" \t");
        value = b == std::string::npos ? std::string() : value.substr(b);
        out.emplace_back(line.substr(0, colon), value);
      }
      pos = end;
    }
    // Reset for each head: without a Content-Length the next byte already belongs to the next
    // head.
    body_left_ = 0;
    for (const auto& [k, v] : out) {
      if (iequals(k, "Content-Length")) body_left_ = std::stoull(v);
      // A chunked body would need decoding to find the next head; no client
      // of ours sends one, so stop following this connection instead.
      if (iequals(k, "Transfer-Encoding")) lost_ = true;
    }
    return out;
  }

  std::string buf_;
  std::uint64_t body_left_ = 0;
  // Never cleared once set. The head that set it is still returned, but feed ignores later bytes;
  // the relay goes on forwarding them.
  bool lost_ = false;
};

}  // namespace

std::optional<std::string> recorded_request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> recorded_request::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

struct fake_backend::impl {
  httplib::Server server;
  std::thread server_thread;
  int server_port = 0;

  int relay_fd = -1;
  int relay_port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  // Guards the records, queues, scripts, handlers and connections below, and is the mutex that
  // waits on stop_cv use.
  mutable std::mutex m;
  std::condition_variable stop_cv;
  std::vector<recorded_request> requests;
  // Heads seen by the relay, by the relay's upstream port (= the server's
  // view of the client port), in arrival order.
  std::map<int, std::deque<header_list>> heads;
  std::map<std::string, std::vector<scripted_reply>> scripts;  // "METHOD path"
  // Index of the next reply for each key. It may run past the end of the script; serve clamps it.
  std::map<std::string, std::size_t> next_reply;
  std::map<std::string, std::function<scripted_reply(const recorded_request&)>> handlers;

  struct relay_conn {
    int client = -1;
    int upstream = -1;
    std::thread thread;
  };
  // A list, because each pump thread keeps a pointer to its element, which must stay put when
  // others are added.
  std::list<relay_conn> conns;  // guarded by m

  void serve(const httplib::Request& req, httplib::Response& res) {
    recorded_request rec;
    rec.method = req.method;
    rec.path = req.path;
    rec.body = req.body;
    for (const auto& [k, v] : req.params) rec.query += (rec.query.empty() ? "" : "&") + k + "=" + v;
    // Stands when neither a handler nor a script matches; the body is filled in below.
    scripted_reply reply{404, "", "application/json", {}};
    std::function<scripted_reply(const recorded_request&)> handler;
    {
      std::lock_guard lock(m);
      // Requests on one connection are served in order, so the front head is the one for this
      // request.
      auto& q = heads[req.remote_port];
      if (!q.empty()) {
        rec.headers = std::move(q.front());
        q.pop_front();
      } else {
        // No head was queued, as after a chunked request on the same connection. The server's own
        // map stands in, without the sent order.
        for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
      }
      requests.push_back(rec);
      const std::string key = req.method + " " + req.path;
      if (auto h = handlers.find(key); h != handlers.end()) {
        handler = h->second;
      } else if (auto s = scripts.find(key); s != scripts.end() && !s->second.empty()) {
        auto& idx = next_reply[key];
        // With two replies, idx runs 0, 1, 2 and the replies used are 0, 1, 1.
        reply = s->second[std::min(idx, s->second.size() - 1)];
        ++idx;
      } else {
        reply.body = R"({"error":"no script for )" + req.path + "\"}";
      }
    }
    // Runs on a copy and with m released, so a handler may itself call requests() or script()
    // without a deadlock.
    if (handler) reply = handler(rec);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(m);
      // The wait gives m up, so other requests are served meanwhile.
      stop_cv.wait_for(lock, reply.delay, [this] { return stopping.load(); });
    }
    res.status = reply.status;
    if (reply.body_delay.count() <= 0) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // The provider runs after serve has returned, so it must own its copies and not refer to the
    // local reply.
    const std::string body = reply.body;
    const auto pause = reply.body_delay;
    res.set_chunked_content_provider(reply.content_type.c_str(),
                                     [this, body, pause](std::size_t offset, httplib::DataSink& sink) {
                                       // The offset counts the bytes already sent. A body of 5
                                       // bytes goes out as 2 at offset 0 and, after the pause, 3
                                       // at offset 2.
                                       const std::size_t half = body.size() / 2;
                                       if (offset == 0) {
                                         sink.write(body.data(), half);
                                         return true;
                                       }
                                       std::unique_lock lock(m);
                                       stop_cv.wait_for(lock, pause, [this] { return stopping.load(); });
                                       // Writing can block on a slow client, which must not hold
                                       // up everyone who needs m.
                                       lock.unlock();
                                       sink.write(body.data() + half, body.size() - half);
                                       sink.done();
                                       return true;
                                     });
  }

  void pump(relay_conn* c) {
    head_parser parser;
    char buf[65536];
    pollfd fds[2] = {{c->client, POLLIN, 0}, {c->upstream, POLLIN, 0}};
    while (!stopping.load()) {
      // The 200 ms timeout lets the loop notice `stopping` when neither side sends anything.
      if (::poll(fds, 2, 200) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // Hangups and errors are read too: recv returns what is left, then 0 or -1, which ends the
        // relay.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          closed = true;
          break;
        }
        if (i == 0) {
          // Record before forwarding, so the server's handler always finds the head.
          auto done = parser.feed(buf, static_cast<std::size_t>(n));
          if (!done.empty()) {
            std::lock_guard lock(m);
            auto& q = heads[local_port(c->upstream)];
            for (auto& h : done) q.push_back(std::move(h));
          }
        }
        const int to = i == 0 ? c->upstream : c->client;
        ssize_t off = 0;
        while (off < n) {
          // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
          // peer into an error instead of a SIGPIPE that would end the test program.
          const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) {
            closed = true;
            break;
          }
          off += w;
        }
      }
      // The end of either side ends both. The sockets are only shut down here; stop() closes them
      // after joining this thread, so their numbers cannot be reused while it still runs.
      if (closed) break;
    }
    ::shutdown(c->client, SHUT_RDWR);
    ::shutdown(c->upstream, SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(relay_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // stop() shuts the listening socket down to wake accept4, so a failure then is the normal
        // way out.
        if (stopping.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<std::uint16_t>(server_port));
      if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (up >= 0) ::close(up);
        ::close(client);
        continue;
      }
      std::lock_guard lock(m);
      // stop() may have begun during the connect; such a connection is dropped instead of given a
      // thread.
      if (stopping.load()) {
        ::close(up);
        ::close(client);
        return;
      }
      conns.push_back(relay_conn{client, up, {}});
      relay_conn* c = &conns.back();
      c->thread = std::thread([this, c] { pump(c); });
    }
  }

  void stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping.exchange(true)) return;
    stop_cv.notify_all();
    if (relay_fd >= 0) ::shutdown(relay_fd, SHUT_RDWR);
    // Once this thread has ended no connection can be added, so conns can be walked without m
    // further down.
    if (accept_thread.joinable()) accept_thread.join();
    {
      std::lock_guard lock(m);
      for (auto& c : conns) {
        ::shutdown(c.client, SHUT_RDWR);
        ::shutdown(c.upstream, SHUT_RDWR);
      }
    }
    // Joined without m, since a pump may need it to queue a last head and would otherwise never
    // finish.
    for (auto& c : conns) {
      if (c.thread.joinable()) c.thread.join();
      ::close(c.client);
      ::close(c.upstream);
    }
    conns.clear();
    server.stop();
    if (server_thread.joinable()) server_thread.join();
    if (relay_fd >= 0) ::close(relay_fd);
    relay_fd = -1;
  }
};

fake_backend::fake_backend() : impl_(std::make_unique<impl>()) {
  auto* p = impl_.get();
  auto h = [p](const httplib::Request& req, httplib::Response& res) { p->serve(req, res); };
  // One catch-all pattern for each method sends every path to serve, which does its own lookup.
  for (const char* pattern : {".*"}) {
    p->server.Get(pattern, h);
    p->server.Post(pattern, h);
    p->server.Put(pattern, h);
    p->server.Delete(pattern, h);
    p->server.Patch(pattern, h);
  }
  // Bound before the thread starts, so the port is known here and accept_loop can read it without
  // a lock.
  p->server_port = p->server.bind_to_any_port("127.0.0.1");
  if (p->server_port <= 0) throw std::runtime_error("fake backend: cannot bind");
  p->server_thread = std::thread([p] { p->server.listen_after_bind(); });
  // Debian's cpp-httplib 0.11 has no wait_until_ready.
  (void)wait_until([&] { return p->server.is_running(); }, std::chrono::seconds(1), std::chrono::milliseconds(2));
  // The relay opens last, after the wait for the server it connects to.
  p->relay_fd = listen_loopback(p->relay_port);
  p->accept_thread = std::thread([p] { p->accept_loop(); });
}

fake_backend::~fake_backend() { impl_->stop(); }

void fake_backend::stop() { impl_->stop(); }

std::string fake_backend::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->relay_port); }
int fake_backend::port() const { return impl_->relay_port; }

void fake_backend::script(const std::string& method, const std::string& path, std::vector<scripted_reply> replies) {
  std::lock_guard lock(impl_->m);
  const std::string key = method + " " + path;
  impl_->scripts[key] = std::move(replies);
  // A new script starts from its first reply. The handler must go as well, because serve looks at
  // handlers first.
  impl_->next_reply[key] = 0;
  impl_->handlers.erase(key);
}

void fake_backend::handle(const std::string& method, const std::string& path,
                          std::function<scripted_reply(const recorded_request&)> handler) {
  std::lock_guard lock(impl_->m);
  // Takes precedence over a script for the same key; that script stays stored but is not used.
  impl_->handlers[method + " " + path] = std::move(handler);
}

std::vector<recorded_request> fake_backend::requests() const {
  std::lock_guard lock(impl_->m);
  // A copy, so the caller can read it while further requests arrive.
  return impl_->requests;
}

std::vector<recorded_request> fake_backend::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->m);
  std::vector<recorded_request> out;
  for (const auto& r : impl_->requests) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void fake_backend::clear_requests() {
  std::lock_guard lock(impl_->m);
  impl_->requests.clear();
}

int unused_loopback_port() {
  int port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);  // nothing listens there any more: connecting is refused
  return port;
}

}  // namespace qbk::test
