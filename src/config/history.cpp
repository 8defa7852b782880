#include "config/history.hpp"

#include <ctime>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/time.hpp"

namespace qbk::config {
namespace {

// Fixed English names: GTK calls setlocale, so strftime's %b and %p would
// follow the user's language.
constexpr const char* k_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string format_display_time(std::chrono::system_clock::time_point t) {
  const std::tm tm = common::local_tm(std::chrono::system_clock::to_time_t(t));
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}:{:02} {}, {} {}", hour12, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM", k_months[tm.tm_mon],
                     tm.tm_mday);
}

HistoryEntry make_history_entry(const history_input& in, std::chrono::system_clock::time_point now) {
  HistoryEntry e;
  e.time = format_rfc3339_utc(now);
  e.display_time = format_display_time(now);
  e.text = in.text;
  e.language = in.language;
  if (in.style && *in.style != "spoken") e.style = in.style;
  if (in.translated.value_or(false)) e.translated = true;
  if (in.app && !in.app->empty()) e.app = in.app;
  if (in.audio_path && !in.audio_path->empty()) e.audio_path = in.audio_path;
  return e;
}

void prune_history(Config& config, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const instant n{now_ns / 1'000'000'000, now_ns % 1'000'000'000};
  // A u32 day count is at most about 3.7e14 seconds: no overflow in int64.
  const instant cutoff{n.seconds - static_cast<std::int64_t>(config.history_days) * 86400, n.nanos};
  std::erase_if(config.history, [&](const HistoryEntry& e) {
    auto t = parse_rfc3339(e.time);
    if (!t) return false;
    return t->seconds < cutoff.seconds || (t->seconds == cutoff.seconds && t->nanos < cutoff.nanos);
  });
}

}  // namespace qbk::config
