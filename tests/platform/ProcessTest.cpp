// Process-wide settings: the open-file limit raised to the hard limit.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/Process.h"

namespace lq {
namespace {

TEST(ProcessTest, TheSoftOpenFileLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_EQ(raiseOpenFileLimit(), static_cast<std::uint64_t>(saved.rlim_max));
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max) << "the hard limit stays";
  EXPECT_EQ(raiseOpenFileLimit(), static_cast<std::uint64_t>(saved.rlim_max)) << "idempotent";
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace lq
