/*
 * Keeps the fixed table of page events and looks names up in it. The table is a compile-time
 * constant, so both functions hand out views into static storage that stay valid for the whole run
 * and need no lock. The rows steer delivery as well as describing it: emit_event narrows an event
 * to `main` when its row says main_only, and relay_page_event turns a page away when the row's
 * sender is native. Changing a row's sender or audience therefore changes who may send the event
 * and who hears it.
 */
#include "bridge/event_catalogue.hpp"

#include <array>

namespace qbk::bridge {
namespace {

using enum event_sender;
using enum event_audience;

// The same shape is written out again inside the `transcript` array of "meeting-copilot-init", so
// a change to the fields here has to be made there too.
constexpr std::string_view transcript_line = "{ speaker: number; text: string }";

// A row that gives only a name takes the defaults of event_row: native sender, all windows,
// payload type "null". So "recording-started" is an event without data that a page may not relay,
// while "theme-changed" must spell out `pages` to be let through. The array takes its size from
// the rows, so adding one needs no count. Names should stay unique, since find_event stops at the
// first match.
constexpr std::array rows{
    // Dictation and meeting capture.
    event_row{"recording-started"},
    event_row{"recording-stopped"},
    event_row{"overlay-state", native, all_windows, "string"},
    event_row{"overlay-volume", native, all_windows, "number | null"},
    event_row{"meeting-volume", native, all_windows, "number | null"},
    event_row{"capture-error", native, all_windows, "{ capture_id: string; code: string; message: string }"},
    // Live meeting transcript.
    event_row{"meeting-transcript-chunk", native, all_windows, transcript_line},
    event_row{"meeting-speakers", native, all_windows, "{ detected: number[]; active: number[] }"},
    // Meeting answers and the interview copilot.
    event_row{"meeting-copilot-init", native, all_windows,
              "{ aboutMe: string; meetingContext: string; profession: string; role: string; "
              "transcript: { speaker: number; text: string }[] }"},
    event_row{"meeting-copilot-answer-start"},
    event_row{"meeting-copilot-answer-chunk", native, all_windows, "string"},
    event_row{"meeting-copilot-answer-error", native, all_windows, "string"},
    event_row{"meeting-copilot-answer-done"},
    event_row{"interview-ask-start", native, all_windows, "{ question: string }"},
    event_row{"interview-ask-chunk", native, all_windows, "string"},
    event_row{"interview-ask-error", native, all_windows, "string"},
    event_row{"interview-ask-cut-off", native, all_windows, "string"},
    event_row{"interview-ask-done"},
    event_row{"interview-session-expired"},
    event_row{"interview-concepts-update", native, all_windows,
              "{ concepts: { bullets: string[]; definition: string; term: string }[]; suggestedQuestions: string[] }"},
    event_row{"interview-session-started"},
    event_row{"interview-status", native, all_windows, "\"listening\" | \"transcribing\" | \"thinking\" | \"ready\""},
    event_row{"interview-transcript-chunk", native, all_windows, "string"},
    event_row{"interview-clarification-detected", native, all_windows, "string"},
    event_row{"interview-question-detected", native, all_windows, "string"},
    event_row{"interview-answer-start"},
    event_row{"interview-answer-chunk", native, all_windows, "string"},
    event_row{"interview-answer-cut-off", native, all_windows, "string"},
    event_row{"interview-answer-done"},
    // Sign-in.
    event_row{"oauth-callback", native, all_windows, "{ code: string }"},
    event_row{"oauth-error", native, main_only, "{ message: string }"},
    event_row{"oauth-cancelled", native, main_only},
    event_row{"oauth-timeout", native, main_only},
    // Tray.
    event_row{"tray-navigate", native, all_windows, "\"nolt\" | \"quorvel\" | \"settings\""},
    event_row{"tray-check-updates"},
    // Sent to the window whose command asked for them.
    event_row{"updater-download-progress", native, one_window,
              "{ event: \"Started\"; data: { contentLength?: number } } | { event: \"Progress\"; data: { chunkLength: "
              "number } } | { event: \"Finished\" }"},
    event_row{"qbk://resize", native, one_window, "{ width: number; height: number }"},
    // Relayed between pages.
    event_row{"theme-changed", pages, all_windows, "string"},
    event_row{"copilot-mode-sync", pages, all_windows, "{ source: string; mode: string }"},
    event_row{"copilot-language-sync", pages, all_windows, "{ source: string; language: string }"},
    event_row{"copilot-scroll-sync", pages, all_windows, "{ source: string; ratio: number }"},
    event_row{"copilot-project-sync", pages, all_windows, "{ ready: boolean }"},
};

}  // namespace

// The span covers the static array itself, so a caller may keep it or pointers to its rows.
std::span<const event_row> event_catalogue() { return rows; }

// A linear scan in table order. The comparison covers length and bytes, so "Theme-changed" does
// not find "theme-changed".
const event_row* find_event(std::string_view name) {
  for (const auto& r : rows) {
    // The loop variable has to stay a reference: this address must point into the static table,
    // not at a copy that ends with the loop.
    if (r.name == name) return &r;
  }
  // Not finding a name is no error. emit_event then sends to every window, and relay_page_event
  // lets the page's event through.
  return nullptr;
}

}  // namespace qbk::bridge
