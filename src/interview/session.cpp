/*
 * Starts and ends an interview: it checks the meeting capture, opens the live engine when the
 * settings ask for it, makes the session current and runs the voice-activity thread on the
 * capture's samples. Starts and checked stops hold the slot's claim throughout;
 * end_interview_session does the shared teardown and relies on its caller for that claim. A stop
 * flag shared by the session and the thread carries the request to end. After a capture failure a
 * separate worker does the stop, matched by serial.
 */
#include "interview/session.hpp"

#include "interview/assistant.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "bridge/events.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "interview/answers.hpp"
#include "interview/ask.hpp"
#include "interview/concepts.hpp"
#include "interview/questions.hpp"
#include "interview/seam.hpp"
#include "interview/text_rules.hpp"
#include "interview/vad.hpp"
#include "meeting/capture.hpp"
#include "meeting/mic_track.hpp"

namespace qbk::interview {

namespace {

using common::log_line;

}  // namespace

void assistant::set_live_stt_starter(live_stt_starter s) { live_.set_starter(std::move(s)); }

result<std::unique_ptr<live_stt_session>> assistant::start_live_stt_session(const std::string& email, const std::string& token,
                                                                 const std::string& session_id) {
  return live_.start(email, token, session_id);
}

std::vector<std::uint8_t> pcm16_to_le_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    // Goes through uint16_t so that the mask and shift work on the bit pattern: -2 is 0xFFFE and
    // gives FE, then FF.
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

nlohmann::json interview_stop_result_json(const interview_stop_result& r) {
  return {{"session_id", r.session_id},
          {"candidate_wav_path", r.candidate_wav_path ? nlohmann::json(*r.candidate_wav_path) : nullptr},
          {"candidate_duration_secs",
           r.candidate_duration_secs ? nlohmann::json(*r.candidate_duration_secs) : nullptr}};
}

std::string write_interview_stop_result(const interview_stop_result& r) {
  // The plain json type sorts its keys; ordered_json writes them in the order set here.
  nlohmann::ordered_json j;
  j["session_id"] = r.session_id;
  j["candidate_wav_path"] = r.candidate_wav_path ? nlohmann::ordered_json(*r.candidate_wav_path) : nullptr;
  j["candidate_duration_secs"] =
      r.candidate_duration_secs ? nlohmann::ordered_json(*r.candidate_duration_secs) : nullptr;
  // A path that is not valid UTF-8 gets replacement characters here, where the default handler
  // would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string assistant::current_interview_session_id() const { return slot_.session_id(); }

std::optional<interview_context> assistant::current_interview_context() const { return slot_.context(); }

std::optional<live_stt_sender> assistant::live_stt_sender_copy() const { return live_.sender(); }

std::optional<std::string> assistant::take_live_transcript() {
  return live_.take_transcript(std::chrono::milliseconds(1200));
}

std::optional<std::string> assistant::flush_live_transcript() {
  return live_.flush_transcript(std::chrono::milliseconds(400));
}

result<void> assistant::start_interview_session(const std::string& job_description, const std::string& email,
                                     const std::string& session_id) {
  auto claim = slot_.acquire();
  if (!claim) return fail("interview", "Interview state unavailable");
  if (!is_session_uuid(session_id)) return fail("interview", "Start a new authorized interview session");
  if (slot_.active()) return fail("interview", "An interview is already active");
  // The pages start an interview's capture for it, then the interview on it.
  // On any other recording the interview's stop would take that meeting's
  // microphone track away: refuse before the copilot windows are reset.
  if (auto bound = meeting_.current_capture_interview(); bound && *bound != session_id) {
    return fail("interview", std::string(foreign_capture_text));
  }
  clear_answer_history();
  start_concepts_worker();
  (void)bridge::emit_event("interview-session-started", nullptr);
  auto samples = meeting_.live_samples_handle();
  if (!samples) {
    log_line("[interview] Meeting capture is not active");
    return fail("interview", "Meeting capture is not active");
  }
  log_line("[interview] sample_buffer acquired, spawning VAD thread");
  if (!meeting_.mic().active().load()) {
    return fail("interview", "Meeting microphone is not ready. Restart the capture.");
  }
  if (auto mic = meeting_.mic().session_mic_status(); !mic) return fail("interview", mic.error().message);
  // Shared by the session and the thread: end_interview_session sets it after taking the session,
  // and the thread holds its own reference.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto capture_id = meeting_.current_meeting_id();
  if (!capture_id) return fail("interview", "Capture stopped during interview startup");
  // A capture that began while this start ran.
  if (meeting_.current_capture_interview() != session_id) {
    // Also reached when no interview is bound to the capture, since an empty optional differs from
    // any id.
    return fail("interview", std::string(foreign_capture_text));
  }
  interview_session session{*capture_id, session_id, job_description, email, stop};
  live_.close();
  const std::string engine = trim_text(config::read_config().interview_engine);
  if (!is_current_engine(engine)) {
    auto started = live_.start(email, load_access_token(), session_id);
    // A failed set-up is only logged. With no session installed live_.sender() stays empty and the
    // interview goes on.
    if (!started) {
      log_line("[interview] hybrid start failed, falling back to current: " + started.error().message);
    } else {
      log_line("[interview] hybrid engine active (Gemini Live STT)");
      live_.install(std::move(*started));
    }
  }
  // Current but not yet active: the leftovers of the last interview are cleared between install
  // and activate, before the new thread exists.
  const std::uint64_t serial = slot_.install(session);
  clear_question_fragments();
  clear_pending_clarification();
  answer_follow_up_pending_.store(false);
  answer_in_flight_.store(false);
  answer_generation_.fetch_add(1);
  slot_.activate();
  const bool spawned = spawn_worker([this, samples, stop, job_description, email, session_id, serial] {
    run_interview_vad(samples, stop, job_description, email, session_id);
    // Only this interview's end: a later start, under the same session id
    // too, has a serial of its own.
    slot_.deactivate_if_current(serial);
  });
  if (!spawned) {
    // Nothing would listen, and an active slot would block the next start
    // and every update install: undo the start.
    (void)end_interview_session();
    return fail("interview", "Interview startup worker failed: could not start the voice-activity thread");
  }
  return {};
}

// Takes no claim itself: start calls it for its undo while holding one, and a second acquire would
// wait forever.
interview_stop_result assistant::end_interview_session() {
  interview_stop_result out;
  out.session_id = current_interview_session_id();
  answer_generation_.fetch_add(1);
  // With the session taken, the ending thread's deactivate_if_current no longer matches, so from
  // here the slot's activity is left to deactivate below.
  if (auto old = slot_.take(); old && old->stop) old->stop->store(true);
  live_.close();
  if (meeting_.mic().active().load()) {
    auto mic = meeting_.mic().stop_session_mic_recording();
    if (mic) {
      out.candidate_wav_path = mic->wav_path.string();
      out.candidate_duration_secs = mic->duration_secs;
    } else {
      // The failure doesn't stop the teardown; path and duration then stay unset and are written
      // as null.
      log_line("[interview] session mic stop failed: " + mic.error().message);
    }
  }
  clear_question_fragments();
  clear_pending_clarification();
  clear_answer_history();
  concepts_active_.store(false);
  ask_generation_.fetch_add(1);
  concepts_generation_.fetch_add(1);
  answer_follow_up_pending_.store(false);
  slot_.deactivate();
  return out;
}

result<interview_stop_result> assistant::stop_interview_checked(const std::optional<std::string>& capture_id) {
  auto claim = slot_.acquire();
  if (!claim) return fail("interview", "Interview state unavailable");
  // With no current interview capture_id() is empty, which differs from any given id, so a late
  // stop gets this error. Without an id, whatever is current ends.
  if (capture_id && slot_.capture_id() != *capture_id) return fail("interview", "This interview has already ended");
  return end_interview_session();
}

void assistant::stop_interview_on_capture_failure() {
  // Noted now, for the failing interview: if it has serial 3 and a restart gets 4 before the
  // worker has the claim, the worker ends nothing.
  const std::uint64_t serial = slot_.serial();
  if (serial == 0) return;
  {
    mutex_lock lock(failure_stops_mutex_);
    // Counted before the spawn, so a wait begun after this method returns covers this stop.
    ++failure_stops_running_;
  }
  auto done = [this] {
    mutex_lock lock(failure_stops_mutex_);
    --failure_stops_running_;
    failure_stops_cv_.notify_all();
  };
  const bool spawned = spawn_worker([this, serial, done] {
    {
      // Under the claim nothing else changes the current interview: the
      // check and the end are one step.
      auto claim = slot_.acquire();
      if (claim && slot_.serial() == serial) (void)end_interview_session();
    }
    // Runs after the claim is released, and also when the serial no longer matches or the slot is
    // broken, so the count comes back down.
    done();
  });
  if (!spawned) {
    log_line("[interview] could not start the thread that ends the interview after a capture failure");
    done();
  }
}

// Sets up the same slot and flags as a start, but without a claim, live engine or thread, and
// without checking the capture.
void assistant::install_interview_for_testing(interview_session s) {
  (void)slot_.install(std::move(s));
  clear_question_fragments();
  clear_pending_clarification();
  answer_follow_up_pending_.store(false);
  answer_in_flight_.store(false);
  answer_generation_.fetch_add(1);
  slot_.activate();
}

void assistant::wait_for_capture_failure_stops() {
  mutex_lock lock(failure_stops_mutex_);
  while (failure_stops_running_ != 0) lock.wait(failure_stops_cv_);
}

}  // namespace qbk::interview
