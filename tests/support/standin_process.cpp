#include "support/standin_process.hpp"

#include <chrono>
#include <stdexcept>

#include "platform/http.hpp"

namespace qbk::test {

standin_process::standin_process() {
  // It ends with its input: a test that aborts leaves no stand-in behind.
  child_ = std::make_unique<child_process>(
      std::vector<std::string>{"node", std::string(QBK_SOURCE_DIR) + "/tools/standin/dev.mjs", "--port", "0",
                               "--exit-with-stdin"},
      process_group::shared, child_input::ours);
  auto line = child_->read_line(std::chrono::seconds(20));
  if (!line) throw std::runtime_error("the stand-in did not start");
  // Parsing without exceptions lets text that is not JSON fall through to the is_object() check,
  // whose error then quotes the line itself.
  const auto info = nlohmann::json::parse(*line, nullptr, false);
  if (!info.is_object() || !info.contains("url")) throw std::runtime_error("the stand-in said: " + *line);
  url_ = info["url"].get<std::string>();
}

nlohmann::json standin_process::call(const std::string& method, const std::string& path, const nlohmann::json* body) {
  platform::http_request req;
  req.method = method;
  req.url = url_ + path;
  req.total_timeout = std::chrono::seconds(20);
  if (body) {
    const std::string text = body->dump();
    req.body.assign(text.begin(), text.end());
    req.headers = {{"Content-Type", "application/json"}};
  }
  auto reply = platform::http_send(req);
  // Only a missing reply throws; an HTTP error status comes back as its parsed body.
  if (!reply) throw std::runtime_error("stand-in call failed: " + reply.error().message);
  return nlohmann::json::parse(reply->body, nullptr, false);
}

nlohmann::json standin_process::post(const std::string& path, const nlohmann::json& body) {
  return call("POST", path, &body);
}
nlohmann::json standin_process::get(const std::string& path) { return call("GET", path, nullptr); }
nlohmann::json standin_process::del(const std::string& path) { return call("DELETE", path, nullptr); }

std::string standin_process::sign_in(const std::string& email) {
  // This reply is ignored, so a refusal because the user exists does not stop the sign-in.
  post("/__standin/users", {{"email", email}, {"password", "password123"}, {"confirmed", true}});
  const auto session = post("/__standin/session", {{"email", email}});
  return session.value("access_token", std::string());
}

}  // namespace qbk::test
