// The desktop clipboard as text. GTK owns it, so every call here runs its
// work on the ui thread (post_to_ui) and waits for the answer, bounded by a
// time-out; never call these on the ui thread itself (they would wait on it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qbk::platform {

// Worker thread. The clipboard's text, nullopt when it holds no text (empty,
// an image, files) or its owner did not answer in time.
std::optional<std::string> clipboard_read_text(std::chrono::milliseconds timeout);

// Our text on the clipboard, and whether another program has fetched it yet.
class clipboard_offer {
 public:
  virtual ~clipboard_offer() = default;
  // any thread. How many times programs have fetched the text so far.
  virtual std::uint64_t fetches() = 0;
  // Worker thread. Waits until the text was fetched more than `seen` times,
  // at most timeout; true when it was. (Clipboard managers fetch a new
  // clipboard at once: count only fetches after the moment that matters.)
  virtual bool wait_fetched(std::uint64_t seen, std::chrono::milliseconds timeout) = 0;
};

// Worker thread. Replaces the clipboard contents with text.
result<std::shared_ptr<clipboard_offer>> clipboard_offer_text(const std::string& text,
                                                              std::chrono::milliseconds timeout);

// Worker thread. Replaces the clipboard contents with text (no fetch tracking).
result<void> clipboard_set_text(const std::string& text, std::chrono::milliseconds timeout);

}  // namespace qbk::platform
