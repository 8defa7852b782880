/*
 * Carries both directions of the talk between pages and the native side as JSON text. The script
 * runs in the page and posts messages; parse_page_message checks them and turns them into a
 * page_message, and the reply functions write the answers in the shape the script expects. Long
 * texts can be cut out of a value first with take_long_texts, then listed with their URLs by
 * reply_ok_parcelled, and the script joins them again. event_queues holds a window's events back
 * until its page says it is ready. The C++ functions and the script must agree on every member
 * name.
 */
#include "bridge/page_messages.hpp"

#include <algorithm>
#include <utility>

namespace qbk::bridge {
namespace {

using nlohmann::json;

// Kept small and dependency-free: it runs before any page script. The
// message handler answers every postMessage with {ok, value} or {ok, error}.
constexpr std::string_view script = R"JS((() => {
  if (window.__QBK_INTERNALS__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qbk;
  if (!handler) return;
  // Taken now, before any page script runs: a later change to the handler's
  // postMessage never sees the frame key, which lives only in this closure.
  const postMessage = handler.postMessage.bind(handler);
  const fetchOwn = window.fetch.bind(window);
  const frame = __QBK_FRAME_KEY__;
  // Every message is answered at once, or with {pending: true} and then by
  // an {answer, reply} item of a later hand-off; the call's name, unique to
  // this document, pairs the two.
  const doc = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
  let nextCall = 1;
  const waiting = new Map();
  const post = (message) => new Promise((resolve, reject) => {
    const call = doc + '-' + nextCall++;
    waiting.set(call, resolve);
    postMessage(Object.assign({}, message, { frame, call })).then(
      (reply) => {
        if (reply && reply.pending === true && reply.ok === undefined) return;
        if (waiting.delete(call)) resolve(reply);
      },
      (err) => { if (waiting.delete(call)) reject(err); });
  });
  // A reply's long texts wait on the native side in pieces, each at its own
  // URL of our scheme (fetched once), listed in order with where they go in
  // the value: they come over as resource loads, never inside the one
  // script call every window's hand-off shares. One after another: the
  // engine hands a load to the web process in small messages, and several
  // loads at once queue more of them ahead of every other window's work.
  // The caller gets the value whole.
  const unparcel = async (reply) => {
    const parcels = Array.isArray(reply.parcels) ? reply.parcels : [];
    let value = reply.value === undefined ? null : reply.value;
    for (const p of parcels) {
      const response = await fetchOwn(String(p.url), { cache: 'no-store' });
      if (!response.ok) throw new Error('The application did not answer.');
      const text = await response.text();
      const at = Array.isArray(p.at) ? p.at : [];
      // The place holds "" until its first piece comes.
      if (at.length === 0) {
        value += text;
        continue;
      }
      let node = value;
      for (let i = 0; i + 1 < at.length; ++i) node = node[at[i]];
      node[at[at.length - 1]] += text;
    }
    return value;
  };
  const listeners = new Map();
  let nextId = 1;
  const internals = {
    label: __QBK_LABEL__,
    endpoints: Object.freeze(__QBK_ENDPOINTS__),
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        post({ kind: 'invoke', cmd: String(cmd), args: args === undefined || args === null ? {} : args }).then(
          (reply) => {
            if (reply && reply.ok === true) unparcel(reply).then(resolve, () => reject('The application did not answer.'));
            else reject(reply && typeof reply.error === 'string' ? reply.error : 'The application did not answer.');
          },
          (err) => reject(String(err && err.message ? err.message : err)));
      });
    },
    listen(event, handler) {
      const id = nextId++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return id;
    },
    unlisten(event, id) {
      const forName = listeners.get(String(event));
      if (forName) forName.delete(id);
    },
    emit(event, payload) {
      post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload }).catch(() => {});
    },
    ready() {
      post({ kind: 'ready' }).catch(() => {});
    },
    post(message) {
      return post(message);
    },
    // One hand-off from the native side: events ({event, payload}) and late
    // answers ({answer, reply}), in the order they were sent.
    dispatch(items) {
      for (const data of Array.isArray(items) ? items : [items]) {
        if (!data) continue;
        if (typeof data.answer === 'string') {
          const settle = waiting.get(data.answer);
          if (settle) {
            waiting.delete(data.answer);
            settle(data.reply);
          }
          continue;
        }
        const forName = listeners.get(data.event);
        if (!forName) continue;
        for (const h of Array.from(forName.values())) {
          try { h({ event: data.event, payload: data.payload }); } catch (e) { console.error(e); }
        }
      }
    },
  };
  Object.defineProperty(window, '__QBK_INTERNALS__', {
    value: Object.freeze(internals), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

// The text still has __QBK_FRAME_KEY__, __QBK_LABEL__ and __QBK_ENDPOINTS__ in it. Each stands
// where JavaScript expects an expression, so whatever replaces it must be a complete literal,
// quotes included for a string.
std::string_view bridge_script() { return script; }

// Checks the shape of a message and fills only the members that belong to its kind. The `frame`
// and `call` members the script adds are not looked at here.
result<page_message> parse_page_message(std::string_view json_text) {
  // The last argument turns exceptions off: bad JSON gives a discarded value, which the next check
  // catches.
  auto doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("bridge", "malformed message");
  auto kind = doc.find("kind");
  if (kind == doc.end() || !kind->is_string()) return fail("bridge", "malformed message");
  page_message m;
  // A reference into doc, which outlives every use of it.
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "invoke") {
    m.what = page_message::kind::invoke;
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
      return fail("bridge", "malformed message");
    }
    m.cmd = cmd->get<std::string>();
    auto args = doc.find("args");
    // Missing and null arguments both become {}, so handlers can count on an object. An array such
    // as [1] is refused.
    if (args == doc.end() || args->is_null()) m.args = json::object();
    else if (args->is_object()) m.args = *args;
    else return fail("bridge", "command arguments must be an object");
  } else if (k == "emit") {
    m.what = page_message::kind::emit;
    auto event = doc.find("event");
    // Only the type is checked. An empty name passes here and is refused by the name check when
    // the event is sent.
    if (event == doc.end() || !event->is_string()) return fail("bridge", "malformed message");
    m.event = event->get<std::string>();
    auto payload = doc.find("payload");
    m.payload = payload == doc.end() ? json(nullptr) : *payload;
  } else if (k == "ready") {
    m.what = page_message::kind::ready;
  } else {
    return fail("bridge", "malformed message");
  }
  return m;
}

// The replace handler writes U+FFFD for bytes that are not valid UTF-8; dump's default would throw
// and leave the call without this reply.
std::string reply_ok(const json& value) {
  // {"ok":true,"value":...} written around the value rather than copied into
  // an envelope: a long list (the meeting index) is not copied once more.
  return R"({"ok":true,"value":)" + value.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

namespace {

// The two sizes, in bytes, that stay the same throughout one walk of take_texts.
struct cutting {
  std::size_t min_bytes;
  std::size_t piece_bytes;
};

// Walks the value depth first and moves long strings into out. `at` is the path to the current
// node, shared by the whole walk: each level pushes its key or index and removes it afterwards. In
// {"a":["x","long"]} the second string is reached with ["a",1]; a value that is itself a string
// has the path [].
void take_texts(json& node, json& at, const cutting& rule, std::vector<parcelled_value::parcel>& out) {
  if (node.is_string()) {
    const std::string& text = node.get_ref<const std::string&>();
    if (text.size() < rule.min_bytes) return;
    for (std::size_t start = 0; start < text.size();) {
      // With pieces of 4 bytes, "abc€" is 6 bytes long and the first end, 4, falls inside the
      // three-byte "€". The loop below steps back to 3, giving "abc" and then "€". Its end > start
      // + 1 test keeps at least one byte in each piece, so even a run of stray continuation bytes
      // moves forward.
      std::size_t end = std::min(text.size(), start + rule.piece_bytes);
      // Never inside a character: the page decodes each piece on its own.
      while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      // The path is copied because `at` changes as the walk goes on. Pieces of one text share a
      // path and must stay in this order, since the script appends them as they come.
      out.push_back({at, text.substr(start, end - start)});
      start = end;
    }
    // Comes after the cutting, because `text` refers to the string replaced here. The script adds
    // the pieces to this empty string.
    node = "";
    return;
  }
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      at.push_back(i);
      take_texts(node[i], at, rule, out);
      // Restores the path for the next sibling.
      at.erase(at.size() - 1);
    }
  } else if (node.is_object()) {
    for (auto& [key, member] : node.items()) {
      at.push_back(key);
      take_texts(member, at, rule, out);
      at.erase(at.size() - 1);
    }
  }
}

}  // namespace

// Takes the value by copy or move, then cuts it in place; a text of exactly min_bytes is already
// cut.
parcelled_value take_long_texts(json value, std::size_t min_bytes, std::size_t piece_bytes) {
  parcelled_value out{std::move(value), {}};
  json at = json::array();
  // A minimum of 1 leaves empty strings alone. A piece of at least 4 bytes has room for the
  // longest UTF-8 character, and a size of 0 would keep the cutting loop from advancing.
  take_texts(out.value, at, cutting{std::max<std::size_t>(min_bytes, 1), std::max<std::size_t>(piece_bytes, 4)},
             out.parcels);
  return out;
}

// urls[i] must be the address of parcels[i]. The loop stops at the shorter list, so every parcel
// needs a URL for its text to get back into the value.
std::string reply_ok_parcelled(const json& value, const std::vector<parcelled_value::parcel>& parcels,
                               const std::vector<std::string>& urls) {
  // Without parcels the member is left out, which the script reads as an empty list.
  if (parcels.empty()) return reply_ok(value);
  json list = json::array();
  for (std::size_t i = 0; i < parcels.size() && i < urls.size(); ++i) {
    list.push_back({{"at", parcels[i].at}, {"url", urls[i]}});
  }
  return R"({"ok":true,"value":)" + value.dump(-1, ' ', false, json::error_handler_t::replace) +
         R"(,"parcels":)" + list.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

// The script rejects the page's promise with this `error` text.
std::string reply_error(std::string_view message) {
  return json{{"ok", false}, {"error", std::string(message)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One item for the script's dispatch, which finds the listeners by `event` and hands them both
// members.
std::string event_envelope(std::string_view name, const json& payload) {
  return json{{"event", std::string(name)}, {"payload", payload}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Called when a window starts a new page: from now on events are kept until page_ready.
void event_queues::page_loading(const std::string& label) {
  auto& q = queues_[label];
  q.ready = false;
  // On the first load the flag was still false, so events offered before the window had any page
  // are kept for it. On later loads the exchange returns true and events left over from the
  // previous page are dropped.
  if (std::exchange(q.committed, true)) q.pending.clear();
}

// Hands over the kept envelopes, oldest first. The caller must deliver them before anything
// offered afterwards, or events arrive out of order.
std::vector<std::string> event_queues::page_ready(const std::string& label) {
  auto& q = queues_[label];
  q.ready = true;
  // Moves the strings out; the emptied ones still count as entries until the clear below.
  std::vector<std::string> out(std::make_move_iterator(q.pending.begin()), std::make_move_iterator(q.pending.end()));
  q.pending.clear();
  return out;
}

// True means the page is ready and the caller sends the envelope itself; false means it was queued
// here. A label not seen before starts as a new queue.
bool event_queues::offer(const std::string& label, const std::string& envelope) {
  auto& q = queues_[label];
  if (q.ready) return true;
  // Added first, then trimmed from the front, so the newest survive: with a limit of 2, offering
  // a, b and c leaves b and c.
  q.pending.push_back(envelope);
  while (q.pending.size() > limit_) q.pending.pop_front();
  return false;
}

// Uses find because operator[] would create a queue just by asking.
std::size_t event_queues::pending(const std::string& label) const {
  auto it = queues_.find(label);
  return it == queues_.end() ? 0 : it->second.pending.size();
}

// Drops the ready and committed flags along with the events, so a later window with the same label
// starts afresh. An unknown label changes nothing.
void event_queues::forget(const std::string& label) { queues_.erase(label); }

}  // namespace qbk::bridge
