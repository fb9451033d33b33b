#include "platform/Generation.h"

#include <gtest/gtest.h>

#include <limits>

namespace lq {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Generation, AdvancesAndSkipsZeroOnWrap) {
  Generation g;
  EXPECT_EQ(g.value(), 0u);
  EXPECT_EQ(g.advance(), 1u);
  Generation top(kMax);
  EXPECT_EQ(top.advance(), 1u);
  EXPECT_TRUE(top.matches(1));
  Generation one(1);
  EXPECT_EQ(one.advance(), 2u);
}

TEST(WrappingCounter, WrapsToZero) {
  WrappingCounter c(kMax);
  EXPECT_EQ(c.advance(), 0u);
  EXPECT_EQ(c.advance(), 1u);
}

}  // namespace
}  // namespace lq
