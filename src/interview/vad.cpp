/*
 * Cuts the live sample stream into utterances by loudness and hands each finished one to a worker.
 * The loop in run_interview_vad reads about every 100 ms, measures the chunk with chunk_rms and
 * passes it to vad_step, which alone changes the collecting state. The same chunk goes to the live
 * sender first, so an activity start or end follows the audio that caused it. The loop leaves only
 * through the stop flag, and an utterance still open then is not handed on.
 */
#include "interview/vad.hpp"

#include "interview/assistant.hpp"

#include <cmath>

#include <fmt/format.h>

#include "audio/wav.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "interview/seam.hpp"
#include "interview/session.hpp"
#include "interview/utterance.hpp"

namespace qbk::interview {
namespace {

using common::log_line;
// With a sleep of 100 ms per tick, that is one line about every 5 s.
constexpr std::uint64_t log_every_ticks = 50;

}  // namespace

result<std::vector<std::uint8_t>> encode_wav(const std::vector<std::int16_t>& samples) {
  try {
    return audio::encode_wav_16k_mono(samples);
  } catch (const std::bad_alloc& e) {
    return fail("wav", std::string("wav write_sample failed: ") + e.what());
  }
}

float chunk_rms(const std::vector<std::int16_t>& chunk) {
  if (chunk.empty()) return 0.0f;
  float sum = 0.0f;
  for (std::int16_t s : chunk) {
    // Dividing by 32768 puts x in [-1, 1), so the 0.012 threshold matches a steady level of about
    // 393 in raw sample units.
    const float x = static_cast<float>(s) / 32768.0f;
    sum += x * x;
  }
  return std::sqrt(sum / static_cast<float>(chunk.size()));
}

vad_step_outcome vad_step(vad_state& st, const std::vector<std::int16_t>& chunk, float rms) {
  vad_step_outcome out;
  out.loud = rms > speech_rms_threshold;
  if (out.loud) {
    if (!st.in_utterance) {
      out.speech_started = true;
      st.in_utterance = true;
    }
    st.utterance.insert(st.utterance.end(), chunk.begin(), chunk.end());
    // One loud chunk restarts the count, so a pause shorter than 64,000 samples stays inside the
    // utterance.
    st.quiet_samples = 0;
  } else if (st.in_utterance) {
    st.utterance.insert(st.utterance.end(), chunk.begin(), chunk.end());
    st.quiet_samples += chunk.size();
    // Chunks of 1,600 quiet samples end the utterance at the 40th in a row; those quiet samples
    // are part of what is handed out.
    if (st.quiet_samples >= utterance_end_quiet_samples) {
      out.finished = std::move(st.utterance);
      // A moved-from vector has no promised content, so it is cleared before the next utterance
      // collects into it.
      st.utterance.clear();
      st.in_utterance = false;
      st.quiet_samples = 0;
    }
  }
  return out;
}

void assistant::run_interview_vad(std::shared_ptr<meeting::live_sample_buffer> samples,
                       std::shared_ptr<std::atomic<bool>> stop, std::string job_description, std::string email,
                       std::string session_id) {
  const config::Config cfg = config::read_config();
  const std::string about_me = cfg.interview_profile.about_me;
  const std::string resume = cfg.interview_profile.resume;
  // From the newest audio the buffer keeps for late readers: the interview
  // starts just after its capture, so that is the capture's beginning.
  auto reader = samples->open_reader();
  samples.reset();  // the reader keeps the buffer
  std::uint64_t tick = 0;
  vad_state st;
  for (;;) {
    if (stop->load()) return;
    sleep_for(std::chrono::milliseconds(100));
    ++tick;
    std::vector<std::int16_t> chunk;
    if (const auto lost = reader.read(chunk); lost > 0) {
      log_line(fmt::format("[interview] VAD fell behind: {} samples were dropped unheard", lost));
    }
    if (chunk.empty()) {
      if (tick % log_every_ticks == 0) {
        log_line(fmt::format("[interview] VAD tick={} cursor={} (no new samples)", tick, reader.position()));
      }
      // An empty read never reaches vad_step: silence is counted in samples received, not in time,
      // so a stalled source does not end an utterance.
      continue;
    }
    const float rms = chunk_rms(chunk);
    const bool was_in_utterance = st.in_utterance;
    if (tick % log_every_ticks == 0) {
      log_line(fmt::format("[interview] VAD tick={} new={} rms={:.4f} in_utterance={}", tick, chunk.size(), rms,
                           was_in_utterance));
    }
    // The sender is fetched anew for each use, because it may appear or go between two steps.
    if (auto sender = live_stt_sender_copy(); sender && sender->audio) sender->audio(pcm16_to_le_bytes(chunk));
    vad_step_outcome step = vad_step(st, chunk, rms);
    if (step.speech_started) {
      log_line(fmt::format("[interview] speech started, rms={:.4f}", rms));
      if (auto sender = live_stt_sender_copy(); sender && sender->activity_start) sender->activity_start();
    }
    if (step.finished) {
      const std::size_t n = step.finished->size();
      log_line(fmt::format("[interview] question_end samples={} (~{:.2f}s)", n, static_cast<double>(n) / 16000.0));
      bool hybrid = false;
      if (auto sender = live_stt_sender_copy()) {
        hybrid = true;
        if (sender->activity_end) sender->activity_end();
      }
      utterance_job job{session_id, std::move(*step.finished), email, about_me, resume, job_description, hybrid};
      // The job is moved into the worker, so this loop goes on reading while the utterance is
      // processed.
      if (!spawn_worker([this, job = std::move(job)]() mutable { process_interview_utterance(std::move(job)); })) {
        log_line("[interview] utterance dropped: could not start its worker thread");
      }
    }
  }
}

}  // namespace qbk::interview
