#include "platform/BoundedRing.h"

#include <gtest/gtest.h>

namespace lq {
namespace {

TEST(BoundedRing, KeepsTheNewestValuesOldestFirst) {
  BoundedRing<int, 3> ring;
  EXPECT_TRUE(ring.empty());
  for (int i = 1; i <= 5; ++i) ring.push_back(i);
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.toVector(), (std::vector<int>{3, 4, 5}));
  ring.back() = 50;
  EXPECT_EQ(ring[0], 3);
  EXPECT_EQ(ring[2], 50);
}

}  // namespace
}  // namespace lq
