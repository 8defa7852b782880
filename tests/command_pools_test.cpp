// The dispatcher's pools against a backend that takes uploads and never
// answers: however many uploads hang on it, a quick task still answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/commands.hpp"
#include "bridge/dispatch.hpp"
#include "permissions/permissions.hpp"
#include "support/command_call.hpp"
#include "support/scoped_data_home.hpp"
#include "transcription/transcription.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Listens on 127.0.0.1 and never accepts: the kernel completes each
// connection, takes the upload into its buffers, and no reply ever comes.
// Closing it resets every connection still waiting.
class silent_backend {
 public:
  // On `port`, or on a free one when it is 0.
  explicit silent_backend(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    const int reuse = 1;
    if (fd_ >= 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("silent_backend: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
  }
  ~silent_backend() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The backend address is read once per process, at the first upload: a
// repeated run listens where the first one did.
std::uint16_t first_backend_port = 0;

TEST(CommandPools, QuickTasksAnswerWhileUploadsHangOnASlowServer) {
  qbk::test::scoped_data_home home;
  silent_backend backend(first_backend_port);
  first_backend_port = backend.port();
  // Read once per process, at the first upload: this program makes none before.
  qbk::test::scoped_env url("QUILLBROOK_BACKEND_URL", backend.base_url());

  // More stuck uploads than the task pool has threads.
  constexpr int uploads = 40;
  std::mutex m;
  std::condition_variable cv;
  int answered = 0;
  std::string last_error;
  for (int i = 0; i < uploads; ++i) {
    qbk::test::commands().dispatch("main", "transcribe",
                               {{"wavBytes", json::parse("[82, 73, 70, 70]")}, {"email", "e"}, {"token", "t"}},
                               [&](qbk::bridge::command_reply r) {
                                 std::lock_guard lock(m);
                                 last_error = r.error;
                                 ++answered;
                                 cv.notify_all();
                               });
  }

  // Each upload waits up to 90 s for its reply; the quick task must not.
  auto r = qbk::test::call("main", "request_permission", {{"kind", "screen"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, qbk::permissions::k_permission_not_required_text);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(answered, 0) << "the uploads were meant to hang until the backend closed: " << last_error;
  }

  // Resetting the connections ends the uploads (a retry, then refused).
  backend.close();
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 60s, [&] { return answered == uploads; })) << answered << " answered";
  }
  qbk::test::commands().shut_down(5s);
  qbk::test::commands().reopen();
}

}  // namespace
