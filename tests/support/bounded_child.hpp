// Runs a piece of a test in a forked child with a time limit, so that a
// fault that would hang, exhaust memory or crash (a pipe read forever, an
// endless device, a stack overflow) fails that case instead of the whole
// test program. Call it only while the test has no other threads running.
#pragma once

#include <functional>
#include <string>

namespace qbk::test {

// "exit 0" when `body` returned true within `seconds` (and, outside
// sanitizer builds, 2 GiB of address space); otherwise what
// happened ("exit 1", "killed by signal 14 (time-out)", ...), for the
// failure message. The child's changes to files are visible afterwards;
// its memory is not.
std::string run_bounded(unsigned seconds, const std::function<bool()>& body);

}  // namespace qbk::test
