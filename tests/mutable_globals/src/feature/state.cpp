// Variables the check must tell apart: with and without a reason, file-scope
// and function-local, and constant tables that are not state at all.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qbk::feature {
namespace {

// process-wide: a reason in the comment right above.
std::mutex explained_mutex;
std::vector<std::string> explained_list;  // process-wide: a reason on the line itself

// A comment without the marker.
std::atomic<int> unexplained_counter{0};

const std::vector<std::string> constant_table{"a", "b"};

}  // namespace

std::string unexplained_name = "x";

int next() { return ++unexplained_counter; }

std::vector<std::string>& explained_cache() {
  // process-wide: a reason above a function-local static.
  static std::vector<std::string> cache;
  return cache;
}

std::mutex& unexplained_lock() {
  static std::mutex lock;
  return lock;
}

void touch() {
  std::lock_guard guard(explained_mutex);
  explained_list.push_back(unexplained_name + constant_table[0]);
}

}  // namespace qbk::feature
