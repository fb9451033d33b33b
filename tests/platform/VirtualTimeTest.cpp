#include "platform/testing/VirtualTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/WeakCallback.h"

namespace lq::testing {
namespace {

using namespace std::chrono_literals;

class VirtualTimeTest : public ::testing::Test {
 protected:
  VirtualScheduler scheduler;
  std::shared_ptr<VirtualQueue> a = scheduler.makeQueue("a");
  std::shared_ptr<VirtualQueue> b = scheduler.makeQueue("b");
  std::vector<std::string> log;
};

TEST_F(VirtualTimeTest, EqualDeadlinesRunInFifoOrderAcrossQueues) {
  a->asyncAfter(2s, [&] { log.push_back("a1"); });
  b->asyncAfter(1s, [&] { log.push_back("b-early"); });
  b->asyncAfter(2s, [&] { log.push_back("b1"); });
  a->asyncAfter(2s, [&] { log.push_back("a2"); });
  scheduler.advance(1999ms);
  EXPECT_EQ(log, std::vector<std::string>{"b-early"});
  scheduler.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"b-early", "a1", "b1", "a2"}));
}

TEST_F(VirtualTimeTest, ClockStandsAtEachItemsDueTimeWhileItRuns) {
  auto start = scheduler.clock().uptimeMicros();
  std::vector<std::uint64_t> seen;
  a->asyncAfter(250ms, [&] { seen.push_back(scheduler.clock().uptimeMicros() - start); });
  a->asyncAfter(5s, [&] { seen.push_back(scheduler.clock().uptimeMicros() - start); });
  scheduler.advance(10s);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{250'000, 5'000'000}));
  EXPECT_EQ(scheduler.clock().uptimeMicros() - start, 10'000'000u);
}

TEST_F(VirtualTimeTest, WorkScheduledDuringAdvanceRunsWhenItFallsDueInTheWindow) {
  a->asyncAfter(1s, [&] {
    log.push_back("first");
    a->asyncAfter(1s, [&] { log.push_back("second"); });
  });
  scheduler.advance(2s);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST_F(VirtualTimeTest, CancelledWorkNeverRuns) {
  auto item = a->asyncAfter(1s, [&] { log.push_back("cancelled"); });
  a->asyncAfter(1s, [&] { log.push_back("kept"); });
  item->cancel();
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.advance(5s);
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

TEST_F(VirtualTimeTest, SyncRunsInlineOnItsOwnQueueAndAfterEarlierWork) {
  a->async([&] { log.push_back("queued-before"); });
  a->sync([&] {
    EXPECT_TRUE(a->isCurrent());
    EXPECT_FALSE(b->isCurrent());
    log.push_back("sync");
    // A nested sync on the same queue runs inline instead of deadlocking.
    a->sync([&] { log.push_back("nested"); });
  });
  EXPECT_EQ(log, (std::vector<std::string>{"queued-before", "sync", "nested"}));
  EXPECT_FALSE(a->isCurrent());
}

TEST_F(VirtualTimeTest, MainQueueIsCurrentOnTheTestThreadOutsideOtherWork) {
  auto main = scheduler.makeMainQueue();
  EXPECT_TRUE(main->isCurrent());
  a->async([&] { EXPECT_FALSE(main->isCurrent()); });
  scheduler.runUntilIdle();
}

TEST_F(VirtualTimeTest, WeakCaptureDoesNothingOnceItsOwnerIsGone) {
  struct Owner {
    int calls = 0;
  };
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  a->asyncAfter(1s, weakCallback(owner, [](Owner& o) { ++o.calls; }));
  auto live = std::make_shared<Owner>();
  a->asyncAfter(1s, weakCallback(live, [](Owner& o) { ++o.calls; }));
  owner.reset();
  scheduler.advance(1s);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(live->calls, 1);

  auto answer = weakCallbackOr(live, false, [](Owner&) { return true; });
  EXPECT_TRUE(answer());
  live.reset();
  EXPECT_FALSE(answer());
}

TEST_F(VirtualTimeTest, WorkOfADestroyedQueueIsDropped) {
  auto gone = scheduler.makeQueue("gone");
  gone->asyncAfter(1s, [&] { log.push_back("gone"); });
  gone.reset();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  scheduler.advance(2s);
  EXPECT_TRUE(log.empty());
}

TEST_F(VirtualTimeTest, RepeatEveryRunsOnEachIntervalUntilCancelled) {
  int ticks = 0;
  auto item = repeatEvery(a, 250ms, [&] { ++ticks; });
  scheduler.advance(1s);
  EXPECT_EQ(ticks, 4);
  item->cancel();
  scheduler.advance(1s);
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace lq::testing
