#pragma once
// Skips a test, with a message saying why, when the machine lacks what it needs. Pair each
// use with the matching CTest label (xvfb, root, netns) on the test executable; the last one
// needs no label.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace lq::testing {

inline bool haveDisplay() {
  const char* d = ::getenv("DISPLAY");
  return d && *d;
}

inline bool haveRoot() { return ::geteuid() == 0; }

// Root alone is not enough inside some containers: try to make and drop a namespace.
inline bool canMakeNetworkNamespaces() {
  if (!haveRoot()) return false;
  std::string name = "lqprobe" + std::to_string(::getpid());
  std::string add = "ip netns add " + name + " >/dev/null 2>&1";
  if (::system(add.c_str()) != 0) return false;
  std::string del = "ip netns del " + name + " >/dev/null 2>&1";
  return ::system(del.c_str()) == 0;
}

}  // namespace lq::testing

#define LQ_REQUIRE_DISPLAY() \
  if (!::lq::testing::haveDisplay()) GTEST_SKIP() << "needs an X display (DISPLAY unset; scripts/test starts Xvfb)"
#define LQ_REQUIRE_ROOT() \
  if (!::lq::testing::haveRoot()) GTEST_SKIP() << "needs root"
#define LQ_REQUIRE_NETNS() \
  if (!::lq::testing::canMakeNetworkNamespaces()) GTEST_SKIP() << "needs root and `ip netns` (network namespaces)"

// ThreadSanitizer's runtime (GCC 12) now and then never runs the handler of a signal sent from
// outside: a bare self-pipe program of a dozen lines loses about half of them. Tests that end
// a process of their own by a signal it handles skip there; the other builds run them.
#if defined(__SANITIZE_THREAD__)
#define LQ_REQUIRE_SIGNAL_DELIVERY() GTEST_SKIP() << "ThreadSanitizer loses handled signals sent from outside"
#else
#define LQ_REQUIRE_SIGNAL_DELIVERY() static_cast<void>(0)
#endif
