// The interview's link to the live speech engine: the starter that opens a
// session, the session of the current interview and its command sender.
// Its lock guards only these handles: the engine's waits and its close run
// on a copy of the handle, outside the lock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/locks.hpp"
#include "interview/live_engine.hpp"

namespace qbk::interview {

class live_link {
 public:
  // any thread. An empty starter restores the built-in one, which fails with
  // live_engine_missing_text.
  void set_starter(live_stt_starter s) QBK_EXCLUDES(m_);
  // any thread; blocks for the engine's set-up (no lock held).
  result<std::unique_ptr<live_stt_session>> start(const std::string& email, const std::string& token,
                                                  const std::string& session_id) QBK_EXCLUDES(m_);

  // any thread. Makes `s` the current session.
  void install(std::unique_ptr<live_stt_session> s) QBK_EXCLUDES(m_);
  // any thread. Forgets the sender, then takes the session away and closes
  // it (waiting for the engine's thread, outside the lock).
  void close() QBK_EXCLUDES(m_);

  std::optional<live_stt_sender> sender() const QBK_EXCLUDES(m_);
  // The session's next transcript (up to `wait`), or its transcript so far;
  // nothing without a session, on time-out or for an empty text.
  std::optional<std::string> take_transcript(std::chrono::milliseconds wait) QBK_EXCLUDES(m_);
  std::optional<std::string> flush_transcript(std::chrono::milliseconds wait) QBK_EXCLUDES(m_);

 private:
  std::shared_ptr<live_stt_session> session() const QBK_EXCLUDES(m_);

  mutable qbk::mutex m_;
  live_stt_starter starter_ QBK_GUARDED_BY(m_);
  std::shared_ptr<live_stt_session> session_ QBK_GUARDED_BY(m_);
  std::optional<live_stt_sender> sender_ QBK_GUARDED_BY(m_);
};

}  // namespace qbk::interview
