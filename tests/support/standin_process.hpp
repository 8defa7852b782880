// The local stand-in of the outside services (tools/standin/dev.mjs) as a
// child process on a free loopback port, for native tests that talk to the
// real stand-in rather than a scripted peer.
//
//   qbk::test::standin_process standin;
//   auto token = standin.sign_in("ana@example.org");
//   standin.post("/__standin/interview", {...});
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace qbk::test {

class standin_process {
 public:
  // Starts node on tools/standin/dev.mjs and waits for its address; throws
  // std::runtime_error when it does not come up within 20 s. It ends with
  // this object, or with this process however that ends.
  standin_process();
  const std::string& url() const { return url_; }

  // Creates the user (when missing) and returns a fresh access token.
  std::string sign_in(const std::string& email);
  // A call to the stand-in; the parsed JSON reply (null when not JSON).
  nlohmann::json post(const std::string& path, const nlohmann::json& body);
  nlohmann::json get(const std::string& path);
  nlohmann::json del(const std::string& path);

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json* body);
  std::unique_ptr<child_process> child_;
  std::string url_;
};

}  // namespace qbk::test
