/*
 * Looks up and stores secrets through libsecret without letting a slow keyring hold the caller for
 * longer than its timeout. Both entry points first check for a session bus, then give the blocking
 * call to run_bounded, which runs it on a detached thread. That thread may outlive the caller, so
 * the lambdas own copies of their strings and the answer goes through a shared call_state.
 */
#include "platform/keyring.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace qbk::platform {
namespace {

// Lookup and store must use the same schema and attribute to find the same entry. It is static
// because a detached thread may still use it after the caller has gone.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.quillbrook.SettingsKey",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// GDBus would otherwise try to autolaunch a bus through X11 when none runs.
bool session_bus_present() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as no bus.
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// The mutex guards done and answer. The cancellable is released with the last shared_ptr, so
// neither side can lose it while using it.
struct call_state {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  GCancellable* cancellable = g_cancellable_new();
  keyring_answer answer;
  ~call_state() { g_object_unref(cancellable); }
};

// Runs `work` on its own thread and waits at most `timeout`. A call that
// overruns is cancelled and left to finish on its own; the shared state
// outlives whichever side ends last.
keyring_answer run_bounded(std::function<keyring_answer(GCancellable*)> work, std::chrono::milliseconds timeout) {
  auto state = std::make_shared<call_state>();
  std::thread([state, work = std::move(work)] {
    // Runs without the lock: the waiter has to take the mutex again before it can return on a
    // time-out.
    keyring_answer a = work(state->cancellable);
    std::lock_guard lock(state->m);
    state->answer = std::move(a);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->m);
  // The predicate covers an early wake-up and an answer that came before the wait began.
  if (!state->cv.wait_for(lock, timeout, [&] { return state->done; })) {
    // Cancelling is a request, so a store that timed out may still have gone through. A late
    // answer stays in the state and is dropped with it.
    g_cancellable_cancel(state->cancellable);
    return {keyring_state::unavailable, {}, "the keyring did not answer in time"};
  }
  return std::move(state->answer);
}

// Takes ownership: the message is copied before the error is freed, and the caller must not touch
// the error again.
std::string take_error(GError* error) {
  std::string msg = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return msg;
}

}  // namespace

keyring_answer keyring_lookup(std::string_view account, std::chrono::milliseconds timeout) {
  if (!session_bus_present()) return {keyring_state::unavailable, {}, "no session bus"};
  return run_bounded(
      [acc = std::string(account)](GCancellable* c) {
        GError* error = nullptr;
        gchar* pw = secret_password_lookup_sync(key_schema(), c, &error, "account", acc.c_str(), nullptr);
        // Checked before pw, since a null password alone means that no entry matches.
        if (error) return keyring_answer{keyring_state::unavailable, {}, take_error(error)};
        if (!pw) return keyring_answer{keyring_state::missing, {}, {}};
        keyring_answer a{keyring_state::found, pw, {}};
        secret_password_free(pw);
        return a;
      },
      timeout);
}

// Storing under an account that already has an entry replaces it. `found` serves here as the mark
// of success.
result<void> keyring_store(std::string_view account, std::string_view label, std::string_view secret,
                           std::chrono::milliseconds timeout) {
  if (!session_bus_present()) return fail("keyring", "no session bus");
  auto a = run_bounded(
      [acc = std::string(account), lab = std::string(label), sec = std::string(secret)](GCancellable* c) {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, lab.c_str(), sec.c_str(), c,
                                                 &error, "account", acc.c_str(), nullptr);
        if (!ok) return keyring_answer{keyring_state::unavailable, {}, take_error(error)};
        return keyring_answer{keyring_state::found, {}, {}};
      },
      timeout);
  if (a.state != keyring_state::found) return fail("keyring", a.detail);
  return {};
}

}  // namespace qbk::platform
