/*
 * Keeps the live engine's starter, session and sender, and lends out copies of them. start only
 * opens a session; the caller passes it to install, after which sender, take_transcript and
 * flush_transcript serve it until close.
 */
#include "interview/live_link.hpp"

#include <utility>

#include "interview/text_rules.hpp"

namespace qbk::interview {
namespace {

std::optional<std::string> trimmed_text(std::optional<std::string> t) {
  if (!t) return std::nullopt;
  std::string s = trim_text(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

void live_link::set_starter(live_stt_starter s) {
  mutex_lock lock(m_);
  starter_ = std::move(s);
}

result<std::unique_ptr<live_stt_session>> live_link::start(const std::string& email, const std::string& token,
                                                           const std::string& session_id) {
  live_stt_starter s;
  {
    mutex_lock lock(m_);
    // The copy lets the set-up run unlocked; a starter set meanwhile takes effect at the next
    // start.
    s = starter_;
  }
  if (!s) return fail("interview", live_engine_missing_text);
  return s(email, token, session_id);
}

void live_link::install(std::unique_ptr<live_stt_session> s) {
  mutex_lock lock(m_);
  // Copied first, since the move empties s.
  sender_ = s->sender;
  session_ = std::move(s);
}

void live_link::close() {
  std::shared_ptr<live_stt_session> s;
  {
    mutex_lock lock(m_);
    sender_.reset();
    // The move leaves no session behind, so a second close does nothing.
    s = std::move(session_);
  }
  if (s && s->close) s->close();
}

std::optional<live_stt_sender> live_link::sender() const {
  mutex_lock lock(m_);
  return sender_;
}

std::shared_ptr<live_stt_session> live_link::session() const {
  mutex_lock lock(m_);
  return session_;
}

std::optional<std::string> live_link::take_transcript(std::chrono::milliseconds wait) {
  // This shared copy keeps the session alive should close drop the member during the wait.
  auto s = session();
  if (!s || !s->recv_transcript) return std::nullopt;
  return trimmed_text(s->recv_transcript(wait));
}

std::optional<std::string> live_link::flush_transcript(std::chrono::milliseconds wait) {
  auto s = session();
  if (!s || !s->request_transcript) return std::nullopt;
  return trimmed_text(s->request_transcript(wait));
}

}  // namespace qbk::interview
