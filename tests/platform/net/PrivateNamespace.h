#pragma once
// Network namespaces of a test's own, for tests of what rtnetlink reports.

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace lq::net::testing {

inline bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `body` on a thread in a fresh network namespace with lo up. Queues made by `body` start
// their threads from it and so share the namespace.
inline void inPrivateNamespace(const std::function<void()>& body) {
  std::thread thread([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare: " << std::strerror(errno);
    ASSERT_TRUE(sh("ip link set lo up"));
    body();
  });
  thread.join();
}

}  // namespace lq::net::testing
