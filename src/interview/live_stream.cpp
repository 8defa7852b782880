#include "interview/live_stream.hpp"

#include <memory>
#include <mutex>
#include <span>

#include "speech_stream/live_session.hpp"

namespace qbk::interview {
namespace {

using speech_stream::LiveSttMessage;

// The session's commands are a queue whose sender may be copied; the copies
// here share one so a closed session drops later sends.
live_stt_sender sender_of(speech_stream::live_stt_sender tx) {
  auto shared = std::make_shared<speech_stream::live_stt_sender>(std::move(tx));
  auto mark = [shared](LiveSttMessage::kind k) {
    LiveSttMessage m;
    m.what = k;
    (void)shared->send(std::move(m));
  };
  live_stt_sender out;
  out.audio = [shared](std::vector<std::uint8_t> pcm) {
    if (pcm.empty()) return;
    LiveSttMessage m;
    m.what = LiveSttMessage::kind::audio;
    m.audio = std::move(pcm);
    (void)shared->send(std::move(m));
  };
  out.activity_start = [mark] { mark(LiveSttMessage::kind::activity_start); };
  out.activity_end = [mark] { mark(LiveSttMessage::kind::activity_end); };
  return out;
}

}  // namespace

live_stt_starter live_stream_starter() {
  return [](const std::string& email, const std::string& token,
                          const std::string& session_id) -> result<std::unique_ptr<live_stt_session>> {
    auto started = speech_stream::start_live_session(email, token, session_id);
    if (!started) return fail(started.error());
    auto session = std::make_shared<speech_stream::LiveSttSession>(std::move(*started));
    // Serialises the waits and keeps a wait and the close from touching the
    // handles at once (the close releases them). It guards only this
    // session's handles, so a wait holding it delays nothing but this session.
    auto guard = std::make_shared<std::mutex>();
    auto out = std::make_unique<live_stt_session>();
    out->sender = sender_of(speech_stream::clone_live_stt_sender(*session));
    out->recv_transcript = [session, guard](std::chrono::milliseconds wait) {
      std::lock_guard lock(*guard);
      return speech_stream::recv_live_transcript(*session, wait);
    };
    auto requester = std::make_shared<speech_stream::live_stt_sender>(speech_stream::clone_live_stt_sender(*session));
    out->request_transcript = [requester, guard](std::chrono::milliseconds wait) {
      std::lock_guard lock(*guard);
      return speech_stream::request_live_transcript(*requester, wait);
    };
    out->close = [session, guard, requester] {
      std::lock_guard lock(*guard);
      requester->release();
      speech_stream::close_live_stt_session(std::move(*session));
    };
    return out;
  };
}

}  // namespace qbk::interview
