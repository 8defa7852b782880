// The page bridge (docs/bridge.md): the script installed in every page, the
// messages pages send, and per-window event queues until a page says ready.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qbk::bridge {

// The document-start script that installs window.__QBK_INTERNALS__; every
// "__QBK_LABEL__" in it stands for the window's label as a JSON string and
// "__QBK_FRAME_KEY__" for the window's frame key, sent with every message.
std::string_view bridge_script();

struct page_message {
  enum class kind { invoke, emit, ready } what = kind::ready;
  std::string cmd;          // invoke
  nlohmann::json args;      // invoke: an object (null and absent become {})
  std::string event;        // emit
  nlohmann::json payload;   // emit
};

// Reads one message. Any other member (a "label" or "window" the page adds)
// is ignored: the caller's identity never comes from the message.
result<page_message> parse_page_message(std::string_view json_text);

// The reply the page's promise resolves to.
std::string reply_ok(const nlohmann::json& value);
std::string reply_error(std::string_view message);

// A reply value whose long texts travel apart from it: each text of at
// least `min_bytes` in `value` is taken out (left as "" in its place) and
// listed with where it was, as a JSON path of keys and indices, cut into
// pieces of at most `piece_bytes` (whole UTF-8 characters each) that follow
// each other with the same path. The page's bridge fetches each piece in
// order and appends it where it goes before the caller sees the value, so
// the caller gets the shape the command declares.
struct parcelled_value {
  nlohmann::json value;
  struct parcel {
    nlohmann::json at;  // array of keys (text) and indices (numbers), from the value's root
    std::string text;
  };
  std::vector<parcel> parcels;
};
inline constexpr std::size_t parcel_min_bytes = 64 * 1024;
// The engine hands a load to the web process in 8 KiB messages, each of
// which every window's work waits behind: a piece is a few dozen of them.
inline constexpr std::size_t parcel_piece_bytes = 256 * 1024;
// any thread.
parcelled_value take_long_texts(nlohmann::json value, std::size_t min_bytes = parcel_min_bytes,
                                std::size_t piece_bytes = parcel_piece_bytes);

// {"ok":true,"value":...,"parcels":[{"at":[...],"url":"..."}]}: the reply
// of a value whose pieces wait at `urls` (one per parcel, in order).
std::string reply_ok_parcelled(const nlohmann::json& value, const std::vector<parcelled_value::parcel>& parcels,
                               const std::vector<std::string>& urls);

// {"event": name, "payload": payload} as JSON text, serialised once for every
// window (invalid UTF-8 in outside text is replaced, never thrown on).
std::string event_envelope(std::string_view name, const nlohmann::json& payload);

// Events for one window. Until its page says ready they wait here; a page that
// never says ready keeps only the newest `limit` (the level meters would
// otherwise grow the queue without end). What is sent to a window made a
// moment ago, before its first document commits, is kept for that document:
// windows made on first use get the events sent right after. ui thread only.
class event_queues {
 public:
  explicit event_queues(std::size_t limit = 512) : limit_(limit) {}

  // A document committed: not ready. A later document (a reload) starts
  // with nothing queued; the window's first keeps what waited for it.
  void page_loading(const std::string& label);
  // Returns the envelopes to hand over now and marks the window ready.
  std::vector<std::string> page_ready(const std::string& label);
  // true: deliver now; false: queued for later.
  bool offer(const std::string& label, const std::string& envelope);
  std::size_t pending(const std::string& label) const;
  void forget(const std::string& label);

 private:
  struct queue {
    bool ready = false;
    bool committed = false;  // a document of this window committed before
    std::deque<std::string> pending;
  };
  std::size_t limit_;
  std::map<std::string, queue, std::less<>> queues_;
};

}  // namespace qbk::bridge
