#include <gtest/gtest.h>

#include <limits>

#include "protocol/LumiquillSequenceTracker.h"
#include "protocol/ProtocolTestSupport.h"

namespace lq {
namespace {

using Disposition = LumiquillSequenceTracker::Disposition;
using Error = LumiquillProtocolError;

TEST(LumiquillSequenceTracker, AcceptsOnlyTheNextSequenceAndRecognisesRecentOnes) {
  LumiquillSequenceTracker tracker;
  EXPECT_EQ(tracker.expectedSequence(), 1u);
  EXPECT_EQ(tracker.disposition(0).error(), Error::invalidSequence(0));
  EXPECT_EQ(tracker.disposition(2).error(), Error::sequenceViolation(1, 2));
  EXPECT_EQ(*tracker.disposition(1), Disposition::expected);

  tracker.commitExpected(1);
  tracker.commitExpected(2);
  EXPECT_EQ(*tracker.disposition(3), Disposition::expected);
  EXPECT_EQ(*tracker.disposition(1), Disposition::duplicate);
  EXPECT_EQ(*tracker.disposition(2), Disposition::duplicate);
  EXPECT_EQ(tracker.disposition(4).error(), Error::sequenceViolation(3, 4));
  EXPECT_EQ(tracker.recentSequences(), (std::vector<std::uint64_t>{1, 2}));
}

TEST(LumiquillSequenceTracker, RemembersTheNewest64) {
  LumiquillSequenceTracker tracker;
  for (std::uint64_t s = 1; s <= 65; ++s) tracker.commitExpected(s);
  auto recent = tracker.recentSequences();
  ASSERT_EQ(recent.size(), 64u);
  EXPECT_EQ(recent.front(), 2u);
  EXPECT_EQ(recent.back(), 65u);
  EXPECT_EQ(*tracker.disposition(2), Disposition::duplicate);
  EXPECT_EQ(tracker.disposition(1).error(), Error::sequenceViolation(66, 1));  // the 65th most recent

  for (std::uint64_t s = 66; s <= 200; ++s) tracker.commitExpected(s);
  EXPECT_EQ(tracker.recentSequences().front(), 137u);
  EXPECT_EQ(tracker.disposition(136).error(), Error::sequenceViolation(201, 136));
}

TEST(LumiquillSequenceTracker, WrapsFromTheLargestSequenceTo1) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  LumiquillSequenceTracker tracker;
  tracker.commitExpected(max - 1);
  tracker.commitExpected(max);
  EXPECT_EQ(tracker.expectedSequence(), 1u);
  EXPECT_EQ(*tracker.disposition(1), Disposition::expected);
  EXPECT_EQ(*tracker.disposition(max), Disposition::duplicate);
  EXPECT_EQ(tracker.disposition(0).error(), Error::invalidSequence(0));
}

TEST(LumiquillSequenceTracker, ComparesByExpectedSequenceAndRecentList) {
  LumiquillSequenceTracker a, b;
  for (std::uint64_t s = 1; s <= 70; ++s) a.commitExpected(s);
  for (std::uint64_t s = 1; s <= 70; ++s) b.commitExpected(s);
  EXPECT_EQ(a, b);
  b.commitExpected(71);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lq
