#include <gtest/gtest.h>

#include "platform/crypto/SecureRandom.h"

namespace lq::crypto {
namespace {

TEST(SecureRandom, SystemSourceFillsDistinctBuffers) {
  auto a = SecureRandom::system().bytes(32);
  auto b = SecureRandom::system().bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(SecureRandom::system().bytes(0), Bytes{});
}

TEST(SecureRandom, ScriptedSourceHandsOutBytesInOrderAndFailsWhereScripted) {
  ScriptedSecureRandom random(Bytes{1, 2, 3});
  random.appendFailure();
  random.append(Bytes{4, 5});

  EXPECT_EQ(random.bytes(2), (Bytes{1, 2}));
  // Never across a scripted failure: too few bytes before it fails and consumes nothing.
  EXPECT_FALSE(random.bytes(2));
  EXPECT_EQ(random.bytes(1), (Bytes{3}));
  EXPECT_FALSE(random.bytes(1));  // the scripted failure
  EXPECT_EQ(random.available(), 2u);
  EXPECT_EQ(random.bytes(2), (Bytes{4, 5}));
  EXPECT_FALSE(random.bytes(1));  // ran out
}

}  // namespace
}  // namespace lq::crypto
