// The threads of this process as /proc shows them: for tests that check which
// threads a feature runs (and ends), and for benchmarks that measure them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qbk::test {

struct thread_info {
  std::string name;                    // what the thread was named (15 bytes at most)
  double cpu_seconds = 0;              // on a CPU since it began (schedstat)
  std::uint64_t voluntary_switches = 0;  // sleeps that something ended: wake-ups
};

// Every thread of this process now, by thread id. A thread that ends while
// it is read is left out.
std::map<int, thread_info> process_threads();

// How many threads of this process carry `name`.
int threads_named(const std::string& name);

// The calling thread's name.
std::string this_thread_name();

// The calling thread's id, as /proc/self/task names it.
int this_thread_id();

// Whether thread `tid` of this process is asleep in the kernel (state S or
// D): blocked in a read, a poll, a wait. False once it has ended. For a test
// that must act only once another thread is inside its blocking call.
bool thread_asleep(int tid);

}  // namespace qbk::test
